// The cycling run as pure logic: its legs, the checks of a plan, and every
// way a run ends, driven against a small supply model with simulated time.
#include <cmath>
#include <optional>
#include <utility>

#include <QtTest>

#include "commands/status_bits.h"
#include "link/cycle_run.h"
#include "link/supply_protocol.h"

using namespace cycle;

// Steps a cycling Run through simulated time, without sockets or a real clock, and checks plans,
// legs, endings, reports and the timing of reads. In a test loop FakeSupply advances, next(t)
// gives the run's next action, and serve() records its command line and feeds the reply back to
// the run at the same t. run_to_end() is that loop with one optional upset; tests that need to
// look at single steps write the loop out. Time is just the number passed in, so limits of several
// seconds are checked to the step without waiting.
Q_DECLARE_METATYPE(cycle::Ending)
Q_DECLARE_METATYPE(cycle::Approach)

namespace {
// At 20 A/s one step moves the current by 0.2 A, four times the tolerance of small_plan(), so a
// leg there arrives in its last step and not before.
constexpr qint64 STEP_MS = 10;

// A supply as the run sees it: a ramp that moves at the slew rate while the
// output is on, a status word, and the command lines it received.
struct FakeSupply
{
    double current = 0.0;
    // Where the ramp is heading. A refused ramp leaves it alone, and a stop sets it to the present
    // current.
    double target = 0.0;
    // The rate in force before a run. Tests expect it back at the end as MWSR:10.0.
    double slew = 10.0;
    bool on = true;
    // Status bits besides the output bit, which word() adds from the flag above. A fault set here
    // does not switch the output off by itself.
    quint32 faults = 0;
    bool frozen = false; // the current stays where it is (a load that does not follow)
    bool refuse_ramp = false;
    bool refuse_slew = false;
    bool silent_slew = false; // no reply to the slew-rate read
    std::optional<double> slew_reply; // the slew-rate read gives this instead of the rate
    // The command lines are still recorded, so a test can tell a command that was not sent from
    // one that was not acknowledged.
    bool silent = false; // nothing is answered any more: no readback, no acknowledgement
    double shortfall = 0.0; // the current stops this far before a ramp's target
    // Added to the readbacks that serve() gives, not to the current itself, so a jump of the
    // reading does not disturb the ramp.
    double readback_offset = 0.0;
    QList<QByteArray> lines;

    // Moves the current towards its goal by the rate times the elapsed time, without overshooting.
    // At 20 A/s, 10 ms give 0.2 A; with the output off it falls towards 0 A by 1 A in the same
    // time.
    void advance(qint64 ms)
    {
        if (frozen || silent)
            return;
        // Switched off, the magnet's current decays fast: a readback sees it
        // before the next status word does.
        const double goal = on ? target : 0.0;
        const double step = (on ? slew : 100.0) * double(ms) / 1000.0;
        const double d = goal - current;
        current = std::fabs(d) <= step ? goal : current + (d > 0 ? step : -step);
        // The stopping point lies short of the goal on the side the current comes from: with a
        // shortfall of 0.05 A a ramp up to 2 A ends at 1.95 A, and a ramp down to -2 A at -1.95 A.
        // Later calls pull it back to the same point, so it stays there.
        const double end = goal - (d > 0 ? shortfall : d < 0 ? -shortfall : 0.0);
        if (on && d != 0.0 && (d > 0 ? current > end : current < end))
            current = end;
    }

    qint32 word() const { return qint32(faults | (on ? STATUS_OUTPUT_ON : 0u)); }

    // The supply's side of one action, fed back to the run.
    void serve(Run &run, const Action &action, qint64 t)
    {
        // Recorded before the reply is chosen, so refused and unanswered commands are in the list
        // as well.
        lines << command_for(action);
        // The run is still told about the missing answer, as an empty reading or as Ack::None.
        // Without that call it would go on waiting with the same action, because next() alone does
        // not move it on.
        if (silent) {
            switch (action.request) {
            case Request::None:
                break;
            case Request::ReadSlewRate:
                run.slew_rate_read(t, std::nullopt);
                break;
            case Request::ReadStatus:
                run.status_read(t, std::nullopt);
                break;
            case Request::ReadCurrent:
                run.current_read(t, std::nullopt);
                break;
            default:
                run.acknowledged(t, Ack::None);
                break;
            }
            return;
        }
        switch (action.request) {
        case Request::None:
            break;
        case Request::ReadSlewRate:
            // A reply of its own once, the rate in force after that.
            run.slew_rate_read(t,
                silent_slew      ? std::nullopt
                    : slew_reply ? std::exchange(slew_reply, std::nullopt)
                                 : std::optional<double>(slew));
            break;
        case Request::ReadStatus:
            run.status_read(t, word());
            break;
        case Request::ReadCurrent:
            run.current_read(t, current + readback_offset);
            break;
        case Request::WriteSlewRate:
            // A refusal leaves the old rate in force, which endings() checks afterwards by
            // comparing the supply's rate with 10.0.
            if (refuse_slew) {
                run.acknowledged(t, Ack::Refused, QStringLiteral("#MWSR:NAK:LIMIT"));
                break;
            }
            slew = action.value;
            run.acknowledged(t, Ack::Ok, QStringLiteral("#MWSR:ACK"));
            break;
        case Request::RampTo:
            if (refuse_ramp) {
                run.acknowledged(t, Ack::Refused, QStringLiteral("#MRM:NAK:LIMIT"));
                break;
            }
            target = action.value;
            run.acknowledged(t, Ack::Ok, QStringLiteral("#MRM:ACK"));
            break;
        case Request::StopRamp:
            // The goal becomes the present current, so advance() has no distance left and the ramp
            // ends where it stands.
            target = current;
            run.acknowledged(t, Ack::Ok, QStringLiteral("#MRM:STOP:ACK"));
            break;
        }
    }

