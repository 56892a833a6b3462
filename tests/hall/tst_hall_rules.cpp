/*
 * Feeds the hall's rule functions hand-built values and checks what they return, so no supply,
 * socket or window takes part. The table-driven slots fetch their rows from the function of the
 * same name ending in _data. The alarm list tests instead drive one AlarmList through a sequence
 * of updates and acknowledgements, where each step relies on the state the step before left. The
 * row tests start from polled_state(), which raises no condition by itself, and change the parts
 * under test before handing it to row_view().
 */
#include <QtTest>

#include "commands/status_bits.h"
#include "hall/hall_row.h"
#include "hall/hall_rules.h"

// QtTest keeps table cells as QVariant, so a type used with addColumn() and QFETCH must be known
// to the meta-type system.
Q_DECLARE_METATYPE(Severity)
Q_DECLARE_METATYPE(QuantityLevels)
Q_DECLARE_METATYPE(hall_command_line::Action)

// The hall's rules alone: the alarm levels, the alarm list, what a row shows
// of a link's snapshot, and the command line.
namespace {
// Takes the levels from lowest to highest; an empty optional, written {} in the tables, leaves
// that level off.
QuantityLevels levels(std::optional<double> alarm_low, std::optional<double> warn_low, std::optional<double> warn_high,
    std::optional<double> alarm_high)
{
    QuantityLevels l;
    l.alarm_low = alarm_low;
    l.warn_low = warn_low;
    l.warn_high = warn_high;
    l.alarm_high = alarm_high;
    return l;
}

// The key also serves as the displayed text, since the list tests look at supply, key, value and
// times but not at the wording.
AlarmCondition condition(const char *supply, const char *key, const QString &value = QString())
{
    return {QLatin1String(supply), QLatin1String(key), QLatin1String(key), value, Severity::Alarm};
}

// A supply up and answering, its status and readbacks read just now.
HallState polled_state()
{
    HallState s;
    s.supply = {QStringLiteral("Q1"), QStringLiteral("127.0.0.1"), 10001, 2};
    s.resolved = s.supply.address;
    s.started = true;
    s.link.link_up = true;
    s.link.transport = Transport::Tcp;
    // The readings and the status carry microseconds while last_answer_ms carries milliseconds.
    // The clock gives milliseconds, hence the factor of 1000 here and the division further down.
    const qint64 now_us = QDateTime::currentMSecsSinceEpoch() * 1000;
    // Each readback gets 1.25, which is exact in binary, so the expected texts such as 1.250 and
    // 1.3 depend on formatting alone.
    for (Reading *r : {&s.link.current, &s.link.voltage, &s.link.dc_link, &s.link.temp_mosfet, &s.link.temp_shunt}) {
        r->valid = true;
        r->value = 1.25;
        r->at_us = now_us;
    }
    s.link.status_valid = true;
    s.link.status_at_us = now_us;
    s.last_answer_ms = now_us / 1000;
    // Marks the fields as read at least once; the tests of stale values expect the last value to
    // stay on show rather than an empty cell.
    s.ever_read = FIELD_ALL;
    return s;
}
} // namespace

class TestHallRules : public QObject
{
    Q_OBJECT

private slots:
    void severity_data();
    void severity();
    void levels_must_rise_data();
    void levels_must_rise();
    void parse_level_data();
    void parse_level();
    void alarm_list_keeps_what_is_active_or_unseen();
    void alarm_list_acknowledge_all();
    void row_of_a_polled_supply();
    void row_of_a_supply_not_answering_data();
    void row_of_a_supply_not_answering();
    void row_levels_raise_conditions();
    void command_line_data();
    void command_line();
};

// A level is crossed only by a value strictly beyond it. With a warning high of 2.0 and an alarm
// high of 5.0, 2.0 gives None, 2.5 and 5.0 give Warning, and 5.01 gives Alarm.
void TestHallRules::severity_data()
{
    QTest::addColumn<QuantityLevels>("l");
    QTest::addColumn<double>("value");
    QTest::addColumn<Severity>("expected");
    const QuantityLevels all = levels(-5.0, -2.0, 2.0, 5.0);
    // With no level set, even a huge value raises nothing.
    QTest::newRow("all off") << QuantityLevels() << 1e9 << Severity::None;
    QTest::newRow("inside") << all << 0.0 << Severity::None;
    QTest::newRow("on the warning level") << all << 2.0 << Severity::None;
    QTest::newRow("above warning") << all << 2.5 << Severity::Warning;
    QTest::newRow("on the alarm level") << all << 5.0 << Severity::Warning;
    QTest::newRow("above alarm") << all << 5.01 << Severity::Alarm;
    QTest::newRow("below warning") << all << -3.0 << Severity::Warning;
    QTest::newRow("below alarm") << all << -6.0 << Severity::Alarm;
    // Each level works without its neighbours: 1.5 goes straight to Alarm although no warning
    // level lies below the 1.0.
    QTest::newRow("only an alarm high") << levels({}, {}, {}, 1.0) << 1.5 << Severity::Alarm;
    QTest::newRow("only a warning low") << levels({}, 0.0, {}, {}) << -0.1 << Severity::Warning;
    QTest::newRow("only a warning low, high value") << levels({}, 0.0, {}, {}) << 100.0 << Severity::None;
}

