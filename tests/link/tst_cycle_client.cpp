// Cycling runs on a supply client against the simulator: every way a run
// ends, what reached the supply in which order, and the magnet's field that
// a run leaves behind.
#include <memory>

#include <QtTest>

#include "../support/quiet_sim.h"
#include "link/cycle_client.h"
#include "link/cycle_run.h"
#include "link/supply_client.h"
#include "sim_host.h"

using namespace cycle;

// Runs whole cycling plans through drive() over a TCP connection to a simulated supply, then
// checks the ending, the report and the lines that arrived. Bench ties the two sides together: its
// open() has to succeed before a test calls drive(), because it starts the simulator, connects the
// client and switches the output on. A test upsets the supply either beforehand, through its
// options or scripted replies, or in mid-run from the Drive callbacks. The checks after drive()
// look at the finished run and at the state left in the simulator.
Q_DECLARE_METATYPE(cycle::Ending)
Q_DECLARE_METATYPE(cycle::Approach)

namespace {
// A loopback address, so the traffic stays on this machine. The simulator's options and
// connect_to() have to use the same one.
const char ADDRESS[] = "127.0.220.1";
const Limits LIMITS{-10.0, 10.0};

// The 10 A/s set here is the rate in force before a run. The tests expect it back at the end as
// MWSR:10.0, so changing it means changing those strings too.
sim::Options supply_options()
{
    sim::Options o = kt::quiet_supply(QLatin1String(ADDRESS));
    // No fixed port is asked for, so open() takes the port from host.port() once the simulator has
    // started.
    o.port = 0;
    o.slew_a_per_s = 10.0;
    return o;
}

// From 0 A the legs go to 3, -3, 3, -3 and 1 A. At 40 A/s they travel 75, 150, 150, 150 and 100
// ms, and the four holds add 400 ms, so an undisturbed run takes a little over a second.
Plan quick_plan()
{
    Plan plan;
    plan.upper_a = 3.0;
    plan.lower_a = -3.0;
    plan.cycles = 2;
    plan.hold_upper_s = 0.1;
    plan.hold_lower_s = 0.1;
    plan.final_a = 1.0;
    plan.approach = Approach::Below;
    plan.tolerance_a = 0.05;
    plan.slew_a_per_s = 40;
    return plan;
}

// The supply's lines that are no readback.
QStringList commands_of(const sim::Host &host)
{
    QStringList seen;
    // The lines compared here carry no line ending, unlike those that the supply model in
    // tst_cycle_run.cpp records.
    for (const QByteArray &line : host.lines())
        if (line != "TEST" && line != "MRI" && line != "MST")
            seen << QString::fromLatin1(line);
    return seen;
}

// The host is declared before the client, so the client is destroyed first, while the simulator it
// is connected to still exists.
struct Bench
{
    explicit Bench(const sim::Options &options = supply_options())
        : host(options)
    {
    }

    // Starts the supply with its output on, and connects.
    bool open()
    {
        QString error;
        if (!host.start(&error)) {
            qWarning("simulator did not start: %s", qPrintable(error));
            return false;
        }
        if (!client.connect_to(QLatin1String(ADDRESS), host.port(), Transport::Tcp).ok())
            return false;
        // The result is kept until the wire has been cleared. The recorded lines then start with
        // the run's own MRSR, which the exact comparison in reached_in_order() relies on.
        const bool on = client.output_on().ok();
        host.clear_wire();
        return on;
    }

    sim::Host host;
    SupplyClient client;
};
} // namespace

// Qt Test runs the private slots, and a slot named with _data fills the table for the slot of the
// same name without it. Rename such a pair together, or the test loses its rows.
class TestCycleClient : public QObject
{
    Q_OBJECT

private slots:
    void reached_in_order();
    void endings_data();
    void endings();
    void field_depends_on_the_side_data();
    void field_depends_on_the_side();
    void unanswered_stop_and_restore_are_not_confirmed();
    void link_drop_during_the_first_reads_data();
    void link_drop_during_the_first_reads();
    void legs_follow_their_ramps_on_the_wire_data();
    void legs_follow_their_ramps_on_the_wire();
};

