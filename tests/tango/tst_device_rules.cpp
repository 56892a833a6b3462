/*
 * Calls the rule functions directly with snapshots, levels and settings made up here, so nothing
 * is connected. snapshot_in() turns a state into a link snapshot that device_state() must read
 * back as that same state. With it the request tests put one question to both forms of
 * action_allowed(), the one that takes a state and the one that takes a snapshot. The remaining
 * tests follow a value through alarm levels to the state and the alarm line, and check the row of
 * reconnection pauses and the way the status word is written.
 */
#include <QtTest>

#include <algorithm>
#include <limits>
#include <optional>

#include "link/supply_link.h"
#include "tango/attribute_alarms.h"
#include "tango/device_state.h"
#include "tango/state_machine.h"

// The device's rules that need no supply: which requests each state allows,
// how attribute alarms reach the state, the reconnection pauses, the status
// word's text.
Q_DECLARE_METATYPE(DeviceAction)
Q_DECLARE_METATYPE(DeviceState)
Q_DECLARE_METATYPE(AlarmLevel)

namespace {
// Written out by hand: a new state has to be added here and in snapshot_in(), or the tests over
// all states pass it by.
const QList<DeviceState> EVERY_STATE = {DeviceState::On, DeviceState::Off, DeviceState::Fault, DeviceState::Alarm,
    DeviceState::Moving, DeviceState::Running, DeviceState::Unknown, DeviceState::Init};

SupplyFault fault(quint32 bit, const char *message, bool warning)
{
    SupplyFault f;
    f.bit = bit;
    f.message = QString::fromLatin1(message);
    // Decides how the fault reads in a snapshot: as Alarm when it is a warning, as Fault
    // otherwise.
    f.warning = warning;
    return f;
}

// A snapshot with the link up that device_state() reads as `state`.
LinkSnapshot snapshot_in(DeviceState state)
{
    LinkSnapshot n;
    // The common ground for the cases below: link up since 1000, a valid status at 2000, output
    // off, no faults.
    n.link_up = true;
    n.connecting = false;
    n.up_since_us = 1000;
    n.status_valid = true;
    n.status_at_us = 2000;
    switch (state) {
    case DeviceState::On:
        n.output_on = true;
        break;
    // Needs no change, since the common values already read as Off.
    case DeviceState::Off:
        break;
    case DeviceState::Fault:
        n.faults << fault(0x40, "Over Current", false);
        break;
    case DeviceState::Alarm:
        n.faults << fault(0x02, "DC Bulk Warning", true);
        break;
    // Differs from On by the moving flag alone, which therefore has to outrank the output being
    // on.
    case DeviceState::Moving:
        n.output_on = true;
        n.moving = true;
        break;
    // The output stays off here, so the parameter run by itself has to lead to Running instead of
    // Off.
    case DeviceState::Running:
        n.run = ParameterRun::Reading;
        break;
    // The status time stays at 2000, after the link came up; that time is what sets this case
    // apart from Init.
    case DeviceState::Unknown:
        n.status_valid = false;
        break;
    case DeviceState::Init:
        n.status_valid = false;
        // A status time of 0 makes this Init and not Unknown, although the status is invalid in
        // both.
        n.status_at_us = 0;
        break;
    }
    return n;
}
} // namespace

class TestDeviceRules : public QObject
{
    Q_OBJECT

private slots:
    void ways_to_safety_never_refused_data();
    void ways_to_safety_never_refused();
    void requests_by_state_data();
    void requests_by_state();
    void link_down_leaves_the_refusal_to_the_link();
    void attribute_alarm_levels_data();
    void attribute_alarm_levels();
    void attribute_alarms_reach_the_state_data();
    void attribute_alarms_reach_the_state();
    void alarm_line_names_the_attribute();
    void reconnect_pauses_data();
    void reconnect_pauses();
    void reconnect_pauses_grow_to_the_longest_data();
    void reconnect_pauses_grow_to_the_longest();
    void status_word_text_data();
    void status_word_text();
};