void TestHallRules::severity()
{
    QFETCH(QuantityLevels, l);
    QFETCH(double, value);
    QFETCH(Severity, expected);
    QCOMPARE(level_severity(value, l), expected);
}

// The levels that are set must not fall from alarm low through warning low and warning high to
// alarm high. Equal neighbours are allowed.
void TestHallRules::levels_must_rise_data()
{
    QTest::addColumn<QuantityLevels>("l");
    QTest::addColumn<QString>("problem_has");
    QTest::newRow("none") << QuantityLevels() << "";
    QTest::newRow("rising") << levels(-5.0, -2.0, 2.0, 5.0) << "";
    QTest::newRow("equal levels") << levels(1.0, 1.0, 1.0, 1.0) << "";
    QTest::newRow("gaps") << levels(-5.0, {}, {}, 5.0) << "";
    QTest::newRow("warning high below warning low") << levels({}, 3.0, 2.0, {}) << "warning high level 2";
    QTest::newRow("alarm high below warning high") << levels({}, {}, 4.0, 3.0) << "alarm high level 3";
    QTest::newRow("warning low below alarm low") << levels(0.0, -1.0, {}, {}) << "below the alarm low level 0";
    // The two levels in between are off, so comparing direct neighbours alone would miss that 5
    // lies below 10. The check has to compare with the last level that was set.
    QTest::newRow("across a gap") << levels(10.0, {}, {}, 5.0) << "alarm high level 5";
}

// An empty problem text means the levels are acceptable. A refusal is matched by a part of its
// text, so the rest of the wording may change.
void TestHallRules::levels_must_rise()
{
    QFETCH(QuantityLevels, l);
    QFETCH(QString, problem_has);
    const QString problem = levels_problem(l);
    if (problem_has.isEmpty())
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    else
        QVERIFY2(problem.contains(problem_has), qPrintable(problem));
}

void TestHallRules::parse_level_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("set");
    QTest::addColumn<double>("value");
    QTest::newRow("empty: off") << "" << true << false << 0.0;
    // Blank text is a valid answer that switches the level off, which differs from text that is
    // refused: ok is true while set is false.
    QTest::newRow("spaces: off") << "   " << true << false << 0.0;
    QTest::newRow("number") << "2.5" << true << true << 2.5;
    QTest::newRow("negative, spaces") << " -10 " << true << true << -10.0;
    QTest::newRow("exponent") << "1e2" << true << true << 100.0;
    // The decimal separator is a point, so a comma is refused instead of being cut off to 2.
    QTest::newRow("comma") << "2,5" << false << false << 0.0;
    QTest::newRow("word") << "high" << false << false << 0.0;
    QTest::newRow("infinity") << "inf" << false << false << 0.0;
}

void TestHallRules::parse_level()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(bool, set);
    QFETCH(double, value);
    // Starts with a value no row expects, so a parse that accepts blank text but forgets to clear
    // the level is caught.
    std::optional<double> level = 99.0;
    // The leading :: reaches the free function; without it the name would find this test slot,
    // which takes no arguments.
    QCOMPARE(::parse_level(text, &level), ok);
    // After a refusal the content of `level` is not checked, so the set and value columns of those
    // rows carry no meaning.
    if (!ok)
        return;
    QCOMPARE(level.has_value(), set);
    if (set) {
        QCOMPARE(*level, value);
        std::optional<double> again;
        // Text made from a level must parse back to the same level, so showing a level and reading
        // it again does not alter it.
        QVERIFY(::parse_level(level_text(level), &again));
        QCOMPARE(again, level);
    }
}