void TestCycleClient::reached_in_order()
{
    Bench bench;
    QVERIFY(bench.open());
    Run run(quick_plan(), LIMITS);
    drive(bench.client, run);
    QCOMPARE(run.ending(), Ending::Reached);
    // The whole sequence is compared: read the old rate, set the new one, ramp the five legs, read
    // the rate again, put the old one back. The second MRSR lets the run notice a rate changed by
    // another client before it writes.
    QCOMPARE(commands_of(bench.host),
        (QStringList{"MRSR", "MWSR:40.0", "MRM:3.0000000000", "MRM:-3.0000000000", "MRM:3.0000000000",
            "MRM:-3.0000000000", "MRM:1.0000000000", "MRSR", "MWSR:10.0"}));
    const sim::State state = bench.host.state();
    // The last leg counts as arrived at a readback within the tolerance, so the current may still
    // be up to 0.05 A short of 1 A here.
    QVERIFY2(qAbs(state.current_a - 1.0) <= 0.05, QByteArray::number(state.current_a).constData());
    QCOMPARE(state.slew_a_per_s, 10.0);
    QVERIFY(state.output_on);
    QVERIFY2(run.report().contains(QLatin1String("1.0000 A was reached from below")), qPrintable(run.report()));
}

// The columns stopped and restored are each checked twice, against the commands on the wire and
// against what the run says of itself.
void TestCycleClient::endings_data()
{
    QTest::addColumn<QString>("upset");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QString>("report");

    // Each upset comes while the second leg runs (down from 3 A to -3 A).
    QTest::newRow("aborted") << "abort" << Ending::Aborted << true << true << "interrupted; the ramp was stopped at";
    QTest::newRow("fault") << "trip" << Ending::Fault << true << true << "the supply reports: Over Current";
    QTest::newRow("output off") << "output bit off" << Ending::OutputOff << true << true << "the output went off";
    QTest::newRow("readback out of the path")
        << "readback 9 A" << Ending::LeftPath << true << true << "the readback 9.000 A left the path of leg 2 of 5";
    QTest::newRow("link dropped") << "drop" << Ending::LinkLost << false << false
                                  << "the ramp could not be stopped, the link is down";
    // The limit is one and a half times the planned travel plus 5 s: 3 A at 40 A/s is 75 ms, which
    // gives 5.1125 s, shown as 5.1 s. At 0.05 A/s the current has gained about 0.26 A by then.
    QTest::newRow("leg that does not arrive")
        << "heavy magnet" << Ending::TimedOut << true << true << "leg 1 of 5 did not reach 3.0000 A within 5.1 s";
    // The very first ramp is refused, yet a stop and a restore are expected, since the slew rate
    // had already been changed and a ramp command had gone out.
    QTest::newRow("set-point beyond the supply's limit")
        << "current limit 2 A" << Ending::Refused << true << true << "the supply refused MRM 3.0000 A: #MRM:NAK:LIMIT";
    // The refusal comes before the first ramp and leaves the old rate in force, so there is
    // nothing to stop and nothing to restore.
    QTest::newRow("slew rate beyond the supply's") << "max slew 20" << Ending::Refused << false << false
                                                   << "the supply refused the slew rate 40.0 A/s: #MWSR:NAK:LIMIT";
    QTest::newRow("no slew rate to restore") << "no slew reply" << Ending::Unreadable << false << false
                                             << "could not be read, so it could not be restored; no ramp";
    QTest::newRow("output off before the start")
        << "off at start" << Ending::OutputOff << false << false << "switch it on before cycling";
}

