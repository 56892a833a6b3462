/*
 * Exercises the snapshot code as plain functions on values: text out and back in, refusal of bad
 * text, planning a restore, comparing a row with a reading, and the two checks on measured
 * currents. Small builders make the rows; the data slots vary them, and Qt Test runs the matching
 * test slot once per data row. Expected plans and messages are compared as printed text, so a
 * change of wording or of decimals shows up here too. The tests share no state apart from the
 * constant good line.
 */
#include <QtTest>

#include <limits>

#include "link/current_wait.h"
#include "link/snapshot.h"

// Snapshots of the operating point without a supply: the file, the plan of a restore and the
// comparison with what the supplies read.
namespace {

// The port goes into the name, so port 10002 gives "Q-10002", which is how the refusal tests tell
// one row from another in a message. The line number stays at its default of 0, because only
// parsing sets it.
SnapshotRow on_row(const QString &address, quint16 port, double current, double rate = 10.0)
{
    SnapshotRow row;
    row.supply = {QStringLiteral("Q-%1").arg(port), address, port};
    // The time has a fraction of 120 ms and is in UTC, so the round trip fails if the text drops
    // the milliseconds or shifts the zone.
    row.time = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58, 120), Qt::UTC);
    row.output_on = true;
    row.current_A = current;
    row.slew_rate_A_per_s = rate;
    row.model = QStringLiteral("ORVEX-2048-SIM");
    row.firmware = QStringLiteral("2.4.1");
    return row;
}

// An off row has no current at all, which is not the same as 0 A: the optional is emptied after
// on_row() has filled it.
SnapshotRow off_row(const QString &address, quint16 port, double rate = 10.0)
{
    SnapshotRow row = on_row(address, port, 0.0, rate);
    row.output_on = false;
    row.current_A.reset();
    return row;
}

// The name stays empty while the rows are called "Q-...", so plans made with these targets match
// on address and port alone.
SnapshotTarget target(const QString &address, quint16 port)
{
    return {QString(), address, port};
}

// The steps of a plan in words, as a dry run prints them.
QStringList steps_of(const SupplyRestore &restore)
{
    QStringList steps;
    for (const RestoreStep &step : restore.steps)
        steps << restore_step_text(step);
    return steps;
}

// One line without a newline at its end; tests that need several lines add their own. The pieces
// are searched for byte by byte by with(), so spacing and number format matter here.
const QByteArray GOOD_LINE = R"({"name":"Q1","address":"127.0.0.1","port":10001,"time":"2027-01-03T02:40:00.120Z",)"
                             R"("output":"ON","current_A":1.5,"moving":false,"slew_rate_A_per_s":10,)"
                             R"("model":"M","firmware":"F"})";

// Takes the new text first and the old text second, and changes the first place where the old text
// occurs: with("port":0, "port":10001) gives the good line with port 0.
QByteArray with(const QByteArray &key_and_value, const QByteArray &replaced)
{
    QByteArray line = GOOD_LINE;
    const int at = line.indexOf(replaced);
    // Stops the whole run if the old text is gone, since a refusal test without its change would
    // say nothing about the parser.
    if (at < 0)
        qFatal("no %s in the line", replaced.constData());
    return line.replace(at, replaced.size(), key_and_value);
}

} // namespace

// Qt Test keeps column values in QVariant, which needs these types declared. The macro must stand
// at global scope, outside the unnamed namespace, and before the first addColumn or QFETCH that
// uses the type. QList<SnapshotRow> then works without a line of its own.
Q_DECLARE_METATYPE(SnapshotRow)
Q_DECLARE_METATYPE(RestoreRules)
Q_DECLARE_METATYPE(SupplyReading)

class TestSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void file_reads_back_as_written_data();
    void file_reads_back_as_written();
    void refused_text_data();
    void refused_text();
    void plan_steps_data();
    void plan_steps();
    void plan_refusals_data();
    void plan_refusals();
    void plan_leaves_supplies_not_named();
    void differences_data();
    void differences();
    void steady_readings_data();
    void steady_readings();
    void current_arrival_data();
    void current_arrival();
};