void TestHallRules::alarm_list_keeps_what_is_active_or_unseen()
{
    AlarmList list;
    // update() takes the full set of conditions that hold now, with the time in milliseconds, and
    // returns how many of them are new. The two share the key "a" but belong to different
    // supplies, so they make two entries.
    QCOMPARE(list.update({condition("Q1", "a", "1"), condition("Q2", "a", "2")}, 1000), 2);
    QCOMPARE(list.entries().size(), 2);
    QCOMPARE(list.unacknowledged(), 2);
    // Still active: nothing new, the value follows, the time it began stays.
    QCOMPARE(list.update({condition("Q1", "a", "5"), condition("Q2", "a", "2")}, 2000), 0);
    QCOMPARE(list.entries().at(0).value, QStringLiteral("5"));
    QCOMPARE(list.entries().at(0).raised_ms, 1000);

    // Acknowledged while active: it stays, acknowledged.
    list.acknowledge(0);
    QCOMPARE(list.entries().size(), 2);
    QVERIFY(list.entries().at(0).acknowledged);
    QCOMPARE(list.unacknowledged(), 1);
    list.update({condition("Q1", "a", "5"), condition("Q2", "a", "2")}, 3000);
    QCOMPARE(list.entries().size(), 2);

    // Q2 clears unacknowledged: it stays, inactive; Q1 clears acknowledged: it leaves.
    QCOMPARE(list.update({}, 4000), 0);
    QCOMPARE(list.entries().size(), 1);
    QCOMPARE(list.entries().at(0).supply, QStringLiteral("Q2"));
    QVERIFY(!list.entries().at(0).active);
    // Q2 was never acknowledged, yet the count is 0: unacknowledged() counts only entries that are
    // still active.
    QCOMPARE(list.unacknowledged(), 0);

    // It comes back before it was acknowledged: the same entry, active again.
    QCOMPARE(list.update({condition("Q2", "a", "3")}, 5000), 0);
    QCOMPARE(list.entries().size(), 1);
    QVERIFY(list.entries().at(0).active);
    QCOMPARE(list.entries().at(0).raised_ms, 1000);

    // Cleared, then acknowledged: it leaves at once.
    list.update({}, 6000);
    // Acknowledging goes by position in the list. Q2 is at 0 here because Q1 has already left.
    list.acknowledge(0);
    QVERIFY(list.entries().isEmpty());
    // A condition that begins again after it left is new.
    QCOMPARE(list.update({condition("Q2", "a", "4")}, 7000), 1);
    QCOMPARE(list.entries().at(0).raised_ms, 7000);
    // Out of range: nothing happens.
    list.acknowledge(5);
    list.acknowledge(-1);
    QCOMPARE(list.entries().size(), 1);
}

void TestHallRules::alarm_list_acknowledge_all()
{
    AlarmList list;
    list.update({condition("Q1", "a"), condition("Q1", "b"), condition("Q2", "a")}, 1);
    // Only Q1's "b" still holds, so both "a" entries stay on as inactive and unseen.
    // acknowledge_all() then drops those two and keeps "b" as acknowledged, which takes the list
    // from three entries to one.
    list.update({condition("Q1", "b")}, 2);
    list.acknowledge_all();
    QCOMPARE(list.entries().size(), 1);
    QCOMPARE(list.entries().at(0).key, QStringLiteral("b"));
    QVERIFY(list.entries().at(0).acknowledged);
}

void TestHallRules::row_of_a_polled_supply()
{
    HallState s = polled_state();
    s.link.output_on = true;
    s.link.status_word = STATUS_OUTPUT_ON | STATUS_SHUNT_OVERTEMP | STATUS_DC_LINK_FAULT | STATUS_DC_BULK_WARNING;
    // The last field of an entry marks a warning. It is true for DC bulk alone, so that entry
    // becomes a Warning condition and the other two become alarms.
    s.link.faults
        = {{STATUS_DC_LINK_FAULT, QStringLiteral("V DC"), QStringLiteral("DC Link Voltage out of range"), false},
            {STATUS_SHUNT_OVERTEMP, QStringLiteral("Temp"), QStringLiteral("SHUNT OVERTEMPERATURE"), false},
            {STATUS_DC_BULK_WARNING, QStringLiteral("DC Bulk"), QStringLiteral("Warning DC Bulk not OK"), true}};
    s.link.temp_shunt.value = 25.25;
    // Default levels are all off, so the conditions counted below come from the fault list and not
    // from the readbacks.
    const HallRowView v = row_view(s, HallLevels());
    QCOMPARE(v.cells[COL_NAME].text, QStringLiteral("Q1"));
    QCOMPARE(v.cells[COL_ADDRESS].text, QStringLiteral("127.0.0.1:10001"));
    QCOMPARE(v.cells[COL_LINK].text, QStringLiteral("up, TCP"));
    QCOMPARE(v.cells[COL_NOT_ANSWERING].text, QString());
    QCOMPARE(v.cells[COL_OUTPUT].text, QStringLiteral("ON"));
    QCOMPARE(v.cells[COL_CURRENT].text, QStringLiteral("1.250"));
    // 25.25 lies exactly halfway between two texts, and the cell must round it up to 25.3;
    // rounding halves to even would give 25.2.
    QCOMPARE(v.cells[COL_TEMP_SHUNT].text, QStringLiteral("25.3"));
    // The names follow the order of the fault list. The shunt's entry is labelled only "Temp"
    // there, and the cell makes it "Temp S".
    QCOMPARE(v.cells[COL_FAULTS].text, QStringLiteral("V DC, Temp S, DC Bulk"));
    // The cell takes the worst severity among its entries, so one warning beside two alarms still
    // shows as Alarm.
    QCOMPARE(v.cells[COL_FAULTS].severity, Severity::Alarm);
    QVERIFY(!v.cells[COL_CURRENT].stale);
    QVERIFY(v.up);
    QVERIFY(v.on);
    QVERIFY(v.faulted);
    QVERIFY(v.in_alarm);
    QCOMPARE(v.conditions.size(), 3);
    QCOMPARE(v.conditions.at(2).severity, Severity::Warning);

    // The DC bulk warning alone is no fault, and yellow.
    s.link.faults.erase(s.link.faults.begin(), s.link.faults.begin() + 2);
    const HallRowView w = row_view(s, HallLevels());
    QVERIFY(!w.faulted);
    QVERIFY(!w.in_alarm);
    QCOMPARE(w.cells[COL_FAULTS].severity, Severity::Warning);
}