    // The command lines without the readbacks.
    QList<QByteArray> commands() const
    {
        QList<QByteArray> found;
        // The constants include the line ending, and so do the recorded lines; expected values in
        // the tests need it too.
        for (const QByteArray &line : lines)
            if (line != supply::READ_CURRENT && line != supply::READ_STATUS)
                found << line;
        return found;
    }
};

// Legs to 2, -2, 2, -2 and 0.5 A, which from 0 A travel 100, 200, 200, 200 and 125 ms. The two
// holds differ, so a mix-up of the upper and the lower one shows.
Plan small_plan()
{
    Plan plan;
    plan.upper_a = 2.0;
    plan.lower_a = -2.0;
    plan.cycles = 2;
    plan.hold_upper_s = 0.2;
    plan.hold_lower_s = 0.3;
    plan.final_a = 0.5;
    plan.approach = Approach::Below;
    plan.tolerance_a = 0.05;
    plan.slew_a_per_s = 20;
    return plan;
}

const Limits WIDE{-10.0, 10.0};

// Something that happens to the supply or the run at a time.
enum class Upset { None, Abort, Fault, Warning, OutputOff, LinkLost, Freeze, Jump, Silent, OtherClient };

// Runs to the end with one exchange per step of simulated time; the upset
// comes at `at_ms`. Returns the time the run finished.
qint64 run_to_end(Run &run, FakeSupply &supply, Upset upset = Upset::None, qint64 at_ms = 0)
{
    qint64 t = 0;
    bool upset_done = upset == Upset::None;
    // The bound of ten simulated minutes keeps a run that does not finish from hanging the test.
    // The callers then fail on the ending.
    for (; !run.finished() && t < 600000; t += STEP_MS) {
        // The order within a step matters: the current moves first, then the upset strikes, then
        // the run acts, so the reply in the same step already shows the upset.
        supply.advance(STEP_MS);
        if (!upset_done && t >= at_ms) {
            upset_done = true;
            switch (upset) {
            case Upset::None:
                break;
            case Upset::Abort:
                run.abort(QStringLiteral("aborted by the test"));
                break;
            case Upset::Fault:
                // The output goes off together with the fault. The tests expect the fault to be
                // reported, as it is the cause, and not the output.
                supply.faults |= STATUS_MAGNET_FAULT;
                supply.on = false;
                break;
            case Upset::Warning:
                supply.faults |= STATUS_DC_BULK_WARNING;
                break;
            case Upset::OutputOff:
                supply.on = false;
                break;
            case Upset::LinkLost:
                // The supply is left as it is; just the run learns that the link is gone.
                run.link_lost(QStringLiteral("connection reset"));
                break;
            case Upset::Freeze:
                supply.frozen = true;
                break;
            case Upset::Jump:
                // One ampere is twenty times the tolerance of small_plan(), so the reading is
                // plainly off the path or the hold.
                supply.readback_offset = 1.0;
                break;
            case Upset::Silent:
                supply.silent = true;
                break;
            case Upset::OtherClient:
                // Changes the rate behind the run's back, as a second client writing its own value
                // would.
                supply.slew = 7.0;
                break;
            }
        }
        const Action action = run.next(t);
        if (action.request != Request::None)
            supply.serve(run, action, t);
    }
    return t;
}

QByteArray ramp(const char *amperes)
{
    return QByteArray("MRM:") + amperes + "\r\n";
}
} // namespace

// The class keeps no data between tests: each test makes its own Run, and its own FakeSupply where
// one is needed, so the order of the slots does not matter.
class TestCycleRun : public QObject
{
    Q_OBJECT

private slots:
    void legs_data();
    void legs();
    void refused_plans_data();
    void refused_plans();
    void leg_time_limit_data();
    void leg_time_limit();
    void reached_sends_the_legs_and_restores_the_slew_rate();
    void rate_in_force_is_not_written_again();
    void endings_data();
    void endings();
    void leg_time_out_comes_at_its_limit();
    void holds_last_as_long_as_planned();
    void readbacks_fed_by_a_poll_are_not_asked_for();
    void asking_twice_gives_the_same_action();
    void link_lost_while_stopping_says_the_ramp_was_not_stopped();
    void abort_while_stopping_changes_nothing();
    void progress_follows_the_legs();
    void confirmed_only_when_acknowledged_data();
    void confirmed_only_when_acknowledged();
    void start_rate_that_cannot_be_restored_data();
    void start_rate_that_cannot_be_restored();
    void arrival_takes_the_tolerance_data();
    void arrival_takes_the_tolerance();
    void timed_out_leg_reads_the_cause_data();
    void timed_out_leg_reads_the_cause();
    void arrival_reads_follow_the_leg_data();
    void arrival_reads_follow_the_leg();
};

// Coming from below, the cycles start at the upper extreme so that they end at the lower one and
// the set-point is reached rising; from above it is the other way round. The last leg belongs to
// no cycle and has the number 0.
void TestCycleRun::legs_data()
{
    QTest::addColumn<Approach>("approach");
    QTest::addColumn<int>("cycles");
    QTest::addColumn<QList<double>>("targets");
    QTest::addColumn<QList<int>>("cycle_of_leg");

    QTest::newRow("below, one cycle") << Approach::Below << 1 << QList<double>{2.0, -2.0, 0.5} << QList<int>{1, 1, 0};
    QTest::newRow("below, two cycles") << Approach::Below << 2 << QList<double>{2.0, -2.0, 2.0, -2.0, 0.5}
                                       << QList<int>{1, 1, 2, 2, 0};
    QTest::newRow("above, two cycles") << Approach::Above << 2 << QList<double>{-2.0, 2.0, -2.0, 2.0, 0.5}
                                       << QList<int>{1, 1, 2, 2, 0};
}

void TestCycleRun::legs()
{
    QFETCH(Approach, approach);
    QFETCH(int, cycles);
    QFETCH(QList<double>, targets);
    QFETCH(QList<int>, cycle_of_leg);
    Plan plan = small_plan();
    plan.approach = approach;
    plan.cycles = cycles;
    const std::vector<Leg> legs = plan_legs(plan);
    QList<double> got;
    QList<int> got_cycles;
    for (const Leg &leg : legs) {
        got << leg.target_a;
        got_cycles << leg.cycle;
        // Each extreme holds its own time, the set-point none.
        const double hold = leg.cycle == 0 ? 0.0 : leg.target_a == plan.upper_a ? plan.hold_upper_s : plan.hold_lower_s;
        QCOMPARE(leg.hold_s, hold);
    }
    QCOMPARE(got, targets);
    QCOMPARE(got_cycles, cycle_of_leg);
}