void TestSnapshot::file_reads_back_as_written_data()
{
    QTest::addColumn<QList<SnapshotRow>>("rows");
    // Shares its address with the off row in the list below but not its port, 10002 against 10001,
    // because the same address and port twice would be refused on reading.
    SnapshotRow moving = on_row(QStringLiteral("127.0.0.2"), 10002, -3.25, 1.0);
    moving.moving = true;
    // Collects awkward values: a host name for an address, the highest port a quint16 holds, a
    // very small current and a slew rate of 0.
    SnapshotRow nameless = on_row(QStringLiteral("ps-q3.hall-b"), 65535, 0.0001, 0.0);
    nameless.supply.name.clear();
    // The umlaut and the quotation marks need UTF-8 and JSON escaping to come back unchanged.
    nameless.model = QStringLiteral("Modell \u00e4 \"quoted\"");
    QTest::newRow("on") << QList<SnapshotRow>{on_row(QStringLiteral("127.0.0.1"), 10001, 1.5)};
    QTest::newRow("off") << QList<SnapshotRow>{off_row(QStringLiteral("127.0.0.1"), 10001, 100.0)};
    QTest::newRow("moving, nameless, several")
        << QList<SnapshotRow>{moving, nameless, off_row(QStringLiteral("127.0.0.2"), 10001)};
}

void TestSnapshot::file_reads_back_as_written()
{
    QFETCH(QList<SnapshotRow>, rows);
    const QByteArray text = snapshot_text(rows);
    // One newline for each row, the last one included: three rows give three newlines, and no text
    // inside a row may add another.
    QCOMPARE(text.count('\n'), rows.size());
    const SnapshotFile file = parse_snapshot(text);
    QCOMPARE(file.problem, QString());
    // Must come before the loop: on a mismatch the macro leaves the function, so at(i) cannot run
    // past the end of the shorter list.
    QCOMPARE(file.rows.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        const SnapshotRow &a = rows.at(i);
        const SnapshotRow &b = file.rows.at(i);
        QCOMPARE(b.supply.name, a.supply.name);
        QCOMPARE(b.supply.address, a.supply.address);
        QCOMPARE(b.supply.port, a.supply.port);
        QCOMPARE(b.time, a.time);
        QCOMPARE(b.output_on, a.output_on);
        // Compares optionals, so an off row has to come back without a value; 0.0 in its place
        // would fail.
        QCOMPARE(b.current_A, a.current_A);
        QCOMPARE(b.moving, a.moving);
        QCOMPARE(b.slew_rate_A_per_s, a.slew_rate_A_per_s);
        QCOMPARE(b.model, a.model);
        QCOMPARE(b.firmware, a.firmware);
        // Parsing numbers the lines from 1. It is compared with the position, not with the written
        // row, whose own number was never set.
        QCOMPARE(b.line, i + 1);
    }
    // A supply that is off is written without a current.
    for (const QByteArray &line : text.split('\n'))
        if (line.contains(R"("output":"OFF")"))
            QVERIFY(line.contains(R"("current_A":null)"));
}