// The link and the answers can fail separately. A supply counts as silent as soon as either of
// them is gone.
void TestHallRules::row_of_a_supply_not_answering_data()
{
    QTest::addColumn<bool>("link_up");
    QTest::addColumn<bool>("answering");
    QTest::addColumn<bool>("silent");
    QTest::newRow("up, answering") << true << true << false;
    QTest::newRow("up, not answering") << true << false << true;
    QTest::newRow("down") << false << true << true;
    QTest::newRow("down and not answering") << false << false << true;
}

void TestHallRules::row_of_a_supply_not_answering()
{
    QFETCH(bool, link_up);
    QFETCH(bool, answering);
    QFETCH(bool, silent);
    HallState s = polled_state();
    // A fixed local time makes the expected texts exact: t is 10:20:30, and the link goes down
    // five seconds later, at 10:20:35.
    const qint64 t = QDateTime(QDate(2026, 5, 4), QTime(10, 20, 30)).toMSecsSinceEpoch();
    s.link.link_up = link_up;
    s.answering = answering;
    // -1 stands for a supply that is answering, and 0 in down_since_us for a link that is up. The
    // first counts milliseconds, the second microseconds, hence the factor of 1000.
    s.silent_since_ms = answering ? -1 : t;
    s.link.down_since_us = link_up ? 0 : (t + 5000) * 1000;
    if (!link_up || !answering)
        for (Reading *r : {&s.link.current, &s.link.voltage, &s.link.dc_link, &s.link.temp_mosfet, &s.link.temp_shunt})
            r->valid = link_up && answering;
    if (!link_up)
        s.link.status_valid = false;
    const HallRowView v = row_view(s, HallLevels());
    QCOMPARE(v.up, !silent);
    if (!silent) {
        QCOMPARE(v.cells[COL_NOT_ANSWERING].text, QString());
        QVERIFY(v.conditions.isEmpty());
        return;
    }
    // If the supply stopped answering, that time is shown, even when the link went down later:
    // with both failures the text is 10:20:30, the earlier one. Only a link lost while answering
    // gives 10:20:35.
    const QString since = answering ? QStringLiteral("since 10:20:35") : QStringLiteral("since 10:20:30");
    QCOMPARE(v.cells[COL_NOT_ANSWERING].text, since);
    QCOMPARE(v.cells[COL_NOT_ANSWERING].severity, Severity::Alarm);
    // A lost link and missing answers together still raise a single condition, so one dead supply
    // does not fill the alarm list twice.
    QCOMPARE(v.conditions.size(), 1);
    QCOMPARE(v.conditions.at(0).what, QStringLiteral("Not answering"));
    // The values stay, dimmed, with the time they were last read.
    QCOMPARE(v.cells[COL_CURRENT].text, QStringLiteral("1.250"));
    QVERIFY(v.cells[COL_CURRENT].stale);
    QVERIFY(v.cells[COL_CURRENT].tip.startsWith(QStringLiteral("last read ")));
    // The link cell speaks of the link alone: a supply that is connected but silent still reads
    // "up".
    QCOMPARE(v.cells[COL_LINK].text.startsWith(QStringLiteral("up")), link_up);

    // The first attempt still running is no alarm yet.
    HallState first = polled_state();
    first.link.link_up = false;
    first.link.connecting = true;
    QCOMPARE(row_view(first, HallLevels()).cells[COL_LINK].text, QStringLiteral("connecting"));
    QVERIFY(row_view(first, HallLevels()).conditions.isEmpty());
}