// Each row changes one value of small_plan(), which has extremes of 2 and -2 A, and gives a part
// of the expected message. An empty message means that the plan is accepted.
void TestCycleRun::refused_plans_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("message");

    QTest::newRow("valid") << "" << 0.0 << "";
    QTest::newRow("upper below lower") << "upper" << -3.0 << "must be above the lower";
    // Equal extremes leave no span to cycle over, so the upper one has to be strictly greater.
    QTest::newRow("upper equal to lower") << "upper" << -2.0 << "must be above the lower";
    QTest::newRow("upper beyond the limit") << "upper" << 10.5 << "outside the operator limits";
    QTest::newRow("lower beyond the limit") << "lower" << -10.0001 << "outside the operator limits";
    // The limits themselves are allowed, and the row above shows that 0.0001 A beyond one is not.
    QTest::newRow("upper at the limit") << "upper" << 10.0 << "";
    // A set-point at the lower extreme could not be reached by rising, as the current already
    // stands there after the last cycle. The upper extreme is fine from below, and for an approach
    // from above the two cases swap.
    QTest::newRow("final at the lower from below") << "final" << -2.0 << "from below";
    QTest::newRow("final at the upper from below") << "final" << 2.0 << "";
    QTest::newRow("final above the upper") << "final" << 2.5 << "from below";
    QTest::newRow("final at the upper from above") << "final_above" << 2.0 << "from above";
    QTest::newRow("final at the lower from above") << "final_above" << -2.0 << "";
    QTest::newRow("no cycle") << "cycles" << 0.0 << "number of cycles";
    QTest::newRow("too many cycles") << "cycles" << double(MAX_CYCLES + 1) << "number of cycles";
    QTest::newRow("negative hold") << "hold" << -0.1 << "a hold";
    // Comparisons with NaN are false, so a plain check for a negative value would let it through;
    // it needs a check of its own.
    QTest::newRow("hold not a number") << "hold" << std::nan("") << "must be a number";
    QTest::newRow("zero tolerance") << "tolerance" << 0.0 << "tolerance";
    // The span is 4 A, and a tolerance of exactly half of it is already refused. With 2 A the
    // bands around both extremes would meet at 0 A.
    QTest::newRow("tolerance of half the span") << "tolerance" << 2.0 << "tolerance";
    QTest::newRow("zero slew rate") << "slew" << 0.0 << "slew rate";
    QTest::newRow("slew rate above 100") << "slew" << 101.0 << "slew rate";
    QTest::newRow("slew rate of 100") << "slew" << 100.0 << "";
    QTest::newRow("upper infinite") << "upper" << double(INFINITY) << "must be a number";
}

void TestCycleRun::refused_plans()
{
    QFETCH(QString, field);
    QFETCH(double, value);
    QFETCH(QString, message);
    Plan plan = small_plan();
    if (field == QLatin1String("upper"))
        plan.upper_a = value;
    else if (field == QLatin1String("lower"))
        plan.lower_a = value;
    else if (field == QLatin1String("final"))
        plan.final_a = value;
    else if (field == QLatin1String("final_above")) {
        // This row changes two things, the set-point and the side, since the side decides which
        // extreme is the forbidden one.
        plan.final_a = value;
        plan.approach = Approach::Above;
    } else if (field == QLatin1String("cycles"))
        plan.cycles = int(value);
    else if (field == QLatin1String("hold"))
        plan.hold_lower_s = value;
    else if (field == QLatin1String("tolerance"))
        plan.tolerance_a = value;
    else if (field == QLatin1String("slew"))
        plan.slew_a_per_s = int(value);

    // The check is called directly first, so its message can be compared, and then again through a
    // Run made from the same plan.
    const QString error = plan_error(plan, WIDE);
    if (message.isEmpty()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        return;
    }
    QVERIFY2(error.contains(message), qPrintable(error));

    // A refused plan sends nothing at all.
    Run run(plan, WIDE);
    // The run is finished as soon as it is made, before next() has been called.
    QVERIFY(run.finished());
    QCOMPARE(run.ending(), Ending::Invalid);
    QCOMPARE(run.next(0).request, Request::None);
    QVERIFY(!run.anything_sent());
    QVERIFY(run.report().contains(QLatin1String("nothing was sent")));
}

// The limit is one and a half times the travel time plus 5 s. For 4 A at 2 A/s that is 1.5 * 2 s +
// 5 s = 8 s, and the direction makes no difference. Without any distance the 5 s remain.
void TestCycleRun::leg_time_limit_data()
{
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("slew");
    QTest::addColumn<qint64>("limit_ms");

    QTest::newRow("4 A at 2 A/s") << 4.0 << 2.0 << qint64(8000);
    QTest::newRow("down 4 A at 2 A/s") << -4.0 << 2.0 << qint64(8000);
    QTest::newRow("10 A at 1 A/s") << 10.0 << 1.0 << qint64(20000);
    QTest::newRow("no distance") << 0.0 << 10.0 << qint64(5000);
    // The travel takes 33.3 ms, and half as much again is 50 ms on top of the 5 s.
    QTest::newRow("0.1 A at 3 A/s") << 0.1 << 3.0 << qint64(5050);
}

void TestCycleRun::leg_time_limit()
{
    QFETCH(double, distance);
    QFETCH(double, slew);
    QFETCH(qint64, limit_ms);
    QCOMPARE(leg_time_limit_ms(distance, slew), limit_ms);
}

void TestCycleRun::reached_sends_the_legs_and_restores_the_slew_rate()
{
    FakeSupply supply;
    Run run(small_plan(), WIDE);
    run_to_end(run, supply);
    QCOMPARE(run.ending(), Ending::Reached);
    // An exact list, so an extra command fails as surely as a missing one. The rate is read a
    // second time before it is put back.
    QCOMPARE(supply.commands(),
        (QList<QByteArray>{supply::READ_SLEW_RATE, "MWSR:20.0\r\n", ramp("2.0000000000"), ramp("-2.0000000000"),
            ramp("2.0000000000"), ramp("-2.0000000000"), ramp("0.5000000000"), supply::READ_SLEW_RATE,
            "MWSR:10.0\r\n"}));
    QCOMPARE(supply.slew, 10.0);
    QVERIFY(std::fabs(*run.latest_current() - 0.5) <= 0.05);
    // A run that reached its set-point has no ramp left to stop.
    QVERIFY(!supply.lines.contains(supply::STOP_RAMP));
    QVERIFY(run.slew_restored());
    QVERIFY2(run.report().contains(QLatin1String("0.5000 A was reached from below")), qPrintable(run.report()));
    QCOMPARE(run.progress().fraction, 1.0);
}