// Each row breaks one rule and names a fragment that the message must contain, not the whole
// message.
void TestSnapshot::refused_text_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");

    // Blank lines are skipped, yet text that holds nothing else is refused.
    QTest::newRow("empty") << QByteArray("\n\n") << "no supply";
    QTest::newRow("no json") << QByteArray(GOOD_LINE + "\n{oops\n") << "line 2: no JSON object";
    QTest::newRow("an array") << QByteArray("[1,2]\n") << "line 1: no JSON object";
    QTest::newRow("unknown key") << with(R"("setpoint":1,"name")", R"("name")") << "unknown key \"setpoint\"";
    // The misspelt key also leaves the address missing; the message has to name the stray key,
    // which points straight at the typing error.
    QTest::newRow("no address") << with(R"("adress")", R"("address")") << "unknown key \"adress\"";
    // A single space counts as empty, so the address is judged without its surrounding blanks.
    QTest::newRow("empty address") << with(R"("address":" ")", R"("address":"127.0.0.1")") << "\"address\" is empty";
    QTest::newRow("port 0") << with(R"("port":0)", R"("port":10001)") << "\"port\"";
    QTest::newRow("port a fraction") << with(R"("port":10001.5)", R"("port":10001)") << "\"port\"";
    QTest::newRow("port a text") << with(R"("port":"10001")", R"("port":10001)") << "\"port\"";
    QTest::newRow("bad time") << with(R"("time":"yesterday")", R"("time":"2027-01-03T02:40:00.120Z")")
                              << "\"time\" is no ISO 8601 time";
    // The two output words are matched by case: "on" is refused where "ON" is accepted.
    QTest::newRow("output on") << with(R"("output":"on")", R"("output":"ON")") << "\"output\" must be";
    // Output, current and moving depend on each other: ON needs a number, OFF needs null and
    // cannot be moving. This row and the two after it break one of these ties each.
    QTest::newRow("on without a current") << with(R"("current_A":null)", R"("current_A":1.5)") << "ON needs a number";
    QTest::newRow("off with a current") << with(R"("output":"OFF")", R"("output":"ON")") << "OFF has no";
    // The current is set to null as well, so that the moving flag is the only thing left to
    // refuse.
    QTest::newRow("off and moving") << with(
        R"("output":"OFF","current_A":null,"moving":true)", R"("output":"ON","current_A":1.5,"moving":false)")
                                    << "OFF is not moving";
    QTest::newRow("moving a text") << with(R"("moving":"no")", R"("moving":false)") << "\"moving\"";
    // The upper limit itself is allowed: the off row of the round trip uses 100.0, and 100.5 is
    // refused here.
    QTest::newRow("slew rate above 100") << with(R"("slew_rate_A_per_s":100.5)", R"("slew_rate_A_per_s":10)")
                                         << "\"slew_rate_A_per_s\"";
    QTest::newRow("slew rate missing") << with(R"("unused":1)", R"("slew_rate_A_per_s":10)") << "unknown key";
    QTest::newRow("model a number") << with(R"("model":7)", R"("model":"M")") << "\"model\" must be a text";
    QTest::newRow("the same supply twice")
        << QByteArray(GOOD_LINE + "\n\n" + GOOD_LINE + "\n") << "line 3: Q1 (127.0.0.1:10001) is on line 1 already";
}

void TestSnapshot::refused_text()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    const SnapshotFile file = parse_snapshot(text);
    QVERIFY2(file.problem.contains(problem), qPrintable(file.problem));
    QVERIFY(file.rows.isEmpty());
    // The good line alone is a snapshot: the refusal is the change's.
    QCOMPARE(parse_snapshot(GOOD_LINE).problem, QString());
}

void TestSnapshot::plan_steps_data()
{
    QTest::addColumn<SnapshotRow>("row");
    QTest::addColumn<bool>("wait");
    QTest::addColumn<QStringList>("steps");

    const QString address = QStringLiteral("127.0.0.1");
    // The plan is made without asking the supply, so the switching-on step is worded as a
    // condition that is settled when the restore runs.
    QTest::newRow("on") << on_row(address, 10001, 1.5, 12.0) << false
                        << QStringList{"slew rate 12.0 A/s", "if the output is off: set-point 0 A at once, output on",
                               "ramp to 1.5000 A"};
    QTest::newRow("on, waited for") << on_row(address, 10001, -2.25, 3.0) << true
                                    << QStringList{"slew rate 3.0 A/s",
                                           "if the output is off: set-point 0 A at once, output on",
                                           "ramp to -2.2500 A", "wait until the current reads -2.2500 A"};
    // Step texts round to four decimals: 1.23456 A prints as 1.2346 A.
    QTest::newRow("on, a readback of more decimals")
        << on_row(address, 10001, 1.23456) << false
        << QStringList{
               "slew rate 10.0 A/s", "if the output is off: set-point 0 A at once, output on", "ramp to 1.2346 A"};
    // Down to 0 A before the output goes off, with or without --wait.
    for (const bool wait : {false, true})
        QTest::addRow("off, wait %d", wait) << off_row(address, 10001, 5.0) << wait
                                            << QStringList{"slew rate 5.0 A/s", "ramp to 0.0000 A",
                                                   "wait until the current reads 0.0000 A", "output off"};
}