void TestCycleClient::endings()
{
    QFETCH(QString, upset);
    QFETCH(Ending, ending);
    QFETCH(bool, stopped);
    QFETCH(bool, restored);
    QFETCH(QString, report);

    sim::Options options = supply_options();
    if (upset == QLatin1String("heavy magnet"))
        options.load_l_henry = 300.0; // 15 V drive it by 0.05 A/s at most
    if (upset == QLatin1String("current limit 2 A"))
        options.current_limit_a = 2.0;
    if (upset == QLatin1String("max slew 20"))
        options.max_slew_a_per_s = 20.0;
    Bench bench(options);
    QVERIFY(bench.open());
    if (upset == QLatin1String("no slew reply"))
        bench.host.set_reply("MRSR", QByteArray());
    // This has to follow open(), which ends with the output on.
    if (upset == QLatin1String("off at start"))
        QVERIFY(bench.client.output_off().ok());

    bool upset_done = false;
    bool stop = false;
    Drive how;
    // The lambda reads the local flag by reference, so setting it in the changed callback below is
    // what aborts the run.
    how.stop = [&] { return stop; };
    how.stop_reason = QStringLiteral("interrupted");
    // Called with the run as it progresses. The guard waits for the second leg and lets the upset
    // happen once. Rows that end before that leg, such as the heavy magnet, get their upset from
    // the settings made above.
    how.changed = [&](const Run &run) {
        if (upset_done || run.progress().leg < 2 || run.ending_decided())
            return;
        upset_done = true;
        if (upset == QLatin1String("abort"))
            stop = true;
        else if (upset == QLatin1String("trip"))
            bench.host.trip(sim::STATUS_OVER_CURRENT);
        else if (upset == QLatin1String("output bit off"))
            bench.host.set_status_bits(sim::STATUS_OUTPUT_ON, false);
        else if (upset == QLatin1String("readback 9 A"))
            bench.host.set_reply("MRI", "#MRI:9.0\r\n");
        else if (upset == QLatin1String("drop"))
            bench.host.drop_client();
    };
    Run run(quick_plan(), LIMITS);
    drive(bench.client, run, how);

    QVERIFY(run.finished());
    QCOMPARE(run.ending(), ending);
    QVERIFY2(run.report().contains(report), qPrintable(run.report()));
    const QStringList commands = commands_of(bench.host);
    QCOMPARE(commands.contains(QStringLiteral("MRM:STOP")), stopped);
    QCOMPARE(run.ramp_stopped(), stopped);
    QCOMPARE(commands.contains(QStringLiteral("MWSR:10.0")), restored);
    QCOMPARE(run.slew_restored(), restored);
    if (stopped) {
        // Nothing of the run is sent after the stop but the slew rate's check and
        // restore, and readbacks.
        const int at = commands.indexOf(QStringLiteral("MRM:STOP"));
        // Comparing the complete rest of the list, and not just looking for the restore, also
        // catches a ramp sent after the stop.
        QCOMPARE(commands.mid(at + 1), restored ? QStringList({"MRSR", "MWSR:10.0"}) : QStringList());
        // Where the current stands is read after the stop.
        const QList<QByteArray> lines = bench.host.lines();
        // This searches the raw lines, because commands_of() drops the MRI that is looked for.
        QVERIFY(lines.mid(lines.lastIndexOf("MRM:STOP")).contains("MRI"));
    }
    // An upset that switched the output off did so by itself: the run never does.
    if (ending != Ending::Fault && ending != Ending::LinkLost && upset != QLatin1String("off at start"))
        QVERIFY(bench.host.state().output_on);
    // After a lost link the run cannot write the old rate back, so the simulator may still hold
    // the run's 40 A/s.
    if (ending != Ending::LinkLost && ending != Ending::Refused && upset != QLatin1String("no slew reply")
        && upset != QLatin1String("off at start"))
        QCOMPARE(bench.host.state().slew_a_per_s, 10.0);
}