void TestCycleRun::rate_in_force_is_not_written_again()
{
    FakeSupply supply;
    supply.slew = 20.0;
    Plan plan = small_plan();
    // Without a rate of its own the plan takes the one it finds, here 20 A/s, which run_slew()
    // then reports.
    plan.slew_a_per_s.reset();
    Run run(plan, WIDE);
    run_to_end(run, supply);
    QCOMPARE(run.ending(), Ending::Reached);
    QCOMPARE(run.run_slew(), 20.0);
    // Covers both ends of the run: the rate is not set at the start, and it is not written at the
    // end, since it was not changed.
    for (const QByteArray &line : supply.lines)
        QVERIFY2(!line.startsWith("MWSR"), line.constData());
}

void TestCycleRun::endings_data()
{
    // Passed as a number because Upset, unlike Ending and Approach, is not declared as a metatype
    // for the test table.
    QTest::addColumn<int>("upset");
    QTest::addColumn<qint64>("at_ms");
    QTest::addColumn<QString>("supply_change");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("stop_sent");
    QTest::addColumn<bool>("slew_restored");
    QTest::addColumn<QString>("report");

    // The first leg (0 to 2 A at 20 A/s) takes 100 ms, the second 200 ms after its 200 ms hold.
    QTest::newRow("reached") << int(Upset::None) << qint64(0) << "" << Ending::Reached << false << true
                             << "was reached from below";
    QTest::newRow("aborted on the way up") << int(Upset::Abort) << qint64(50) << "" << Ending::Aborted << true << true
                                           << "aborted by the test; the ramp was stopped at";
    // The hold lasts beyond 300 ms, because the first ramp goes out only after the opening reads
    // and the new rate. The current therefore still stands at 2 A.
    QTest::newRow("aborted while holding") << int(Upset::Abort) << qint64(300) << "" << Ending::Aborted << true << true
                                           << "the ramp was stopped at 2.000 A";
    QTest::newRow("fault") << int(Upset::Fault) << qint64(400) << "" << Ending::Fault << true << true
                           << "the supply reports: Magnet Fault";
    // The status word carries warnings next to faults, and a warning must not end a run.
    QTest::newRow("bulk warning is no fault")
        << int(Upset::Warning) << qint64(400) << "" << Ending::Reached << false << true << "was reached";
    QTest::newRow("output off") << int(Upset::OutputOff) << qint64(400) << "" << Ending::OutputOff << true << true
                                << "the output went off";
    // The current falls away from the hold before the next status word tells why.
    QTest::newRow("output off while holding") << int(Upset::OutputOff) << qint64(300) << "" << Ending::OutputOff << true
                                              << true << "the output went off; the ramp was stopped at 0.000 A";
    QTest::newRow("fault while holding") << int(Upset::Fault) << qint64(300) << "" << Ending::Fault << true << true
                                         << "the supply reports: Magnet Fault";
    // With the link gone neither command can be sent, so both flags stay false and the report has
    // to say that the ramp was not stopped.
    QTest::newRow("link lost") << int(Upset::LinkLost) << qint64(400) << "" << Ending::LinkLost << false << false
                               << "the link dropped: connection reset; the ramp could not be stopped, the link is "
                                  "down";
    // The second leg is 4 A long, 200 ms at 20 A/s, so its limit is 300 ms plus 5 s.
    QTest::newRow("leg does not arrive") << int(Upset::Freeze) << qint64(400) << "" << Ending::TimedOut << true << true
                                         << "did not reach -2.0000 A within 5.3 s";
    QTest::newRow("readback leaves the path") << int(Upset::Jump) << qint64(400) << "" << Ending::LeftPath << true
                                              << true << "left the path of leg 2 of 5, from 2.0000 to -2.0000 A";
    QTest::newRow("readback leaves the hold")
        << int(Upset::Jump) << qint64(250) << "" << Ending::LeftPath << true << true << "left the held 2.0000 A";
    // A stop is expected although the ramp was refused, and the rate goes back because it had been
    // changed before the ramp.
    QTest::newRow("ramp refused") << int(Upset::None) << qint64(0) << "refuse_ramp" << Ending::Refused << true << true
                                  << "the supply refused MRM 2.0000 A: #MRM:NAK:LIMIT";
    // Nothing was changed and no ramp was sent, so neither a stop nor a restore is due.
    QTest::newRow("slew rate refused") << int(Upset::None) << qint64(0) << "refuse_slew" << Ending::Refused << false
                                       << false
                                       << "refused the slew rate 20.0 A/s: #MWSR:NAK:LIMIT; no ramp had been sent";
    QTest::newRow("no slew rate to restore") << int(Upset::None) << qint64(0) << "silent_slew" << Ending::Unreadable
                                             << false << false << "could not be restored";
    QTest::newRow("output off at the start") << int(Upset::None) << qint64(0) << "off" << Ending::OutputOff << false
                                             << false << "switch it on before cycling; no ramp had been sent";
    // The output is on in this row, so the fault bit alone has to keep the run from starting.
    QTest::newRow("fault at the start") << int(Upset::None) << qint64(0) << "crowbar" << Ending::Fault << false << false
                                        << "the supply reports: CrowBar";
}