void TestDeviceRules::ways_to_safety_never_refused_data()
{
    QTest::addColumn<DeviceAction>("action");
    QTest::newRow("Off") << DeviceAction::Off;
    QTest::newRow("StopRamp") << DeviceAction::StopRamp;
    QTest::newRow("Abort") << DeviceAction::Abort;
}

void TestDeviceRules::ways_to_safety_never_refused()
{
    QFETCH(DeviceAction, action);
    // With the 3 rows this makes 24 pairs of action and state, each put to both forms of
    // action_allowed().
    for (const DeviceState state : EVERY_STATE) {
        QVERIFY2(action_allowed(action, state), qPrintable(state_name(state)));
        // The snapshots stand for the states they are meant to.
        const LinkSnapshot n = snapshot_in(state);
        // Comes before the next check because a snapshot that read as another state would make
        // that check prove nothing about this one.
        QCOMPARE(device_state(n), state);
        QVERIFY(action_allowed(action, n));
    }
}

void TestDeviceRules::requests_by_state_data()
{
    QTest::addColumn<DeviceAction>("action");
    QTest::addColumn<DeviceState>("state");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("On in OFF") << DeviceAction::On << DeviceState::Off << true;
    // Repeating On while the output is already on is not refused.
    QTest::newRow("On in ON") << DeviceAction::On << DeviceState::On << true;
    QTest::newRow("On in FAULT") << DeviceAction::On << DeviceState::Fault << false;
    QTest::newRow("On in UNKNOWN") << DeviceAction::On << DeviceState::Unknown << false;
    QTest::newRow("On in INIT") << DeviceAction::On << DeviceState::Init << false;
    QTest::newRow("On in RUNNING") << DeviceAction::On << DeviceState::Running << false;
    // Has to agree with the ON row, because an attribute alarm may turn ON into ALARM at any
    // moment.
    QTest::newRow("On in ALARM") << DeviceAction::On << DeviceState::Alarm << true;
    QTest::newRow("Reset in FAULT") << DeviceAction::Reset << DeviceState::Fault << true;
    QTest::newRow("Reset in UNKNOWN") << DeviceAction::Reset << DeviceState::Unknown << false;
    QTest::newRow("Current in FAULT") << DeviceAction::WriteCurrent << DeviceState::Fault << false;
    // The set-point may be changed while the current is still on its way to the previous one.
    QTest::newRow("Current in MOVING") << DeviceAction::WriteCurrent << DeviceState::Moving << true;
    QTest::newRow("Current in OFF") << DeviceAction::WriteCurrent << DeviceState::Off << true;
    QTest::newRow("Current in RUNNING") << DeviceAction::WriteCurrent << DeviceState::Running << false;
    QTest::newRow("SlewRate in FAULT") << DeviceAction::WriteSlewRate << DeviceState::Fault << false;
    // Unlike SlewRate just above, this write stays possible during a fault.
    QTest::newRow("RampEnabled in FAULT") << DeviceAction::WriteRampEnabled << DeviceState::Fault << true;
    QTest::newRow("Cycle in OFF") << DeviceAction::Cycle << DeviceState::Off << false;
    QTest::newRow("Cycle in ON") << DeviceAction::Cycle << DeviceState::On << true;
    QTest::newRow("Cycle in FAULT") << DeviceAction::Cycle << DeviceState::Fault << false;
    // Reading the parameters is allowed in a fault, while writing them, two rows on, is not.
    QTest::newRow("ReadParameters in FAULT") << DeviceAction::ReadParameters << DeviceState::Fault << true;
    QTest::newRow("ReadParameters in RUNNING") << DeviceAction::ReadParameters << DeviceState::Running << false;
    QTest::newRow("WriteParameters in FAULT") << DeviceAction::WriteParameters << DeviceState::Fault << false;
    QTest::newRow("Unlock in MOVING") << DeviceAction::Unlock << DeviceState::Moving << false;
    QTest::newRow("Lock in RUNNING") << DeviceAction::Lock << DeviceState::Running << false;
}