void TestSnapshot::plan_steps()
{
    QFETCH(SnapshotRow, row);
    QFETCH(bool, wait);
    QFETCH(QStringList, steps);
    RestoreRules rules;
    rules.wait = wait;
    // The target is taken from the row itself, so the plan has no reason to refuse it as a supply
    // that was not given.
    const RestorePlan plan = restore_plan({row}, {target(row.supply.address, row.supply.port)}, rules);
    QCOMPARE(plan.refusals, QStringList());
    QCOMPARE(plan.supplies.size(), 1);
    QCOMPARE(steps_of(plan.supplies.first()), steps);
}

// The expected texts are fragments, listed in the order in which the plan must report them.
void TestSnapshot::plan_refusals_data()
{
    QTest::addColumn<QList<SnapshotRow>>("rows");
    QTest::addColumn<RestoreRules>("rules");
    QTest::addColumn<QStringList>("refusals");

    const QString a = QStringLiteral("127.0.0.1");
    RestoreRules narrow;
    narrow.lowest_A = -1;
    narrow.highest_A = 2;
    SnapshotRow moving = on_row(a, 10002, 1.0);
    moving.moving = true;
    moving.line = 2;
    SnapshotRow stranger = on_row(QStringLiteral("127.0.0.9"), 10001, 1.0);
    stranger.line = 3;
    RestoreRules accepting;
    accepting.accept_moving = true;
    RestoreRules inverted; // a minimum above the maximum leaves the minimum alone
    inverted.lowest_A = 3;
    inverted.highest_A = 1;

    // Both limits belong to the allowed range: 2.0 A and -1.0 A sit exactly on them and pass.
    QTest::newRow("within") << QList<SnapshotRow>{on_row(a, 10001, 2.0), on_row(a, 10002, -1.0)} << narrow
                            << QStringList{};
    // 2.00006 A is over the maximum of 2 A by less than a tenth of a milliampere and prints as
    // 2.0001 A, so the message still shows a value beyond the limit.
    QTest::newRow("above the maximum")
        << QList<SnapshotRow>{on_row(a, 10001, 2.0), on_row(a, 10002, 2.00006)} << narrow
        << QStringList{"line 0, Q-10002 (127.0.0.1:10002): 2.0001 A is outside the limits -1 to 2 A"};
    QTest::newRow("below the minimum") << QList<SnapshotRow>{on_row(a, 10001, -1.5)} << narrow
                                       << QStringList{"outside the limits -1 to 2 A"};
    // Going to 0 A is allowed although 0 lies outside the 3 A that these limits leave; the limits
    // apply to saved currents only.
    QTest::newRow("off rows have no current to check")
        << QList<SnapshotRow>{off_row(a, 10001)} << inverted << QStringList{};
    // With a minimum of 3 and a maximum of 1 the range shrinks to 3 to 3 A: 3.0 A passes and 2.0 A
    // does not.
    QTest::newRow("inverted limits") << QList<SnapshotRow>{on_row(a, 10001, 2.0), on_row(a, 10002, 3.0)} << inverted
                                     << QStringList{"2.0000 A is outside the limits 3 to 3 A"};
    QTest::newRow("moving") << QList<SnapshotRow>{moving} << RestoreRules{}
                            << QStringList{"line 2, Q-10002 (127.0.0.1:10002): its current was still moving"};
    QTest::newRow("moving, accepted") << QList<SnapshotRow>{moving} << accepting << QStringList{};
    // The port is that of a given supply and the address is not, so both have to agree.
    QTest::newRow("not given") << QList<SnapshotRow>{on_row(a, 10001, 1.0), stranger} << RestoreRules{}
                               << QStringList{"line 3, Q-10001 (127.0.0.9:10001): not among the supplies given"};
    // Planning does not stop at the first refusal: three rows fail for three different reasons,
    // reported in the order of the rows.
    QTest::newRow("every reason") << QList<SnapshotRow>{stranger, moving, on_row(a, 10001, 5.0)} << narrow
                                  << QStringList{"not among", "still moving", "outside the limits"};
}