void TestCycleRun::endings()
{
    QFETCH(int, upset);
    QFETCH(qint64, at_ms);
    QFETCH(QString, supply_change);
    QFETCH(Ending, ending);
    QFETCH(bool, stop_sent);
    QFETCH(bool, slew_restored);
    QFETCH(QString, report);

    FakeSupply supply;
    supply.refuse_ramp = supply_change == QLatin1String("refuse_ramp");
    supply.refuse_slew = supply_change == QLatin1String("refuse_slew");
    supply.silent_slew = supply_change == QLatin1String("silent_slew");
    supply.on = supply_change != QLatin1String("off");
    if (supply_change == QLatin1String("crowbar"))
        supply.faults = STATUS_CROWBAR;
    Run run(small_plan(), WIDE);
    run_to_end(run, supply, Upset(upset), at_ms);

    QVERIFY(run.finished());
    QCOMPARE(run.ending(), ending);
    QVERIFY2(run.report().contains(report), qPrintable(run.report()));
    // The line on the wire and the run's own account are checked apart; here they agree, because
    // the supply acknowledges the stop.
    QCOMPARE(supply.lines.contains(supply::STOP_RAMP), stop_sent);
    QCOMPARE(run.ramp_stopped(), stop_sent);
    QCOMPARE(run.slew_restored(), slew_restored);
    // Whatever the ending, the slew rate of the run never stays behind while the link is up.
    if (ending != Ending::LinkLost)
        QCOMPARE(supply.slew, 10.0);
    // The stop comes before the restore, and nothing ramps after the stop.
    const QList<QByteArray> commands = supply.commands();
    const int stop = commands.indexOf(supply::STOP_RAMP);
    // The loop starts at the stop itself, which shares the MRM: prefix with the ramps and is
    // therefore let through by name.
    if (stop >= 0)
        for (int i = stop; i < commands.size(); ++i)
            QVERIFY2(
                !commands.at(i).startsWith("MRM:") || commands.at(i) == supply::STOP_RAMP, commands.at(i).constData());
    if (stop >= 0 && slew_restored)
        QCOMPARE(commands.last(), QByteArray("MWSR:10.0\r\n"));
}

void TestCycleRun::leg_time_out_comes_at_its_limit()
{
    // The first leg, 0 to 2 A at 20 A/s, may take 1.5 * 0.1 s + 5 s.
    FakeSupply supply;
    // The loop below does not call advance(), so the current stays at 0 A and the leg cannot
    // arrive.
    supply.frozen = true;
    Run run(small_plan(), WIDE);
    qint64 sent_ms = -1;
    qint64 t = 0;
    for (; !run.finished() && t < 60000; t += STEP_MS) {
        const Action action = run.next(t);
        if (action.request == Request::RampTo && sent_ms < 0)
            sent_ms = t;
        // next() decides the time-out, so the loop leaves at once and t is still the moment of the
        // decision. Serving the action and going on would move t past it.
        if (run.ending() == Ending::TimedOut)
            break;
        if (action.request != Request::None)
            supply.serve(run, action, t);
    }
    QCOMPARE(run.ending(), Ending::TimedOut);
    const qint64 limit = leg_time_limit_ms(2.0, 20.0);
    QCOMPARE(limit, qint64(5150));
    // With steps of 10 ms the limit of 5150 ms is seen to be exceeded at the next step, 5160 ms
    // after the ramp was sent. At exactly 5150 ms the leg must still be running.
    QVERIFY2(t - sent_ms > limit && t - sent_ms <= limit + STEP_MS, qPrintable(QString::number(t - sent_ms)));
}

void TestCycleRun::holds_last_as_long_as_planned()
{
    FakeSupply supply;
    Plan plan = small_plan();
    plan.hold_upper_s = 1.0;
    plan.hold_lower_s = 2.0;
    Run run(plan, WIDE);
    QList<qint64> ramp_ms;
    for (qint64 t = 0; !run.finished() && t < 60000; t += STEP_MS) {
        supply.advance(STEP_MS);
        const Action action = run.next(t);
        if (action.request == Request::RampTo)
            ramp_ms << t;
        if (action.request != Request::None)
            supply.serve(run, action, t);
    }
    QCOMPARE(run.ending(), Ending::Reached);
    QCOMPARE(ramp_ms.size(), 5);
    // Up 2 A, hold 1 s, down 4 A (200 ms), hold 2 s, ...: a leg's ramp
    // follows the hold of the leg before once its readback has arrived.
    const QList<qint64> holds{1000, 2000, 1000, 2000};
    const QList<double> travel{2.0, 4.0, 4.0, 4.0};
    // Five ramps give four gaps. The least ones are 1100, 2200, 1200 and 2200 ms, the hold before
    // the next ramp plus the travel before that hold. The 200 ms of slack leave room for the
    // readback that notices the arrival.
    for (int i = 0; i < holds.size(); ++i) {
        const qint64 gap = ramp_ms.at(i + 1) - ramp_ms.at(i);
        const qint64 least = holds.at(i) + qint64(travel.at(i) / 20.0 * 1000.0);
        QVERIFY2(
            gap >= least && gap <= least + 20 * STEP_MS, qPrintable(QStringLiteral("leg %1: %2 ms").arg(i).arg(gap)));
    }
}

void TestCycleRun::readbacks_fed_by_a_poll_are_not_asked_for()
{
    // The console's poll reads the current and the status itself: a run told
    // so asks only for the commands of the run.
    FakeSupply supply;
    Run run(small_plan(), WIDE);
    // The first interval is for the current, the second for the status word. The loop feeds them
    // every 50 and 200 ms, well before a read of the run's own would fall due.
    run.set_read_intervals(1000, 2000);
    QList<Request> asked;
    for (qint64 t = 0; !run.finished() && t < 60000; t += STEP_MS) {
        supply.advance(STEP_MS);
        // Fed before next() in the same step, so the run sees the fresh reading before it decides
        // whether to ask for one.
        if (t % 50 == 0)
            run.current_read(t, supply.current);
        if (t % 200 == 0)
            run.status_read(t, supply.word());
        const Action action = run.next(t);
        if (action.request != Request::None) {
            asked << action.request;
            supply.serve(run, action, t);
        }
    }
    QCOMPARE(run.ending(), Ending::Reached);
    QCOMPARE(asked.count(Request::RampTo), 5);
    // Counting starts at the first ramp, because the run may still ask for its opening reads
    // before that.
    for (int i = asked.indexOf(Request::RampTo); i < asked.size(); ++i)
        QVERIFY(asked.at(i) != Request::ReadCurrent && asked.at(i) != Request::ReadStatus);
}

