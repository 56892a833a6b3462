/*
 * Captures, restores and waits for a current over TCP against a simulated supply, and checks the
 * result, the commands that arrived and the state the supply ends in. Each test starts a host on a
 * loopback address of its own and connects a client to it. prepare() brings the supply to a known
 * state and clears the wire record last, so the commands read afterwards belong to the step under
 * test. Slew rates and time-outs are paired so that a current arrives well in time or clearly does
 * not.
 */
#include <QtTest>

#include <cmath>
#include <memory>

#include "../sim/sim_test_util.h"
#include "link/current_wait.h"
#include "link/snapshot_run.h"
#include "link/supply_client.h"
#include "supply_state.h"

// Taking and restoring one supply's snapshot row against the simulator on loopback: what reaches
// the supply (its wire record), in which order, and where it leaves the supply.
namespace {
using kt::settled_at;
using kt::without_reads;
using simtest::commands_seen;

// The caller owns the host and must check the pointer before using it. The tests declare the host
// before the client, so the client is destroyed first.
std::unique_ptr<sim::Host> started_at(const char *address, double slew = 10.0)
{
    sim::Options o = kt::quiet_supply(QLatin1String(address));
    o.slew_a_per_s = slew;
    return kt::start_quiet(o);
}

// The supply's state before the step under test: output on at `amperes` or off, reached and
// steady; then the wire record is cleared.
bool prepare(sim::Host &host, SupplyClient &client, bool on, double amperes)
{
    // Connects by itself; capture() calls it with a client that is connected already, which makes
    // this a second connect.
    if (!client.connect_to(host.options().address.toString(), host.port(), Transport::Tcp).ok())
        return false;
    // The set-point is written even when the output is to be off, so the supply then holds a
    // current it does not deliver. The restore rows that begin with the output off rely on this.
    if (!client.set_current(amperes).ok() || !(on ? client.output_on() : client.output_off()).ok())
        return false;
    // With the output off the current settles at 0 A, whatever the set-point is.
    if (!settled_at(host, on ? amperes : 0.0))
        return false;
    host.clear_wire();
    return true;
}

// The address and port are placeholders that need not be the host's: the restore goes through a
// client that is already connected, and the plan only needs row and target to agree.
SnapshotRow row_of(bool on, double amperes, double rate)
{
    SnapshotRow row;
    row.supply = {QStringLiteral("Q1"), QStringLiteral("127.0.0.1"), 10001};
    row.output_on = on;
    if (on)
        row.current_A = amperes;
    row.slew_rate_A_per_s = rate;
    return row;
}

// The steps of one row's restore.
SupplyRestore restore_of(const SnapshotRow &row, bool wait)
{
    RestoreRules rules;
    rules.wait = wait;
    const RestorePlan plan = restore_plan({row}, {row.supply}, rules);
    // QVERIFY cannot be used here, as it returns without a value from a function that must return
    // one.
    if (!plan.refusals.isEmpty() || plan.supplies.size() != 1)
        qFatal("the plan is refused");
    return plan.supplies.first();
}
} // namespace

class TestSnapshotRun : public QObject
{
    Q_OBJECT

private slots:
    void capture_data();
    void capture();
    void capture_of_a_moving_current();
    void restore_data();
    void restore();
    void a_current_that_does_not_come_down_stays_on();
    void wait_ends_on_arrival_or_time_out();
};

void TestSnapshotRun::capture_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<double>("amperes");
    QTest::addColumn<bool>("settle_first");

    // The supply holds a set-point of 3 A with its output off; the capture must not save it as a
    // current.
    QTest::newRow("off") << false << 3.0 << true;
    QTest::newRow("on and steady") << true << 2.5 << true;
    QTest::newRow("on, negative") << true << -1.2345 << true;
    // Set at once into the magnet's inductance: the current moves for a while and is waited for.
    QTest::newRow("on, settling while read") << true << 4.0 << false;
}