void TestSnapshot::plan_refusals()
{
    QFETCH(QList<SnapshotRow>, rows);
    QFETCH(RestoreRules, rules);
    QFETCH(QStringList, refusals);
    const QString a = QStringLiteral("127.0.0.1");
    const RestorePlan plan = restore_plan(rows, {target(a, 10001), target(a, 10002)}, rules);
    // Catches refusals that were not expected and keeps the index below in range.
    QCOMPARE(plan.refusals.size(), refusals.size());
    for (int i = 0; i < refusals.size(); ++i)
        QVERIFY2(plan.refusals.at(i).contains(refusals.at(i)), qPrintable(plan.refusals.at(i)));
}

void TestSnapshot::plan_leaves_supplies_not_named()
{
    const QString a = QStringLiteral("127.0.0.1");
    // The same address at another port is another supply.
    const RestorePlan plan = restore_plan({off_row(a, 10002), on_row(a, 10001, 1.0)},
        {target(a, 10001), target(a, 10003), target(a, 10002)}, RestoreRules{});
    QCOMPARE(plan.refusals, QStringList());
    QCOMPARE(plan.supplies.size(), 2);
    // In the file's order, not the order given.
    QCOMPARE(plan.supplies.at(0).row.supply.port, quint16(10002));
    QCOMPARE(plan.supplies.at(1).row.supply.port, quint16(10001));
    // A supply that was given but has no row is no error; it is listed apart so that the caller
    // can name it.
    QCOMPARE(plan.untouched.size(), 1);
    QCOMPARE(plan.untouched.first().port, quint16(10003));
}

void TestSnapshot::differences_data()
{
    QTest::addColumn<SnapshotRow>("row");
    QTest::addColumn<SupplyReading>("now");
    QTest::addColumn<QStringList>("found");

    const SnapshotRow on = on_row(QStringLiteral("127.0.0.1"), 10001, 1.5, 10.0);
    const SupplyReading same{true, 1.5, 10.0, on.model, on.firmware};
    // Both values sit on the edge and must still match. In binary, 1.55 - 1.5 comes out slightly
    // above 0.05, so a bare comparison with the tolerance would report a difference here.
    SupplyReading near = same;
    near.current_A = 1.55; // the tolerance's edge
    near.slew_rate_A_per_s = 10.1;
    SupplyReading far = same;
    far.current_A = 1.5501;
    SupplyReading slow = same;
    slow.slew_rate_A_per_s = 9.8;
    // Reads 0 A, as a supply does with its output off; used against both a saved ON row and a
    // saved OFF row.
    SupplyReading off = same;
    off.output_on = false;
    off.current_A = 0.0;
    SupplyReading other = same;
    other.model = QStringLiteral("X");
    other.firmware = QStringLiteral("3.0");
    const SnapshotRow off_saved = off_row(QStringLiteral("127.0.0.1"), 10001, 10.0);

    QTest::newRow("the same") << on << same << QStringList{};
    QTest::newRow("within the tolerances") << on << near << QStringList{};
    QTest::newRow("current beyond") << on << far << QStringList{"current: snapshot 1.5000 A, supply 1.5501 A"};
    QTest::newRow("slew rate beyond") << on << slow << QStringList{"slew rate: snapshot 10.0 A/s, supply 9.8 A/s"};
    // The currents differ by 1.5 A as well, but with the outputs unlike only the output is
    // reported.
    QTest::newRow("off now") << on << off << QStringList{"output: snapshot ON, supply OFF"};
    QTest::newRow("on now") << off_saved << same << QStringList{"output: snapshot OFF, supply ON"};
    // The saved row holds no current, so there is nothing to compare the reading of 0 A with.
    QTest::newRow("off, any current") << off_saved << off << QStringList{};
    QTest::newRow("another supply") << on << other
                                    << QStringList{R"(model: snapshot "ORVEX-2048-SIM", supply "X")",
                                           R"(firmware: snapshot "2.4.1", supply "3.0")"};
}