void TestDeviceRules::requests_by_state()
{
    QFETCH(DeviceAction, action);
    QFETCH(DeviceState, state);
    QFETCH(bool, allowed);
    QCOMPARE(action_allowed(action, state), allowed);
    // The snapshot form works out the state by itself; with the link up it must come to the same
    // answer as the state form.
    QCOMPARE(action_allowed(action, snapshot_in(state)), allowed);
    // An attribute alarm turns ON into ALARM: that never takes away what ON allows.
    if (state == DeviceState::On && allowed)
        QVERIFY(action_allowed(action, DeviceState::Alarm));
}

void TestDeviceRules::link_down_leaves_the_refusal_to_the_link()
{
    LinkSnapshot n;
    n.link_up = false;
    n.connecting = false;
    QCOMPARE(device_state(n), DeviceState::Unknown);
    // Judged by the state alone, On is refused in Unknown; the snapshot form below sees the link
    // down and lets the request through.
    QVERIFY(!action_allowed(DeviceAction::On, DeviceState::Unknown));
    // The link says that it is down and that nothing was sent.
    QVERIFY(action_allowed(DeviceAction::On, n));
    QVERIFY(action_allowed(DeviceAction::WriteCurrent, n));
    // The name is that of the attribute, "Current", and not that of the enumerator, WriteCurrent.
    QCOMPARE(QString::fromLatin1(action_name(DeviceAction::WriteCurrent)), QStringLiteral("Current"));
    QCOMPARE(QString::fromLatin1(action_name(DeviceAction::On)), QStringLiteral("On"));
}

void TestDeviceRules::attribute_alarm_levels_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QVariant>("min_alarm");
    QTest::addColumn<QVariant>("max_alarm");
    QTest::addColumn<QVariant>("min_warning");
    QTest::addColumn<QVariant>("max_warning");
    QTest::addColumn<AlarmLevel>("level");
    QTest::addColumn<QString>("limit");

    // An invalid QVariant stands for a level that is not set, which leaves 0.0 free as a real
    // level.
    const QVariant none;
    QTest::newRow("no levels") << 21.0 << none << none << none << none << AlarmLevel::None << "";
    QTest::newRow("below the max alarm") << 21.0 << none << QVariant(22.0) << none << none << AlarmLevel::None << "";
    // The limit itself counts as reached: 21.0 against 21.0 is already an alarm.
    QTest::newRow("at the max alarm") << 21.0 << none << QVariant(21.0) << none << none << AlarmLevel::Alarm
                                      << "max_alarm";
    QTest::newRow("above the max alarm") << 21.5 << none << QVariant(20.0) << none << none << AlarmLevel::Alarm
                                         << "max_alarm";
    QTest::newRow("at the min alarm") << -3.0 << QVariant(-3.0) << none << none << none << AlarmLevel::Alarm
                                      << "min_alarm";
    // 21 lies between the warning at 20 and the alarm at 30, so just the warning is reached.
    QTest::newRow("warning only") << 21.0 << none << QVariant(30.0) << none << QVariant(20.0) << AlarmLevel::Warning
                                  << "max_warning";
    // 35 is past both 20 and 30; the alarm wins, and the limit named is the one of the alarm.
    QTest::newRow("alarm over warning") << 35.0 << none << QVariant(30.0) << none << QVariant(20.0) << AlarmLevel::Alarm
                                        << "max_alarm";
    // 1 is above the alarm at 0 but below the warning at 2.
    QTest::newRow("low warning") << 1.0 << QVariant(0.0) << none << QVariant(2.0) << none << AlarmLevel::Warning
                                 << "min_warning";
}

