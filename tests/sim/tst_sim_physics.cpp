#include <QtTest>

#include "sim_control.h"
#include "sim_host.h"
#include "sim_magnet.h"
#include "sim_test_util.h"

// The output stage and its magnet load, observed through the supply's own
// commands and through the model's state (whose clock is the model's own, so
// rates are measured without relying on the test's timing).
class TestSimPhysics : public QObject, private simtest::TcpSession
{
    Q_OBJECT

private slots:
    void cleanup() { close(); }
    void ramp_runs_at_the_slew_rate_data();
    void ramp_runs_at_the_slew_rate();
    void ramp_stop_holds_the_current();
    void immediate_setpoint_within_compliance_data();
    void immediate_setpoint_within_compliance();
    void output_off_brings_the_current_to_zero_data();
    void output_off_brings_the_current_to_zero();
    void over_current_trips_until_reset_data();
    void over_current_trips_until_reset();
    void limit_cells_trip_data();
    void limit_cells_trip();
    void temperatures_follow_the_losses();
    void dc_link_sags_under_load();
    void field_depends_on_the_side_of_approach_data();
    void field_depends_on_the_side_of_approach();
    void field_is_reported_by_the_control_interface();

private:
    // The magnet's field once the current has ramped through these set-points in turn.
    double field_after(const QList<double> &setpoints, double hysteresis_a);
    double measured_current()
    {
        bool ok = false;
        const double v = simtest::value_of(ask("MRI"), &ok);
        return ok ? v : qQNaN();
    }
    quint32 status()
    {
        bool ok = false;
        const quint32 v = simtest::field1(ask("MST")).toUInt(&ok, 16);
        return ok ? v : 0xFFFFFFFF;
    }
};

static const char *const ADDRESS = "127.0.50.2";

// The ramps last 10/5 = 2 s, 4/2 = 2 s and 18/20 = 0.9 s, each well over the 150 ms between the
// two samples.
void TestSimPhysics::ramp_runs_at_the_slew_rate_data()
{
    QTest::addColumn<double>("slew");
    QTest::addColumn<double>("target");
    QTest::newRow("5 A/s up to 10 A") << 5.0 << 10.0;
    QTest::newRow("2 A/s down to -4 A") << 2.0 << -4.0;
    QTest::newRow("20 A/s up to 18 A") << 20.0 << 18.0;
}