void TestSnapshot::differences()
{
    QFETCH(SnapshotRow, row);
    QFETCH(SupplyReading, now);
    QFETCH(QStringList, found);
    // The tolerances are 0.05 A and 0.1 A/s. The whole list is compared, so wording, order and
    // surplus entries count.
    QCOMPARE(snapshot_differences(row, now, SnapshotTolerances{0.05, 0.1}), found);
}

// The test asks for three readings within 0.05 A, and the rows are chosen around these two
// numbers.
void TestSnapshot::steady_readings_data()
{
    QTest::addColumn<QList<double>>("readings");
    QTest::addColumn<bool>("steady");
    QTest::newRow("too few") << QList<double>{1.0, 1.0} << false;
    QTest::newRow("still") << QList<double>{1.0, 1.0, 1.0} << true;
    QTest::newRow("within") << QList<double>{1.00, 1.05, 1.02} << true;
    // First and last are only 0.02 A apart; the 1.06 between them makes the spread 0.06 A, so the
    // middle reading has to count.
    QTest::newRow("beyond") << QList<double>{1.00, 1.06, 1.02} << false;
    // Only the last three readings decide: 1.0, 1.01 and 1.0 are steady, whatever the ramp before
    // them did.
    QTest::newRow("settled at the end") << QList<double>{0.0, 0.5, 1.0, 1.01, 1.0} << true;
    QTest::newRow("moving at the end") << QList<double>{1.0, 1.0, 1.0, 1.2} << false;
    // Comparisons with NaN are false, so a check that merely looks for too large a spread would
    // take this for steady.
    QTest::newRow("not a number") << QList<double>{1.0, std::numeric_limits<double>::quiet_NaN(), 1.0} << false;
}

void TestSnapshot::steady_readings()
{
    QFETCH(QList<double>, readings);
    QFETCH(bool, steady);
    QCOMPARE(readings_steady(readings, 3, 0.05), steady);
}

void TestSnapshot::current_arrival_data()
{
    QTest::addColumn<double>("readback");
    QTest::addColumn<double>("target");
    QTest::addColumn<bool>("arrived");
    QTest::newRow("there") << 2.0 << 2.0 << true;
    // 2.0 - 1.95 is slightly more than 0.05 in binary, so the edge is reached only with some
    // allowance for rounding.
    QTest::newRow("at the edge below") << 1.95 << 2.0 << true;
    QTest::newRow("beyond above") << 2.0501 << 2.0 << false;
    QTest::newRow("negative") << -1.97 << -2.0 << true;
    // The sign counts: equal magnitudes of 2 A are 4 A apart here.
    QTest::newRow("the other sign") << 2.0 << -2.0 << false;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 2.0 << false;
}

void TestSnapshot::current_arrival()
{
    QFETCH(double, readback);
    QFETCH(double, target);
    QFETCH(bool, arrived);
    QCOMPARE(current_within(readback, target, 0.05), arrived);
}

// No application object is created, which is enough because nothing here uses an event loop,
// timers or sockets.
QTEST_APPLESS_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