// The two starts of a row differ, or the sides do. Rows with the same side show that cycling wipes
// out where the current came from; the mixed row shows that the side of the last approach still
// counts.
void TestCycleClient::field_depends_on_the_side_data()
{
    QTest::addColumn<Approach>("first");
    QTest::addColumn<double>("first_start");
    QTest::addColumn<Approach>("second");
    QTest::addColumn<double>("second_start");
    QTest::addColumn<bool>("same");

    QTest::newRow("from below twice") << Approach::Below << 0.0 << Approach::Below << -2.0 << true;
    QTest::newRow("from above twice") << Approach::Above << 2.5 << Approach::Above << -1.0 << true;
    QTest::newRow("from below, then from above") << Approach::Below << 0.0 << Approach::Above << 0.0 << false;
}

void TestCycleClient::field_depends_on_the_side()
{
    QFETCH(Approach, first);
    QFETCH(double, first_start);
    QFETCH(Approach, second);
    QFETCH(double, second_start);
    QFETCH(bool, same);

    // One magnet, two runs to the same set-point, each from a current of its own.
    Bench bench;
    QVERIFY(bench.open());
    double fields[2] = {};
    const Approach sides[2] = {first, second};
    const double starts[2] = {first_start, second_start};
    for (int i = 0; i < 2; ++i) {
        // A quick rate for the way to the starting current. It is also the rate of the plan, so
        // the run finds its own rate already in force.
        QVERIFY(bench.client.write_slew_rate(40).ok());
        QVERIFY(bench.client.set_current(starts[i], true).ok());
        // The comparison of doubles allows a tiny relative difference, which is none at all around
        // zero, so a start of 0.0 has to be hit exactly.
        QTRY_COMPARE_WITH_TIMEOUT(bench.host.state().current_a, starts[i], 10000);
        Plan plan = quick_plan();
        plan.approach = sides[i];
        Run run(plan, LIMITS);
        drive(bench.client, run);
        QCOMPARE(run.ending(), Ending::Reached);
        // The readback arrives within the tolerance; the field is taken where the ramp ends.
        QTRY_COMPARE_WITH_TIMEOUT(bench.host.state().current_a, plan.final_a, 10000);
        fields[i] = bench.host.state().field_t;
    }
    const QByteArray shown = QByteArray::number(fields[0], 'f', 9) + " T and " + QByteArray::number(fields[1], 'f', 9);
    // The two bounds lie far apart, 1e-9 T for equal and 0.01 T for different, so rounding cannot
    // turn one result into the other.
    if (same)
        QVERIFY2(qAbs(fields[0] - fields[1]) < 1e-9, shown.constData());
    else
        QVERIFY2(qAbs(fields[0] - fields[1]) > 0.01, shown.constData());
}

void TestCycleClient::unanswered_stop_and_restore_are_not_confirmed()
{
    // The supply stops answering during the second leg; the run is then
    // stopped. Nothing it sends after that is acknowledged.
    Bench bench;
    QVERIFY(bench.open());
    // Shortened after open(), so that the connection is made with the normal timeout and the
    // unanswered commands later cost little time.
    bench.client.set_reply_timeout_ms(10);
    bool stop = false;
    Drive how;
    how.stop = [&] { return stop; };
    how.stop_reason = QStringLiteral("interrupted");
    how.changed = [&](const Run &run) {
        if (!stop && run.progress().leg >= 2 && !run.ending_decided()) {
            // Silence comes before the stop request, so that the stop itself already goes
            // unanswered.
            bench.host.set_silent(true);
            stop = true;
        }
    };
    Run run(quick_plan(), LIMITS);
    drive(bench.client, run, how);

    QCOMPARE(run.ending(), Ending::Aborted);
    QVERIFY(!run.ramp_stopped());
    QVERIFY(!run.slew_restored());
    const QString report = run.report();
    QVERIFY2(report.contains(QLatin1String("the stop of the ramp is not confirmed")), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("where the current stands is unknown")), qPrintable(report));
    QVERIFY2(report.contains(QLatin1String("the restore of the slew rate 10.0 A/s in force before is not confirmed")),
        qPrintable(report));
    QVERIFY2(!report.contains(QLatin1String("was restored")), qPrintable(report));
    // Both were sent all the same.
    const QStringList commands = commands_of(bench.host);
    QVERIFY(commands.contains(QStringLiteral("MRM:STOP")));
    // The rate's second read got no answer either, and the restore is still expected as the last
    // command.
    QCOMPARE(commands.last(), QStringLiteral("MWSR:10.0"));
}