void TestCycleRun::asking_twice_gives_the_same_action()
{
    FakeSupply supply;
    Run run(small_plan(), WIDE);
    for (qint64 t = 0; !run.finished() && t < 60000; t += STEP_MS) {
        supply.advance(STEP_MS);
        // A caller may ask again before the reply has come. The action has to stay the same until
        // the run is told the result, or a command would be skipped.
        const Action first = run.next(t);
        const Action second = run.next(t);
        QVERIFY2(first == second, qPrintable(QStringLiteral("at %1 ms").arg(t)));
        if (first.request != Request::None)
            supply.serve(run, first, t);
    }
    QCOMPARE(run.ending(), Ending::Reached);
}

// Covers a link that drops after an abort has been decided but before its stop has been
// acknowledged. The ending stays that of the abort, and the drop shows in link_dropped() and in
// the report.
void TestCycleRun::link_lost_while_stopping_says_the_ramp_was_not_stopped()
{
    Run dropped(small_plan(), WIDE);
    FakeSupply other;
    // Five exchanges are enough for a ramp to be out, which is why the abort below leads to a
    // stop.
    for (qint64 t = 0; t < 50; t += STEP_MS) {
        other.advance(STEP_MS);
        const Action action = dropped.next(t);
        if (action.request != Request::None)
            other.serve(dropped, action, t);
    }
    dropped.abort(QStringLiteral("aborted by the test"));
    // The stop is asked for but not served, so it is still open when the link goes.
    QCOMPARE(dropped.next(60).request, Request::StopRamp);
    dropped.link_lost(QStringLiteral("connection reset"));
    QVERIFY(dropped.finished());
    QCOMPARE(dropped.ending(), Ending::Aborted);
    QVERIFY(dropped.link_dropped());
    QVERIFY(!dropped.ramp_stopped());
    QVERIFY2(dropped.report().contains(QLatin1String("the ramp could not be stopped, the link is down")),
        qPrintable(dropped.report()));
    QVERIFY2(dropped.report().contains(QLatin1String("slew rate 10.0 A/s in force before could not be restored")),
        qPrintable(dropped.report()));
}

void TestCycleRun::abort_while_stopping_changes_nothing()
{
    FakeSupply supply;
    supply.faults = 0;
    Run run(small_plan(), WIDE);
    qint64 t = 0;
    // Runs until the ending is decided and not until the run is finished: in between lie the stop
    // and the restore, and the abort below has to fall into that time.
    for (; run.ending() == Ending::Running && t < 60000; t += STEP_MS) {
        supply.advance(STEP_MS);
        if (t == 400)
            supply.on = false;
        const Action action = run.next(t);
        if (action.request != Request::None)
            supply.serve(run, action, t);
    }
    QCOMPARE(run.ending(), Ending::OutputOff);
    const QString reason = run.reason();
    run.abort(QStringLiteral("aborted by the test"));
    QCOMPARE(run.ending(), Ending::OutputOff);
    QCOMPARE(run.reason(), reason);
    // The stop is still the next action, so the late abort has neither dropped it nor started it
    // over.
    QCOMPARE(run.next(t).request, Request::StopRamp);
}

void TestCycleRun::progress_follows_the_legs()
{
    FakeSupply supply;
    Run run(small_plan(), WIDE);
    double last = 0.0;
    int leg = 0;
    for (qint64 t = 0; !run.finished() && t < 60000; t += STEP_MS) {
        supply.advance(STEP_MS);
        const Action action = run.next(t);
        if (action.request != Request::None)
            supply.serve(run, action, t);
        const Progress p = run.progress();
        QCOMPARE(p.legs, 5);
        QCOMPARE(p.cycles, 2);
        // Progress must not run backwards; the tiny allowance is for rounding.
        QVERIFY2(p.fraction >= last - 1e-9, qPrintable(QStringLiteral("%1 after %2").arg(p.fraction).arg(last)));
        QVERIFY(p.leg >= leg);
        // Before the first leg the number is 0, and once an ending has been decided the step text
        // need not name a leg.
        if (p.leg > 0 && run.ending() == Ending::Running) {
            // Two legs make a cycle: legs 1 and 2 give 1, legs 3 and 4 give 2 by integer division,
            // and leg 5, to the set-point, gives 0.
            QCOMPARE(p.cycle, p.leg == 5 ? 0 : (p.leg + 1) / 2);
            QVERIFY(run.step_text().contains(QStringLiteral("leg %1 of 5").arg(p.leg)));
        }
        last = p.fraction;
        leg = p.leg;
    }
    QCOMPARE(leg, 5);
    QCOMPARE(last, 1.0);
}

// The report may claim a stop or a restore only if the supply acknowledged it. The last column is
// a text that would claim too much and must not appear.
void TestCycleRun::confirmed_only_when_acknowledged_data()
{
    QTest::addColumn<int>("upset");
    QTest::addColumn<qint64>("at_ms");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("restored");
    QTest::addColumn<QStringList>("report");
    QTest::addColumn<QString>("never");

    // The run's second leg goes down from 2 A (held from 100 to 300 ms) to -2 A.
    QTest::newRow("abort, then the supply answers nothing")
        << int(Upset::Silent) << qint64(400) << false << false
        << QStringList{"aborted by the test",
               "the stop of the ramp is not confirmed: the supply did not acknowledge it",
               "where the current stands is unknown (the last readback, ",
               "the restore of the slew rate 10.0 A/s in force before is not confirmed"}
        << "was restored";
    // The last reading was good, 2.000 A in the hold, but it is older than the silence, so the
    // report has to give its age instead of calling it the present current.
    QTest::newRow("silent while holding: the readback is not the present one")
        << int(Upset::Silent) << qint64(250) << false << false
        << QStringList{"the stop of the ramp is not confirmed",
               "where the current stands is unknown (the last readback, 0.1 s before the end, was 2.000 A)"}
        << "the current stands at";
    // The stop is acknowledged here, and just the restore is left out: writing 10.0 would undo
    // what the other client has set.
    QTest::newRow("another client changed the slew rate")
        << int(Upset::OtherClient) << qint64(400) << true << false
        << QStringList{"the ramp was stopped at",
               "the slew rate was not restored: another client changed it to 7.0 A/s during the run (this run had "
               "set 20.0 A/s, 10.0 A/s was in force before)"}
        << "was restored";
}