void TestDeviceRules::attribute_alarm_levels()
{
    QFETCH(double, value);
    QFETCH(QVariant, min_alarm);
    QFETCH(QVariant, max_alarm);
    QFETCH(QVariant, min_warning);
    QFETCH(QVariant, max_warning);
    QFETCH(AlarmLevel, level);
    QFETCH(QString, limit);

    auto given = [](const QVariant &v) { return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt; };
    AlarmLevels levels;
    levels.min_alarm = given(min_alarm);
    levels.max_alarm = given(max_alarm);
    levels.min_warning = given(min_warning);
    levels.max_warning = given(max_warning);
    const std::optional<AttributeAlarm> a
        = attribute_alarm(QStringLiteral("MosfetTemperature"), QStringLiteral("degC"), value, levels);
    // No alarm is an empty optional, not an object with AlarmLevel::None, so the fields below may
    // be read only when there is one.
    QCOMPARE(a.has_value(), level != AlarmLevel::None);
    if (!a)
        return;
    QCOMPARE(a->level, level);
    QCOMPARE(QString::fromLatin1(a->limit_name), limit);
    QCOMPARE(a->value, value);
}

void TestDeviceRules::attribute_alarms_reach_the_state_data()
{
    QTest::addColumn<DeviceState>("state");
    QTest::addColumn<bool>("alarmed");
    QTest::addColumn<DeviceState>("shown");

    QTest::newRow("ON in alarm") << DeviceState::On << true << DeviceState::Alarm;
    QTest::newRow("ON without") << DeviceState::On << false << DeviceState::On;
    // An attribute alarm changes ON alone in these rows; the other states keep what they show.
    QTest::newRow("OFF in alarm stays OFF") << DeviceState::Off << true << DeviceState::Off;
    // This ALARM comes from the supply's own warning, so an empty list of attribute alarms must
    // not turn it back into ON.
    QTest::newRow("the bulk warning stays without") << DeviceState::Alarm << false << DeviceState::Alarm;
    QTest::newRow("the bulk warning with one") << DeviceState::Alarm << true << DeviceState::Alarm;
    QTest::newRow("FAULT outranks") << DeviceState::Fault << true << DeviceState::Fault;
    QTest::newRow("MOVING stays") << DeviceState::Moving << true << DeviceState::Moving;
}

void TestDeviceRules::attribute_alarms_reach_the_state()
{
    QFETCH(DeviceState, state);
    QFETCH(bool, alarmed);
    QFETCH(DeviceState, shown);
    QList<AttributeAlarm> alarms;
    if (alarmed) {
        AlarmLevels levels;
        levels.max_alarm = 20.0;
        // 25 is above the 20 set as max_alarm, so the optional holds a value and may be
        // dereferenced.
        alarms << *attribute_alarm(QStringLiteral("ShuntTemperature"), QStringLiteral("degC"), 25.0, levels);
    }
    QCOMPARE(with_attribute_alarms(state, alarms), shown);
}

void TestDeviceRules::alarm_line_names_the_attribute()
{
    AlarmLevels levels;
    levels.max_alarm = 20.0;
    levels.min_warning = 5.0;
    // 21.5 reaches the alarm at 20; the unit follows both numbers.
    QCOMPARE(alarm_line(*attribute_alarm(QStringLiteral("MosfetTemperature"), QStringLiteral("degC"), 21.5, levels)),
        QStringLiteral("MosfetTemperature is in alarm: 21.5 degC, at or above its max_alarm 20 degC."));
    // 4 is below the alarm at 20 and reaches the warning at 5; with no unit, no blank is left
    // after the numbers.
    QCOMPARE(alarm_line(*attribute_alarm(QStringLiteral("StatusWord"), QString(), 4, levels)),
        QStringLiteral("StatusWord is in warning: 4, at or below its min_warning 5."));
}

void TestDeviceRules::reconnect_pauses_data()
{
    QTest::addColumn<int>("failed");
    QTest::addColumn<int>("pause_ms");
    // The device's own pauses: 1, 2, 4, 8, 16 s, then every 30 s.
    QTest::newRow("first") << 1 << 1000;
    QTest::newRow("second") << 2 << 2000;
    QTest::newRow("third") << 3 << 4000;
    QTest::newRow("fourth") << 4 << 8000;
    QTest::newRow("fifth") << 5 << 16000;
    // One more doubling of 16000 would give 32000, so the longest pause of 30000 takes over.
    QTest::newRow("sixth: the longest") << 6 << 30000;
    QTest::newRow("seventh") << 7 << 30000;
    // 3000 pauses of 30 s are about 25 hours. Doubling that often would overflow an int long
    // before, so the cap has to hold for large counts too.
    QTest::newRow("a day of failures") << 3000 << 30000;
}