void TestSnapshotRun::capture()
{
    QFETCH(bool, on);
    QFETCH(double, amperes);
    QFETCH(bool, settle_first);
    // A rate of 7 A/s, unlike the helper's default of 10, shows that the saved rate was read from
    // the supply.
    auto host = started_at("127.0.164.1", 7.0);
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(client.connect_to(QStringLiteral("127.0.164.1"), host->port(), Transport::Tcp).ok());
    if (settle_first) {
        QVERIFY(prepare(*host, client, on, amperes));
    } else {
        // Leaves out the settling: the record is cleared right after the set-point is sent, and
        // the capture starts while the current is still rising.
        QVERIFY(client.output_on().ok());
        QVERIFY(client.set_current(amperes).ok());
        host->clear_wire();
    }
    CaptureRules rules;
    rules.settle_timeout_ms = simtest::TIMEOUT_MS;
    // With a wide tolerance the capture could accept a value still on its way; the saved current
    // is compared with the full 4 A below.
    rules.tolerance_A = 0.0005;
    QStringList progress;
    const SnapshotTarget target{QStringLiteral("Q1"), QStringLiteral("127.0.164.1"), host->port()};
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Capture capture = capture_supply(client, target, rules, [&](const QString &text) { progress << text; });
    QVERIFY2(capture.result.ok(), qPrintable(capture.result.reason));
    const SnapshotRow &row = capture.row;
    QCOMPARE(row.supply.name, QStringLiteral("Q1"));
    QCOMPARE(row.output_on, on);
    QCOMPARE(row.moving, false);
    QCOMPARE(row.slew_rate_A_per_s, 7.0);
    QCOMPARE(row.model, QStringLiteral("ORVEX-2048-SIM"));
    QCOMPARE(row.firmware, QStringLiteral("2.4.1"));
    QVERIFY(row.time >= before.addMSecs(-1) && row.time <= QDateTime::currentDateTimeUtc());
    const QStringList seen = commands_seen(*host);
    // The output state is asked for before any current, since it decides whether a current is read
    // at all.
    QCOMPARE(seen.mid(0, 3), (QStringList{"MVER", "MRSR", "MST"}));
    if (!on) {
        QVERIFY(!row.current_A);
        QCOMPARE(seen.size(), 3); // no current is read: it stands for nothing
        return;
    }
    QVERIFY(row.current_A);
    QCOMPARE(*row.current_A, amperes);
    // The three opening queries and at least three readings of the current, even when it is steady
    // from the start.
    QVERIFY(seen.size() >= 6);
    QVERIFY(seen.mid(3).filter(QStringLiteral("MRI")).size() == seen.size() - 3);
    // Progress while it moved, none when it was steady from the first reads.
    QCOMPARE(progress.isEmpty(), settle_first);
}

void TestSnapshotRun::capture_of_a_moving_current()
{
    auto host = started_at("127.0.164.2", 1.0);
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(prepare(*host, client, true, 0.0));
    QVERIFY(client.set_current(8.0, true).ok()); // 8 s of ramp at 1 A/s
    CaptureRules rules;
    // At 1 A/s the current has covered about 0.8 A of its 8 A by then. Running out of settling
    // time is not a failure: the result is ok and the row is marked as moving.
    rules.settle_timeout_ms = 800;
    const Capture capture = capture_supply(client, {QString(), QStringLiteral("127.0.164.2"), host->port()}, rules);
    QVERIFY2(capture.result.ok(), qPrintable(capture.result.reason));
    QVERIFY(capture.row.moving);
    QVERIFY(capture.row.current_A);
    // The bounds are wide to allow for a slow machine, yet they exclude both the start at 0 A and
    // the set-point of 8 A.
    QVERIFY2(*capture.row.current_A > 0.1 && *capture.row.current_A < 7.0,
        qPrintable(QString::number(*capture.row.current_A)));
    // Saved as the last readback, not as a set-point.
    QVERIFY(host->state().current_a > *capture.row.current_A - 0.01);
}

void TestSnapshotRun::restore_data()
{
    QTest::addColumn<bool>("on_before");
    QTest::addColumn<double>("current_before");
    QTest::addColumn<bool>("on_saved");
    QTest::addColumn<double>("current_saved");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<QStringList>("sent"); // without the current reads of the waits

    // Switching on goes through 0 A, never to the set-point the supply holds (3 A here).
    QTest::newRow("off to on") << false << 3.0 << true << 1.5 << false
                               << QStringList{"MWSR:4.0", "MST", "MWI:0.0000000000", "MON", "MRM:1.5000000000"};
    QTest::newRow("off to on, waited for")
        << false << 3.0 << true << -1.5 << true
        << QStringList{"MWSR:4.0", "MST", "MWI:0.0000000000", "MON", "MRM:-1.5000000000"};
    // The state query finds the output on, so neither the 0 A set-point nor the switching-on
    // command is sent.
    QTest::newRow("on to on") << true << 0.5 << true << 1.5 << false
                              << QStringList{"MWSR:4.0", "MST", "MRM:1.5000000000"};
    // No state query here: the steps for an OFF row hold no condition, so the same commands go out
    // whether the output was on or off before.
    QTest::newRow("on to off") << true << 1.0 << false << 0.0 << false
                               << QStringList{"MWSR:4.0", "MRM:0.0000000000", "MOFF"};
    QTest::newRow("off to off") << false << 2.0 << false << 0.0 << false
                                << QStringList{"MWSR:4.0", "MRM:0.0000000000", "MOFF"};
}