void TestCycleRun::confirmed_only_when_acknowledged()
{
    QFETCH(int, upset);
    QFETCH(qint64, at_ms);
    QFETCH(bool, stopped);
    QFETCH(bool, restored);
    QFETCH(QStringList, report);
    QFETCH(QString, never);

    FakeSupply supply;
    Run run(small_plan(), WIDE);
    qint64 t = 0;
    bool upset_done = false;
    // Written out because the upset and the abort have to come in the same step, while
    // run_to_end() does one of them.
    for (; !run.finished() && t < 600000; t += STEP_MS) {
        supply.advance(STEP_MS);
        if (!upset_done && t >= at_ms) {
            upset_done = true;
            if (Upset(upset) == Upset::Silent)
                supply.silent = true;
            else
                supply.slew = 7.0;
            run.abort(QStringLiteral("aborted by the test"));
        }
        const Action action = run.next(t);
        if (action.request != Request::None)
            supply.serve(run, action, t);
    }
    QVERIFY(run.finished());
    QCOMPARE(run.ending(), Ending::Aborted);
    QVERIFY(supply.lines.contains(supply::STOP_RAMP));
    QCOMPARE(run.ramp_stopped(), stopped);
    QCOMPARE(run.slew_restored(), restored);
    for (const QString &part : report)
        QVERIFY2(run.report().contains(part), qPrintable(run.report()));
    QVERIFY2(!run.report().contains(never), qPrintable(run.report()));
    // The rate is read again before the restore; another client's rate is left as it was found.
    const QList<QByteArray> commands = supply.commands();
    const int stop = commands.indexOf(supply::STOP_RAMP);
    // Taking a list of one element instead of indexing gives an empty list, and so a plain
    // failure, if nothing follows the stop.
    QCOMPARE(commands.mid(stop + 1, 1), QList<QByteArray>{supply::READ_SLEW_RATE});
    if (Upset(upset) == Upset::OtherClient) {
        // Here the read is the last command, with no write after it.
        QCOMPARE(commands.mid(stop + 1), QList<QByteArray>{supply::READ_SLEW_RATE});
        QCOMPARE(supply.slew, 7.0);
        QCOMPARE(run.slew_found_changed(), std::optional<double>(7.0));
    }
}

// Rates are written as whole numbers from 1 to 100 A/s, so what counts is the rate found after
// rounding. If it falls outside that range, the run must not start, as it could not put the rate
// back.
void TestCycleRun::start_rate_that_cannot_be_restored_data()
{
    QTest::addColumn<double>("found");
    QTest::addColumn<QString>("restore"); // the restore sent at the end; empty: the run is refused
    QTest::addColumn<QString>("shown");

    QTest::newRow("zero") << 0.0 << ""
                          << "reads 0.0 A/s";
    QTest::newRow("tiny") << 1e-300 << ""
                          << "reads 0.0 A/s";
    // Shown with one decimal it reads 0.5, but it rounds down to 0. The row with exactly 0.5
    // rounds up to 1 and is accepted.
    QTest::newRow("rounds to zero") << 0.49 << ""
                                    << "reads 0.5 A/s";
    QTest::newRow("negative") << -1.0 << ""
                              << "reads -1.0 A/s";
    // Far beyond what an int can hold, so the range has to be checked before a conversion to int,
    // which would be undefined for this value.
    QTest::newRow("huge") << 1e308 << ""
                          << "reads 1e+308 A/s";
    // Rounds to 101, just above the range, while 100.4 in the last row rounds to 100 and passes.
    QTest::newRow("above the range once rounded") << 100.5 << ""
                                                  << "reads 100.5 A/s";
    QTest::newRow("rounds to one") << 0.5 << "MWSR:1.0"
                                   << "";
    QTest::newRow("rounds to a whole number") << 7.4 << "MWSR:7.0"
                                              << "";
    QTest::newRow("the highest") << 100.4 << "MWSR:100.0"
                                 << "";
}

void TestCycleRun::start_rate_that_cannot_be_restored()
{
    QFETCH(double, found);
    QFETCH(QString, restore);
    QFETCH(QString, shown);

    FakeSupply supply;
    // Given for the first read alone. The read before the restore returns the 20 A/s the run has
    // set, so the run finds its own rate and goes on to restore the rounded one.
    supply.slew_reply = found;
    Run run(small_plan(), WIDE);
    run_to_end(run, supply);
    if (restore.isEmpty()) {
        QCOMPARE(run.ending(), Ending::Invalid);
        QVERIFY2(run.report().contains(shown), qPrintable(run.report()));
        QVERIFY2(run.report().contains(QLatin1String("not 1 to 100 A/s, so it could not be restored; no ramp had "
                                                     "been sent")),
            qPrintable(run.report()));
        // Nothing but the read went out.
        QCOMPARE(supply.lines, QList<QByteArray>{supply::READ_SLEW_RATE});
        return;
    }
    QCOMPARE(run.ending(), Ending::Reached);
    QCOMPARE(supply.commands().last(), restore.toLatin1() + "\r\n");
}

// The rows lie close on both sides of the limit. The one at 0.075 A would pass if arrival were
// judged by twice the tolerance, 0.1 A.
void TestCycleRun::arrival_takes_the_tolerance_data()
{
    QTest::addColumn<double>("shortfall");
    QTest::addColumn<Ending>("ending");

    // The plan's tolerance is 0.05 A.
    QTest::newRow("within") << 0.049 << Ending::Reached;
    QTest::newRow("just outside") << 0.051 << Ending::TimedOut;
    QTest::newRow("well within twice the tolerance") << 0.075 << Ending::TimedOut;
}

void TestCycleRun::arrival_takes_the_tolerance()
{
    QFETCH(double, shortfall);
    QFETCH(Ending, ending);
    FakeSupply supply;
    // The current stops this far from the target of every leg, so in the failing rows the first
    // leg already times out.
    supply.shortfall = shortfall;
    Run run(small_plan(), WIDE);
    run_to_end(run, supply);
    QCOMPARE(run.ending(), ending);
    if (ending == Ending::TimedOut)
        QVERIFY2(run.report().contains(QLatin1String("leg 1 of 5 did not reach 2.0000 A")), qPrintable(run.report()));
}