void TestSimPhysics::ramp_runs_at_the_slew_rate()
{
    QFETCH(double, slew);
    QFETCH(double, target);
    sim::Options o = simtest::options_at(ADDRESS);
    // With this load the steepest row needs at most 18 A * 0.5 ohm + 20 A/s * 0.2 H = 13 V. A load
    // that needs more than the voltage limit could not follow the slew rate.
    o.load_r_ohm = 0.5;
    o.load_l_henry = 0.2;
    QVERIFY(open(o));
    QCOMPARE(ask("MWSR:" + QByteArray::number(slew, 'f', 1)), QByteArray("#MWSR:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    QCOMPARE(ask("MRM:" + QByteArray::number(target, 'f', 10)), QByteArray("#MRM:ACK\r\n"));

    // The ramp takes |target| / slew (at least 0.9 s here): the first readings
    // are on the way, not at the end.
    const double first = measured_current();
    // In the fastest row 90 % of the target is 16.2 A, reached 0.81 s after the start, so the
    // reading has that long to arrive.
    QVERIFY2(qAbs(first) < qAbs(target) * 0.9, QByteArray::number(first).constData());
    QVERIFY(host_->state().ramp_mode);

    // The rate, on the model's own clock, over two samples taken while ramping.
    const sim::State a = host_->state();
    // qWait keeps the event loop running while it waits, which a plain sleep would not. At 20 A/s
    // the current moves about 3 A in this time.
    QTest::qWait(150);
    const sim::State b = host_->state();
    QVERIFY(b.model_time_s > a.model_time_s);
    // A second sample taken after the arrival would include time at constant current and make the
    // rate come out too low.
    QVERIFY2(qAbs(b.current_a) < qAbs(target), "the ramp ended before the second sample");
    const double rate = (b.current_a - a.current_a) / (b.model_time_s - a.model_time_s);
    // The slew rate has no sign, so the magnitude is compared here and the direction on the next
    // line. The tolerance is relative: 5e-6 A/s for the 5 A/s row.
    QVERIFY2(qAbs(qAbs(rate) - slew) < slew * 1e-6, QByteArray::number(rate).constData());
    QVERIFY(rate * target > 0);
    // V = R*I + L*dI/dt while it ramps.
    const double expected_v = o.load_r_ohm * b.current_a + o.load_l_henry * (target > 0 ? slew : -slew);
    QVERIFY2(qAbs(b.voltage_v - expected_v) < 1e-6, QByteArray::number(b.voltage_v).constData());

    // And it arrives, then stays.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(measured_current() - target) < 1e-4, simtest::TIMEOUT_MS);
    const sim::State end = host_->state();
    // QCOMPARE on doubles is a fuzzy comparison with a tiny relative tolerance, still far stricter
    // than the 1e-4 A of the wait above.
    QCOMPARE(end.current_a, target);
    QVERIFY(qAbs(end.voltage_v - o.load_r_ohm * target) < 1e-6);
    QCOMPARE(status(), quint32(sim::STATUS_OUTPUT_ON));
}

// At 4 A/s the ramp to 15 A would take 3.75 s. It is stopped soon after 0.5 A, so a current that
// stays put can only come from the stop and not from arrival at the target.
void TestSimPhysics::ramp_stop_holds_the_current()
{
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(open(o));
    QCOMPARE(ask("MWSR:4.0"), QByteArray("#MWSR:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    QCOMPARE(ask("MRM:15.0000000000"), QByteArray("#MRM:ACK\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(host_->state().current_a > 0.5, simtest::TIMEOUT_MS);
    QCOMPARE(ask("MRM:STOP"), QByteArray("#MRM:STOP:ACK\r\n"));
    const sim::State held = host_->state();
    QVERIFY(held.current_a < 15.0);
    // The stop makes the ramp's present position the new set-point, so the old target of 15 A no
    // longer pulls the current.
    QCOMPARE(held.setpoint_a, held.ramp_position_a);
    // A ramp that was still running would add 0.8 A in this time.
    QTest::qWait(200);
    const sim::State later = host_->state();
    QCOMPARE(later.current_a, held.setpoint_a);
    QCOMPARE(later.setpoint_a, held.setpoint_a);
    // A new ramp starts from where the stop left it.
    QCOMPARE(ask("MRM:0"), QByteArray("#MRM:ACK\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(host_->state().current_a < held.current_a, simtest::TIMEOUT_MS);
    // A current that jumped straight to zero would also pass the wait above. Being still positive
    // shows that it is on its way down.
    QVERIFY(host_->state().current_a > 0.0);
}

// The expected end is the set-point, limited in magnitude to v_limit / r. In the last two rows
// that limit is lower: 10 V / 1 ohm = 10 A instead of 15 A, and 10 V / 2 ohm = 5 A instead of 9 A.
void TestSimPhysics::immediate_setpoint_within_compliance_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("l");
    QTest::addColumn<double>("v_limit");
    QTest::addColumn<double>("setpoint");
    QTest::addColumn<double>("settles_at");
    QTest::newRow("within compliance") << 0.5 << 0.1 << 15.0 << 8.0 << 8.0;
    QTest::newRow("negative") << 0.5 << 0.1 << 15.0 << -12.0 << -12.0;
    QTest::newRow("no inductance") << 0.5 << 0.0 << 15.0 << 6.0 << 6.0;
    QTest::newRow("compliance-limited") << 1.0 << 0.05 << 10.0 << 15.0 << 10.0;
    QTest::newRow("compliance-limited, no inductance") << 2.0 << 0.0 << 10.0 << 9.0 << 5.0;
}

void TestSimPhysics::immediate_setpoint_within_compliance()
{
    QFETCH(double, r);
    QFETCH(double, l);
    QFETCH(double, v_limit);
    QFETCH(double, setpoint);
    QFETCH(double, settles_at);
    sim::Options o = simtest::options_at(ADDRESS);
    o.load_r_ohm = r;
    o.load_l_henry = l;
    o.voltage_limit_v = v_limit;
    QVERIFY(open(o));
    // The set-point is given while the output is still off, so MON makes the supply go for the
    // full step at once.
    QCOMPARE(ask("MWI:" + QByteArray::number(setpoint, 'f', 10)), QByteArray("#MWI:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    // Collects the highest voltage seen during the wait. The lambda runs again on each poll, so
    // the limit is checked on samples of the transient as well as on the settled value.
    double peak_v = 0.0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const sim::State s = host_->state();
            peak_v = qMax(peak_v, qAbs(s.voltage_v));
            return qAbs(s.current_a - settles_at) < 1e-4;
        }(),
        simtest::TIMEOUT_MS);
    // The margin of 1e-9 V only allows for rounding when the output sits exactly at its limit.
    QVERIFY2(peak_v <= v_limit + 1e-9, QByteArray::number(peak_v).constData());
    QVERIFY(qAbs(measured_current() - settles_at) < 1e-3);
    QVERIFY(!host_->state().ramp_mode);
}

// The last row does not wait for its set-point: 18 A at 6 A/s would take 3 s, and the output is
// switched off soon after 0.3 A.
void TestSimPhysics::output_off_brings_the_current_to_zero_data()
{
    QTest::addColumn<QByteArray>("setpoint_command");
    QTest::addColumn<bool>("wait_for_setpoint");
    QTest::newRow("from a steady 5 A") << QByteArray("MWI:5.0000000000") << true;
    QTest::newRow("from a steady -3 A") << QByteArray("MWI:-3.0000000000") << true;
    QTest::newRow("in the middle of a ramp") << QByteArray("MRM:18.0000000000") << false;
}

void TestSimPhysics::output_off_brings_the_current_to_zero()
{
    QFETCH(QByteArray, setpoint_command);
    QFETCH(bool, wait_for_setpoint);
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(open(o));
    QCOMPARE(ask("MWSR:6.0"), QByteArray("#MWSR:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    // The reply starts differently for MWI and MRM, so only the acknowledgement is looked for. A
    // refusal cannot match, because NAK does not contain ACK.
    QVERIFY(ask(setpoint_command).contains("ACK"));
    // Both command prefixes, "MWI:" and "MRM:", are four characters long, so the rest is the
    // number.
    const double setpoint = setpoint_command.mid(4).toDouble();
    if (wait_for_setpoint)
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(measured_current() - setpoint) < 1e-4, simtest::TIMEOUT_MS);
    else
        QTRY_VERIFY_WITH_TIMEOUT(measured_current() > 0.3, simtest::TIMEOUT_MS);
    // Without a current flowing first, the check for zero after MOFF would prove nothing.
    QVERIFY(measured_current() != 0.0);
    QCOMPARE(ask("MOFF"), QByteArray("#MOFF:ACK\r\n"));
    // The first argument is evaluated again on each poll, so a new MRI goes out each time until
    // the current has died away.
    QTRY_COMPARE_WITH_TIMEOUT(ask("MRI"), QByteArray("#MRI:0.0000\r\n"), simtest::TIMEOUT_MS);
    QCOMPARE(host_->state().current_a, 0.0);
    QCOMPARE(status(), quint32(0));
    QCOMPARE(ask("MRV"), QByteArray("#MRV:0.000V\r\n"));
    // Switching on again goes back to the set-point.
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    // For the interrupted ramp this is the ramp's target of 18 A, not the current that flowed when
    // MOFF came.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(measured_current() - setpoint) < 1e-4, simtest::TIMEOUT_MS);
}

// The trip looks at the magnitude, so -4 A exceeds a level of 2.5. In the last row the cell holds
// text that is no number, and 15 A must then flow without a trip.
void TestSimPhysics::over_current_trips_until_reset_data()
{
    QTest::addColumn<QByteArray>("trip_level");
    QTest::addColumn<QByteArray>("setpoint_command");
    QTest::addColumn<bool>("trips");
    QTest::newRow("immediate set-point above the trip level")
        << QByteArray("3.0") << QByteArray("MWI:5.0000000000") << true;
    QTest::newRow("ramp through the trip level") << QByteArray("3.0") << QByteArray("MRM:5.0000000000") << true;
    QTest::newRow("negative current") << QByteArray("2.5") << QByteArray("MWI:-4.0000000000") << true;
    QTest::newRow("below the trip level") << QByteArray("6.0") << QByteArray("MWI:5.0000000000") << false;
    QTest::newRow("trip cell not a number keeps the factory level")
        << QByteArray("abc") << QByteArray("MWI:15.0000000000") << false;
}

void TestSimPhysics::over_current_trips_until_reset()
{
    QFETCH(QByteArray, trip_level);
    QFETCH(QByteArray, setpoint_command);
    QFETCH(bool, trips);
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(open(o));
    QCOMPARE(ask("PASSWORD:orvex"), QByteArray("#PASSWORD:ACK\r\n"));
    // Cell 4 holds the trip level as text. The write is acknowledged for "abc" too, so an unusable
    // value shows its effect only when the level is applied.
    QCOMPARE(ask("MWG:4:" + trip_level), QByteArray("#MWG:4:ACK\r\n"));
    QCOMPARE(ask("MWSR:20.0"), QByteArray("#MWSR:ACK\r\n"));
    // Sent before MON, so the ramp row also gives its target while the output is still off. At 20
    // A/s that ramp passes 3 A after 0.15 s.
    QVERIFY(ask(setpoint_command).contains("ACK"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    const double setpoint = setpoint_command.mid(4).toDouble();

    if (!trips) {
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(measured_current() - setpoint) < 1e-4, simtest::TIMEOUT_MS);
        QCOMPARE(status(), quint32(sim::STATUS_OUTPUT_ON));
        return;
    }
    // The whole status word is compared: over-current alone means that the output-on bit has been
    // cleared as well.
    QTRY_COMPARE_WITH_TIMEOUT(status(), quint32(sim::STATUS_OVER_CURRENT), simtest::TIMEOUT_MS);
    // The wait for zero also removes the cause of the trip before MRESET is sent further down.
    QTRY_COMPARE_WITH_TIMEOUT(ask("MRI"), QByteArray("#MRI:0.0000\r\n"), simtest::TIMEOUT_MS);
    // Held off: switching on is refused until the reset.
    QCOMPARE(ask("MON"), QByteArray("#MON:NAK:FAULT\r\n"));
    QCOMPARE(status(), quint32(sim::STATUS_OVER_CURRENT));
    QCOMPARE(ask("MRESET"), QByteArray("#MRESET:ACK\r\n"));
    QCOMPARE(status(), quint32(0));
    // After the reset the output can go on again, here to a current below the level.
    QCOMPARE(ask("MWI:1.0000000000"), QByteArray("#MWI:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(measured_current() - 1.0) < 1e-4, simtest::TIMEOUT_MS);
    QCOMPARE(status(), quint32(sim::STATUS_OUTPUT_ON));
}

// Temperature and DC link limits come from the parameter cells: a limit set
// below the present value trips at once, and the reset holds while the cause remains.
void TestSimPhysics::limit_cells_trip_data()
{
    QTest::addColumn<int>("cell");
    QTest::addColumn<QByteArray>("tripping_value");
    QTest::addColumn<QByteArray>("normal_value");
    QTest::addColumn<quint32>("bit");
    // Temperature limits are upper bounds. 20.0 and 24.5 trip because the parts are already warmer
    // than that, without any heating by the current.
    QTest::newRow("MOSFET temperature") << 20 << QByteArray("20.0") << QByteArray("85.0")
                                        << quint32(sim::STATUS_MOSFET_OVERTEMP);
    QTest::newRow("shunt temperature") << 21 << QByteArray("24.5") << QByteArray("70.0")
                                       << quint32(sim::STATUS_SHUNT_OVERTEMP);
    // This limit is a lower bound and works the other way round: 50.0 trips because the link
    // voltage is below it, and 38.4 lets the output run.
    QTest::newRow("DC link undervoltage")
        << 23 << QByteArray("50.0") << QByteArray("38.4") << quint32(sim::STATUS_DC_LINK_FAULT);
}

// Runs one limit through its whole cycle: output on, limit moved past the present value, trip, a
// reset that does not help, limit put back, a reset that does, output on again.
void TestSimPhysics::limit_cells_trip()
{
    QFETCH(int, cell);
    QFETCH(QByteArray, tripping_value);
    QFETCH(QByteArray, normal_value);
    QFETCH(quint32, bit);
    sim::Options o = simtest::options_at(ADDRESS);
    QVERIFY(open(o));
    const QByteArray write = "MWG:" + QByteArray::number(cell) + ":";
    const QByteArray ack = "#MWG:" + QByteArray::number(cell) + ":ACK\r\n";
    QCOMPARE(ask("PASSWORD:orvex"), QByteArray("#PASSWORD:ACK\r\n"));
    QCOMPARE(ask("MWI:2"), QByteArray("#MWI:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    QCOMPARE(status(), quint32(sim::STATUS_OUTPUT_ON));
    QCOMPARE(ask(write + tripping_value), ack);
    QTRY_COMPARE_WITH_TIMEOUT(status(), bit, simtest::TIMEOUT_MS);
    QCOMPARE(ask("MON"), QByteArray("#MON:NAK:FAULT\r\n"));
    QCOMPARE(ask("MRESET"), QByteArray("#MRESET:ACK\r\n"));
    // The reset is acknowledged even though the cause remains, so ACK alone does not mean that the
    // fault is gone. The status has to be read.
    QCOMPARE(status(), bit);
    // The limit goes back to normal before the second MRESET. In the opposite order the reset
    // would meet the same cause again.
    QCOMPARE(ask(write + normal_value), ack);
    QCOMPARE(ask("MRESET"), QByteArray("#MRESET:ACK\r\n"));
    QCOMPARE(status(), quint32(0));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    QCOMPARE(status(), quint32(sim::STATUS_OUTPUT_ON));
}

// With an ambient of 30 °C both sensors start at exactly that value, so a rise can be put down to
// the losses at 20 A.
void TestSimPhysics::temperatures_follow_the_losses()
{
    sim::Options o = simtest::options_at(ADDRESS);
    o.ambient_c = 30.0;
    QVERIFY(open(o));
    QCOMPARE(ask("MRT"), QByteArray("#MRT:30.0\r\n"));
    QCOMPARE(ask("MRTS"), QByteArray("#MRTS:30.0\r\n"));
    QCOMPARE(ask("MWI:20"), QByteArray("#MWI:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    // Heating: both readings climb above the ambient.
    QTRY_VERIFY_WITH_TIMEOUT(simtest::value_of(ask("MRT")) >= 30.3, simtest::TIMEOUT_MS);
    // Replies carry one decimal, so 30.2 is two display steps above the ambient. The MOSFET
    // reading has to climb three.
    QTRY_VERIFY_WITH_TIMEOUT(simtest::value_of(ask("MRTS")) >= 30.2, simtest::TIMEOUT_MS);
    const sim::State hot = host_->state();
    QVERIFY(hot.temp_mosfet_c > 30.0 && hot.temp_shunt_c > 30.0);
    // Cooling once the output is off.
    QCOMPARE(ask("MOFF"), QByteArray("#MOFF:ACK\r\n"));
    // While the current dies away it still produces losses, so the reference for cooling is taken
    // only once it is zero.
    QTRY_VERIFY_WITH_TIMEOUT(host_->state().current_a == 0.0, simtest::TIMEOUT_MS);
    const sim::State a = host_->state();
    QTRY_VERIFY_WITH_TIMEOUT(host_->state().temp_mosfet_c < a.temp_mosfet_c, simtest::TIMEOUT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(host_->state().temp_shunt_c < a.temp_shunt_c, simtest::TIMEOUT_MS);
    // Cooling is gradual: the temperature falls but has not dropped straight back to the ambient.
    QVERIFY(host_->state().temp_mosfet_c > 30.0);
}

// Without load the link shows its configured 52 V. At 10 A it must be lower, but by less than 2 V.
void TestSimPhysics::dc_link_sags_under_load()
{
    sim::Options o = simtest::options_at(ADDRESS);
    o.dc_link_v = 52.0;
    QVERIFY(open(o));
    QCOMPARE(ask("MRP"), QByteArray("#MRP:52.00\r\n"));
    QCOMPARE(ask("MWI:10"), QByteArray("#MWI:ACK\r\n"));
    QCOMPARE(ask("MON"), QByteArray("#MON:ACK\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(measured_current() - 10.0) < 1e-4, simtest::TIMEOUT_MS);
    const double loaded = simtest::value_of(ask("MRP"));
    QVERIFY2(loaded < 52.0 && loaded > 50.0, QByteArray::number(loaded).constData());
}

// Starts a new supply for each call, so the result depends only on the set-points given and not on
// an earlier history. Failures come back as NaN because the QVERIFY macros return without a value
// and cannot be used in a function returning double. The longest single step in the rows, from -8
// A to 4 A, takes 12/50 = 0.24 s.
double TestSimPhysics::field_after(const QList<double> &setpoints, double hysteresis_a)
{
    sim::Options o = simtest::options_at(ADDRESS);
    o.hysteresis_a = hysteresis_a;
    // The order matters: if open fails there is no socket, and the short-circuit keeps ask from
    // being reached.
    if (!open(o) || ask("MWSR:50.0") != "#MWSR:ACK\r\n" || ask("MON") != "#MON:ACK\r\n")
        return qQNaN();
    for (const double setpoint : setpoints) {
        if (ask("MRM:" + QByteArray::number(setpoint, 'f', 10)) != "#MRM:ACK\r\n")
            return qQNaN();
        QElapsedTimer clock;
        clock.start();
        // Compares for exact equality, so the model must land on the set-point itself. The
        // set-points used, such as 0.5 and -5.0, survive the trip through decimal text unchanged.
        while (host_->state().current_a != setpoint) {
            if (clock.elapsed() > simtest::TIMEOUT_MS)
                return qQNaN();
            QTest::qWait(5);
        }
    }
    return host_->state().field_t;
}

// Both histories of a row end at 1 A, and the set-point before the last decides the side: after -5
// A the end is reached from below, after 6 A from above.
void TestSimPhysics::field_depends_on_the_side_of_approach_data()
{
    QTest::addColumn<QList<double>>("first");
    QTest::addColumn<QList<double>>("second");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<bool>("same");

    QTest::newRow("from below twice, after different excursions")
        << QList<double>{5.0, -5.0, 1.0} << QList<double>{8.0, -3.0, 1.0} << 1.0 << true;
    QTest::newRow("from above twice, after different excursions")
        << QList<double>{-4.0, 6.0, 1.0} << QList<double>{-8.0, 4.0, 1.0} << 1.0 << true;
    QTest::newRow("from below and from above")
        << QList<double>{5.0, -5.0, 1.0} << QList<double>{-5.0, 5.0, 1.0} << 1.0 << false;
    // The second history also ends with a rise, but only by 0.5 A, half the hysteresis of 1 A.
    // That is too little to bring the field to the value for an approach from below.
    QTest::newRow("from below, once after too small a dip")
        << QList<double>{5.0, -5.0, 1.0} << QList<double>{5.0, 0.5, 1.0} << 1.0 << false;
    QTest::newRow("no hysteresis: the side does not count")
        << QList<double>{5.0, -5.0, 1.0} << QList<double>{-5.0, 5.0, 1.0} << 0.0 << true;
}

// Compares the fields that two histories leave at the same current. With a hysteresis of 1 A,
// different sides must differ by more than 0.2 times the field per ampere. With none, the closing
// bound shrinks to zero, so the first field must equal the current's share exactly.
void TestSimPhysics::field_depends_on_the_side_of_approach()
{
    QFETCH(QList<double>, first);
    QFETCH(QList<double>, second);
    QFETCH(double, hysteresis);
    QFETCH(bool, same);
    const double a = field_after(first, hysteresis);
    const double b = field_after(second, hysteresis);
    // Checked first, so that a failed session is not reported as a wrong field.
    QVERIFY(!qIsNaN(a) && !qIsNaN(b));
    const QByteArray shown = QByteArray::number(a, 'f', 9) + " T and " + QByteArray::number(b, 'f', 9) + " T";
    // Different sides are apart by a good share of the field per ampere.
    if (same)
        QVERIFY2(qAbs(a - b) < 1e-9, shown.constData());
    else
        QVERIFY2(qAbs(a - b) > 0.2 * sim::MagnetIron::FIELD_T_PER_A * hysteresis, shown.constData());
    // Whatever the history, the field stays near the current's own share.
    QVERIFY2(qAbs(a - sim::MagnetIron::FIELD_T_PER_A * 1.0) <= sim::MagnetIron::FIELD_T_PER_A * hysteresis,
        shown.constData());
}

void TestSimPhysics::field_is_reported_by_the_control_interface()
{
    // field_after leaves its host running at 1 A, and the control commands below query that same
    // host.
    const double field = field_after({5.0, -5.0, 1.0}, 1.0);
    QVERIFY(!qIsNaN(field));
    bool stop = false;
    const QString text = sim::run_control(*host_, QStringLiteral("field"), &stop);
    // The field is formatted with six decimals, as in the reply. The current is steady by now, so
    // both come from the same value.
    QVERIFY2(text.contains(QStringLiteral("field %1 T at 1.0000 A").arg(field, 0, 'f', 6)), qPrintable(text));
    QVERIFY(sim::run_control(*host_, QStringLiteral("state"), &stop)
                .contains(QStringLiteral("magnet field %1 T").arg(field, 0, 'f', 6)));
}

// Provides a main with a QCoreApplication, which gives the sockets an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestSimPhysics)
#include "tst_sim_physics.moc"