void TestDeviceRules::reconnect_pauses()
{
    QFETCH(int, failed);
    QFETCH(int, pause_ms);
    // Left at its defaults on purpose: the table then also pins the first and the longest pause
    // that LinkSettings comes with.
    const LinkSettings defaults;
    QCOMPARE(reconnect_pause_ms(failed, defaults.reconnect_first_ms, defaults.reconnect_max_ms), pause_ms);
}

void TestDeviceRules::reconnect_pauses_grow_to_the_longest_data()
{
    QTest::addColumn<int>("first_ms");
    QTest::addColumn<int>("max_ms");
    QTest::newRow("the device's") << 1000 << 30000;
    // With both values equal there is nothing to double, and every pause is 400.
    QTest::newRow("one pause only") << 400 << 400;
    // Gives 100, 200, 400 and then 750, not 800.
    QTest::newRow("a longest that is no doubling") << 100 << 750;
    // The 31st pause is 1073741824; twice that is one more than the largest int, so the 32nd has
    // to be the longest.
    QTest::newRow("a millisecond to the largest int") << 1 << std::numeric_limits<int>::max();
    // 715827882 doubles once to 1431655764; the next doubling would pass the largest int.
    QTest::newRow("near the largest int") << std::numeric_limits<int>::max() / 3 << std::numeric_limits<int>::max();
}

void TestDeviceRules::reconnect_pauses_grow_to_the_longest()
{
    QFETCH(int, first_ms);
    QFETCH(int, max_ms);
    QCOMPARE(reconnect_pause_ms(1, first_ms, max_ms), first_ms);
    // Holds the pause before the current one. It is widened to 64 bits before it is doubled below,
    // so that the expected value cannot overflow itself.
    int last = 0;
    // 200 is well past the 32 failures that the slowest row needs to reach its longest pause.
    for (int failed = 1; failed <= 200; ++failed) {
        const int pause = reconnect_pause_ms(failed, first_ms, max_ms);
        // A doubling that overflowed to a negative number would fail here, since a pause may not
        // be shorter than the one before.
        QVERIFY2(pause >= last && pause <= max_ms, qPrintable(QString::number(failed)));
        // Doubled each time until the longest stops it.
        if (failed > 1)
            QCOMPARE(qint64(pause), std::min<qint64>(qint64(last) * 2, max_ms));
        last = pause;
    }
    QCOMPARE(last, max_ms);
}

void TestDeviceRules::status_word_text_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QString>("text");
    QTest::newRow("magnet fault") << 0x20 << "0x20";
    QTest::newRow("crowbar and on") << 0x81 << "0x81";
    QTest::newRow("letters upper case") << 0xAB << "0xAB";
    // Padded to two digits, with a lower case x in the prefix.
    QTest::newRow("one digit") << 0x04 << "0x04";
}

void TestDeviceRules::status_word_text()
{
    QFETCH(int, word);
    QFETCH(QString, text);
    // The :: is needed: inside this class the bare name finds the test function itself.
    QCOMPARE(::status_word_text(word), text);
    // Status writes it so too.
    LinkSnapshot n = snapshot_in(DeviceState::Fault);
    // Replaces the word but not the fault list, so the text in brackets has to come from the word
    // and not from the fault's bit 0x40.
    n.status_word = word;
    LinkSettings s;
    s.address = QStringLiteral("127.18.30.1");
    QVERIFY2(device_status(n, s, 3000).contains(QStringLiteral("(status word %1)").arg(text)),
        qPrintable(device_status(n, s, 3000)));
}

QTEST_APPLESS_MAIN(TestDeviceRules)
#include "tst_device_rules.moc"