void TestSnapshotRun::restore()
{
    QFETCH(bool, on_before);
    QFETCH(double, current_before);
    QFETCH(bool, on_saved);
    QFETCH(double, current_saved);
    QFETCH(bool, wait);
    QFETCH(QStringList, sent);
    auto host = started_at("127.0.164.3");
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(prepare(*host, client, on_before, current_before));
    // 4 A/s differs from the 10 A/s the host started with, so the rate found at the end comes from
    // the restore.
    const SupplyRestore restore = restore_of(row_of(on_saved, current_saved, 4.0), wait);
    CurrentWaitRules rules;
    rules.timeout_ms = simtest::TIMEOUT_MS;
    QStringList progress;
    const RestoreOutcome done = restore_supply(client, restore, rules, [&](const QString &text) { progress << text; });
    QVERIFY2(done.result.ok(), qPrintable(done.result.reason));
    QCOMPARE(done.steps_done, restore.steps.size());
    // Each step as it is taken; readbacks between them while a current is waited for.
    QStringList steps;
    for (const RestoreStep &step : restore.steps)
        steps << restore_step_text(step);
    // The lookahead drops the progress lines that report a reading. The step "wait until the
    // current reads ..." begins differently and stays, so what is left must equal the plan.
    QCOMPARE(progress.filter(QRegularExpression(QStringLiteral("^(?!the current reads )"))), steps);
    const QStringList seen = commands_seen(*host);
    QCOMPARE(without_reads(seen), sent);
    const sim::State state = host->state();
    QCOMPARE(state.output_on, on_saved);
    QCOMPARE(state.slew_a_per_s, 4.0);
    QCOMPARE(state.setpoint_a, on_saved ? current_saved : 0.0);
    // An OFF row is waited for even without the wait rule, because its plan has the wait for 0 A
    // built in.
    if (wait || !on_saved) {
        // Waited: the current had arrived when the next step came.
        QVERIFY(seen.last() == QLatin1String("MRI") || seen.last() == QLatin1String("MOFF"));
        QVERIFY(seen.contains(QStringLiteral("MRI")));
        if (on_saved)
            QVERIFY(std::fabs(state.current_a - current_saved) < 0.1);
    } else {
        // Without a wait the restore ends once the ramp has been sent, while the current may still
        // be moving.
        QVERIFY(!seen.contains(QStringLiteral("MRI")));
    }
}

void TestSnapshotRun::a_current_that_does_not_come_down_stays_on()
{
    auto host = started_at("127.0.164.4");
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(prepare(*host, client, true, 6.0));
    // 6 A at 1 A/s: far from 0 A when the wait gives up.
    const SupplyRestore restore = restore_of(row_of(false, 0.0, 1.0), false);
    CurrentWaitRules rules;
    // After half a second the current has dropped only to about 5.5 A.
    rules.timeout_ms = 500;
    const RestoreOutcome done = restore_supply(client, restore, rules);
    // A wait that runs out is reported with the same outcome as a missing reply; the reason text
    // tells them apart.
    QCOMPARE(done.result.outcome, Outcome::NoReply);
    QVERIFY2(done.result.reason.contains(QLatin1String("timed out")), qPrintable(done.result.reason));
    // The slew rate and the ramp are done. The wait is the third step and fails, so the fourth,
    // switching off, is never reached.
    QCOMPARE(done.steps_done, 2);
    const QStringList seen = commands_seen(*host);
    QVERIFY(!seen.contains(QStringLiteral("MOFF")));
    QVERIFY(host->state().output_on);
}

void TestSnapshotRun::wait_ends_on_arrival_or_time_out()
{
    auto host = started_at("127.0.164.5", 2.0);
    QVERIFY(host);
    SupplyClient client;
    QVERIFY(prepare(*host, client, true, 0.0));
    QVERIFY(client.set_current(1.0, true).ok()); // half a second of ramp
    // Counts only the calls that bring a value, to be matched with the current queries on the
    // wire.
    int reads = 0;
    CurrentWaitRules rules;
    rules.timeout_ms = simtest::TIMEOUT_MS;
    rules.interval_ms = 50;
    const CurrentWaitResult arrived
        = wait_for_current(client, 1.0, rules, [&](std::optional<double> value, qint64) { reads += value ? 1 : 0; });
    QCOMPARE(arrived.end, WaitEnd::Arrived);
    QVERIFY(arrived.last_A && std::fabs(*arrived.last_A - 1.0) <= rules.tolerance_A + 1e-9);
    QVERIFY(reads > 1);
    // One query for each value reported; prepare() emptied the record, so its own readings are not
    // counted.
    QCOMPARE(host->lines().count("MRI"), reads);

    rules.timeout_ms = 300;
    // The set-point is still 1 A, so 5 A cannot be reached and only the time-out ends the wait.
    const CurrentWaitResult late = wait_for_current(client, 5.0, rules);
    QCOMPARE(late.end, WaitEnd::TimedOut);
    QVERIFY(late.elapsed_ms >= 300);

    host->stop();
    const CurrentWaitResult gone = wait_for_current(client, 5.0, rules);
    // Either end is accepted, as the wait may notice the closed connection or first run out of its
    // 300 ms.
    QVERIFY(gone.end == WaitEnd::NoLink || gone.end == WaitEnd::TimedOut);
}

// Creates a core application without a GUI, which gives the sockets and timers their event loop.
QTEST_GUILESS_MAIN(TestSnapshotRun)
#include "tst_snapshot_run.moc"