void TestCycleClient::link_drop_during_the_first_reads_data()
{
    QTest::addColumn<int>("answered"); // replies before the supply closes the connection
    QTest::addColumn<QString>("last"); // the last line the supply received

    QTest::newRow("after the slew rate") << 1 << "MRSR";
    QTest::newRow("after the status") << 2 << "MST";
}

void TestCycleClient::link_drop_during_the_first_reads()
{
    QFETCH(int, answered);
    QFETCH(QString, last);
    Bench bench;
    QVERIFY(bench.open());
    // Set after open(), so the count starts with the replies to the run: one answers MRSR, two
    // answer MRSR and MST.
    bench.host.set_drop_after(answered);
    Run run(quick_plan(), LIMITS);
    drive(bench.client, run);

    QCOMPARE(run.ending(), Ending::LinkLost);
    QVERIFY(run.link_dropped());
    QVERIFY(!run.ramp_sent());
    QVERIFY2(run.report().startsWith(QLatin1String("the link dropped")), qPrintable(run.report()));
    // Taken from the raw lines, since commands_of() would hide the MST of the second row.
    QCOMPARE(QString::fromLatin1(bench.host.lines().last()), last);
}

void TestCycleClient::legs_follow_their_ramps_on_the_wire_data()
{
    QTest::addColumn<int>("slew");
    QTest::addColumn<double>("hold_s");

    QTest::newRow("100 A/s, no holds") << 100 << 0.0;
    QTest::newRow("100 A/s, 0.1 s holds") << 100 << 0.1;
}

void TestCycleClient::legs_follow_their_ramps_on_the_wire()
{
    QFETCH(int, slew);
    QFETCH(double, hold_s);

    // Legs of 4 A between 2 and -2 A: 40 ms at 100 A/s. A leg counts as
    // arrived at a readback; read only every 100 ms, the next ramp would go
    // out 100 ms after the one before.
    Bench bench;
    QVERIFY(bench.open());
    Plan plan = quick_plan();
    plan.upper_a = 2.0;
    plan.lower_a = -2.0;
    plan.hold_upper_s = hold_s;
    plan.hold_lower_s = hold_s;
    plan.slew_a_per_s = slew;
    Run run(plan, LIMITS);
    drive(bench.client, run);
    QCOMPARE(run.ending(), Ending::Reached);

    QList<qint64> ramps;
    // Replies start with a hash sign, so this prefix picks out the commands. A stop would match
    // too, but the count of five leaves no room for one.
    for (const sim::WireEntry &entry : bench.host.wire())
        if (entry.data.startsWith("MRM:"))
            ramps << entry.ms;
    QCOMPARE(ramps.size(), 5);
    QList<qint64> gaps;
    // Starting at 1 skips the gap after the first ramp, whose leg runs from 0 to 2 A and is half
    // as long. Three gaps remain.
    for (int i = 1; i + 1 < ramps.size(); ++i)
        gaps << ramps.at(i + 1) - ramps.at(i); // the legs of 4 A
    std::sort(gaps.begin(), gaps.end());
    const auto leg_ms = qint64(4.0 / slew * 1000.0 + hold_s * 1000.0);
    QString shown;
    for (const qint64 gap : gaps)
        shown += QString::number(gap) + QStringLiteral(" ms ");
    // A generous bound, far below the 100 ms of a read per 100 ms.
    QVERIFY2(gaps.at(1) >= leg_ms - 5 && gaps.at(1) <= leg_ms + 30, qPrintable(shown));
}

// The client's sockets need an application object with an event loop, but no display.
QTEST_GUILESS_MAIN(TestCycleClient)
#include "tst_cycle_client.moc"