void TestCycleRun::timed_out_leg_reads_the_cause_data()
{
    QTest::addColumn<quint32>("faults");
    QTest::addColumn<bool>("on");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<QString>("reason");

    QTest::newRow("nothing to tell") << quint32(0) << true << Ending::TimedOut << "did not reach 2.0000 A";
    QTest::newRow("a fault") << quint32(STATUS_MAGNET_FAULT) << true << Ending::Fault
                             << "the supply reports: Magnet Fault";
    QTest::newRow("the output off") << quint32(0) << false << Ending::OutputOff << "the output went off";
}

void TestCycleRun::timed_out_leg_reads_the_cause()
{
    QFETCH(quint32, faults);
    QFETCH(bool, on);
    QFETCH(Ending, ending);
    QFETCH(QString, reason);

    // The current stays put from the start; no routine status read comes
    // during the leg, so only the read after the time-out can tell the cause.
    FakeSupply supply;
    supply.frozen = true;
    Run run(small_plan(), WIDE);
    // A status read once an hour does not fall due within a leg that is given up after 5.15 s.
    run.set_read_intervals(DEFAULT_CURRENT_READ_MS, qint64(3600) * 1000);
    qint64 t = 0;
    for (; !run.finished() && t < 60000; t += STEP_MS) {
        // One second in lies within the first leg, after the opening status read has found nothing
        // wrong.
        if (t == 1000) {
            supply.faults = faults;
            supply.on = on;
        }
        const Action action = run.next(t);
        if (action.request != Request::None)
            supply.serve(run, action, t);
    }
    // The loop goes on until the run is finished, because the cause is found after the time-out
    // and replaces TimedOut as the ending.
    QCOMPARE(run.ending(), ending);
    QVERIFY2(run.reason().contains(reason), qPrintable(run.reason()));
    const QList<QByteArray> lines = supply.lines;
    // The status read is the last line of the run, after the stop and the restore. The count of
    // two is the opening read and this one.
    QCOMPARE(lines.last(), supply::READ_STATUS);
    QCOMPARE(lines.count(supply::READ_STATUS), 2);
}

// Compares how late an arrival is noticed with and without the extra reads near the end of a leg,
// and checks that these do not turn into constant polling.
void TestCycleRun::arrival_reads_follow_the_leg_data()
{
    QTest::addColumn<bool>("arrival_reads");
    QTest::addColumn<int>("slew");
    QTest::addColumn<qint64>("late_ms"); // the most a leg may count as arrived after the current got there
    QTest::addColumn<int>("most_reads"); // of the current, all legs; 0: not counted

    QTest::newRow("off, fast legs") << false << 100 << qint64(DEFAULT_CURRENT_READ_MS) << 0;
    QTest::newRow("on, fast legs") << true << 100 << qint64(2) << 0;
    // 15.5 A at 5 A/s: 3.1 s, at most 31 reads 100 ms apart, plus those near each of the 5 ends.
    QTest::newRow("on, slow legs") << true << 5 << qint64(2) << 31 + 5 * 30;
}

void TestCycleRun::arrival_reads_follow_the_leg()
{
    QFETCH(bool, arrival_reads);
    QFETCH(int, slew);
    QFETCH(qint64, late_ms);
    QFETCH(int, most_reads);

    // Time in 1 ms steps; a leg's ramp goes out once the hold before it has
    // ended, which the run sees only at a readback of the arrival.
    Plan plan = small_plan();
    plan.slew_a_per_s = slew;
    // Without holds the next ramp goes out as soon as an arrival has been read, so the time
    // between the two shows how late that read was.
    plan.hold_upper_s = 0.0;
    plan.hold_lower_s = 0.0;
    FakeSupply supply;
    Run run(plan, WIDE);
    run.set_arrival_reads(arrival_reads);
    QList<qint64> ramps;
    QList<qint64> arrivals; // when the current got near each target
    int reads = 0;
    qint64 t = 0;
    // Steps of 1 ms instead of STEP_MS, since the lateness allowed with arrival reads is just 2
    // ms.
    for (; !run.finished() && t < 600000; ++t) {
        const double before = supply.current;
        supply.advance(1);
        // Arrived: within the tolerance of the target.
        const double near = plan.tolerance_a + 1e-9;
        // Notes the step in which the current enters the tolerance band, once for each ramp: it
        // must have been outside in the step before, and no more arrivals are taken than ramps
        // have been sent.
        if (!ramps.isEmpty() && arrivals.size() < ramps.size() && std::fabs(supply.current - supply.target) <= near
            && std::fabs(before - supply.target) > near)
            arrivals << t;
        const Action action = run.next(t);
        if (action.request == Request::RampTo)
            ramps << t;
        if (action.request == Request::ReadCurrent)
            ++reads;
        // If the run has nothing to ask, it has to name a later time to be woken; a driver that
        // waits until then would otherwise spin without getting on.
        QVERIFY(action.request != Request::None || run.wake_ms(t) > t);
        if (action.request != Request::None)
            supply.serve(run, action, t);
    }
    QCOMPARE(run.ending(), Ending::Reached);
    QCOMPARE(ramps.size(), 5);
    QCOMPARE(arrivals.size(), 5);
    qint64 latest = 0;
    // An arrival is compared with the ramp that follows it, so the last leg, with none after it,
    // is not measured.
    for (int i = 0; i + 1 < ramps.size(); ++i)
        latest = std::max(latest, ramps.at(i + 1) - arrivals.at(i));
    QVERIFY2(latest <= late_ms, qPrintable(QStringLiteral("a leg counted as arrived %1 ms late").arg(latest)));
    // Not a read per millisecond all along the way: only near each leg's end.
    if (most_reads > 0)
        QVERIFY2(reads <= most_reads, qPrintable(QStringLiteral("%1 reads").arg(reads)));
    // Shows that the measurement can tell the two modes apart: without arrival reads some leg has
    // to be noticed more than half a read interval late.
    if (!arrival_reads)
        QVERIFY2(latest > late_ms / 2, qPrintable(QString::number(latest)));
}

// The run is plain logic fed with numbers, so no application object or event loop is needed.
QTEST_APPLESS_MAIN(TestCycleRun)
#include "tst_cycle_run.moc"