void TestHallRules::row_levels_raise_conditions()
{
    HallState s = polled_state();
    HallLevels l;
    // HallLevels is indexed by the Quantity's number, and quantities not set here keep their
    // levels off. The readback of 1.25 lies between 1.0 and 2.0, so the voltage is a Warning; it
    // lies below 5.0, so the DC link is an Alarm.
    l[static_cast<size_t>(Quantity::Voltage)] = levels({}, {}, 1.0, 2.0);
    l[static_cast<size_t>(Quantity::DcLink)] = levels(5.0, {}, {}, {});
    HallRowView v = row_view(s, l);
    QCOMPARE(v.cells[COL_VOLTAGE].severity, Severity::Warning);
    QCOMPARE(v.cells[COL_DC_LINK].severity, Severity::Alarm);
    QCOMPARE(v.cells[COL_CURRENT].severity, Severity::None);
    QCOMPARE(v.conditions.size(), 2);
    QCOMPARE(v.conditions.at(0).what, QStringLiteral("Voltage above its warning level"));
    QCOMPARE(v.conditions.at(1).what, QStringLiteral("DC link below its alarm level"));
    // The condition carries the value as its cell formats it, here 1.25 with one decimal.
    QCOMPARE(v.conditions.at(1).value, QStringLiteral("1.3"));
    QVERIFY(v.in_alarm);
    // A stale value raises nothing: the supply's "not answering" says it.
    s.link.dc_link.valid = false;
    s.link.voltage.valid = false;
    // The link is still up and answering in this state, so the list must be empty: a reading that
    // is no longer valid is no condition of its own.
    v = row_view(s, l);
    QVERIFY(v.conditions.isEmpty());
    QCOMPARE(v.cells[COL_DC_LINK].severity, Severity::None);
}

void TestHallRules::command_line_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<hall_command_line::Action>("action");
    QTest::addColumn<int>("exit_code");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text_has");
    using A = hall_command_line::Action;
    QTest::newRow("nothing: the last file") << QStringList{} << A::Run << 0 << ""
                                            << "";
    QTest::newRow("a file") << QStringList{"hall.csv"} << A::Run << 0 << "hall.csv"
                            << "";
    // -platform takes the next argument as its value, so "offscreen" must not be mistaken for the
    // hall file, nor b.csv for a second one.
    QTest::newRow("Qt's options") << QStringList{"-platform", "offscreen", "b.csv"} << A::Run << 0 << "b.csv"
                                  << "";
    QTest::newRow("help") << QStringList{"--help"} << A::Help << 0 << ""
                          << "Usage: kestrane-hall";
    QTest::newRow("version") << QStringList{"-v"} << A::Version << 0 << ""
                             << "kestrane-hall 9.8.7\n";
    QTest::newRow("two files") << QStringList{"a.csv", "b.csv"} << A::Error << 2 << ""
                               << "'b.csv'";
    // The parser reports the name without its dashes, so the text to look for is 'bogus'.
    QTest::newRow("unknown option") << QStringList{"--bogus"} << A::Error << 2 << ""
                                    << "'bogus'";
}

void TestHallRules::command_line()
{
    QFETCH(QStringList, args);
    QFETCH(hall_command_line::Action, action);
    QFETCH(int, exit_code);
    QFETCH(QString, file);
    QFETCH(QString, text_has);
    // The first argument is the program's name, as in argv, and is not parsed. The version is
    // passed in, so the version row can expect 9.8.7 whatever the build's own version is.
    const hall_command_line::Outcome o
        = hall_command_line::parse(QStringList{QStringLiteral("kestrane-hall")} + args, QStringLiteral("9.8.7"));
    QCOMPARE(o.action, action);
    QCOMPARE(o.exit_code, exit_code);
    QCOMPARE(o.hall_file, file);
    QVERIFY2(o.text.contains(text_has), qPrintable(o.text));
    // A refused command line gets its specific message first and then the full usage text.
    if (action == hall_command_line::Action::Error)
        QVERIFY(o.text.endsWith(hall_command_line::usage_text()));
}

// Creates a QCoreApplication only, so these tests run without a display.
QTEST_GUILESS_MAIN(TestHallRules)
#include "tst_hall_rules.moc"
