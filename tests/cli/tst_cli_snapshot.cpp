/*
 * Starts simulated supplies on loopback addresses, puts them in a known state, runs the command
 * line program against them and checks what came back and what the simulators logged. Snapshot and
 * hall files pass between steps through one scratch folder, which has to be set up before the
 * first run. A simulator lives in a local pointer of its test, so the next test can take the same
 * address and port again. The refusal tests rest on an empty log: a run that is refused must not
 * even have connected.
 */
#include <QtTest>

#include <cmath>
#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "../sim/sim_test_util.h"
#include "cli_run.h"
#include "link/snapshot.h"
#include "link/supply_client.h"
#include "scratch_file.h"
#include "supply_state.h"

// kestrane-cli snapshot save | diff | restore and --hall-file as scripts run them, against
// simulators on loopback: the program's output and exit codes, the snapshot file, and what
// reached each supply.
namespace {
using kt::cli_program;
using kt::CliRun;
using kt::put;
using kt::read_file;
using kt::without_reads;
using simtest::commands_seen;

// Created at the first call and deleted with its content when the program ends. The folder is
// shared by all the tests, so each uses its own file names; bad.jsonl and refused.csv are written
// anew for each data row.
QTemporaryDir *scratch()
{
    static QTemporaryDir dir;
    return &dir;
}

// Only builds the path. initTestCase() has to create the folder before the program is first run
// with it.
QString settings_folder()
{
    return scratch()->filePath(QStringLiteral("config"));
}

// Binds the settings folder, so no test can forget it. The two runs in
// an_interrupt_ends_in_order() need a QProcess they can stop and pass the same folder through
// kt::prepare_cli().
CliRun run_cli(const QStringList &args)
{
    return kt::run_cli(settings_folder(), args);
}

QString write_file(const QString &name, const QByteArray &content)
{
    return kt::write_file(scratch()->path(), name, content);
}

// The caller owns the simulator and has to check the pointer before using it. The slew rate sets
// how long a ramp lasts: tests that must catch a current on its way pass 1.0, so 9 A take 9 s
// instead of 0.9 s.
std::unique_ptr<sim::Host> started(const char *address, quint16 port, double slew = 10.0)
{
    sim::Options o = kt::quiet_supply(QLatin1String(address));
    o.port = port;
    o.slew_a_per_s = slew;
    return kt::start_quiet(o);
}

// Every command a supply received that changes something.
QStringList writes_seen(const sim::Host &host)
{
    // Compares whole lines with a list of reads, so anything unlisted counts as a write, MWSR:5.0
    // for example. A new read command has to be added here, or the checks on save and diff fail.
    // MST counts as a read here, while the lists compared through without_reads() do contain it.
    QStringList writes;
    for (const QString &line : commands_seen(host))
        if (!QStringList{"MVER", "MRSR", "MST", "MRI", "MRV", "MRP", "MRT", "MRTS"}.contains(line))
            writes << line;
    return writes;
}

// Empty parts are dropped, so the line break at the end of the output does not count as one more
// line.
QStringList lines_of(const QString &text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Covers the forms a hall file may take: a comment line, a comment after a row, two supplies that
// differ only in port, and a row without a port. The tests expect D1 at port 10001.
const QByteArray HALL = "# three supplies of the test hall\n"
                        "name,address,port\n"
                        "Q1,127.0.163.1,10001\n"
                        "Q2,127.0.163.1,10002  # a second supply on the same host\n"
                        "D1,127.0.163.2\n";

// A snapshot line of one supply, as the file holds it.
QByteArray snapshot_line(const char *address, int port, bool on, double amperes, double rate, bool moving = false)
{
    // Goes through the program's own writer, so the rows follow its format. The name stays empty:
    // restore finds the supply by address and port, and a name in its output comes from the hall
    // file. Lines can be joined with + to make a file of several supplies.
    SnapshotRow row;
    row.supply = {QString(), QLatin1String(address), static_cast<quint16>(port)};
    row.time = QDateTime::currentDateTimeUtc();
    row.output_on = on;
    // A supply that is off has no current in a snapshot, so the amperes argument is ignored then.
    if (on)
        row.current_A = amperes;
    row.moving = moving;
    row.slew_rate_A_per_s = rate;
    return snapshot_text({row});
}
} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot once for each row of
// the slot with the same name and _data. Apart from initTestCase() no test needs another to have
// run.
class TestCliSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void help_says_the_rules_data();
    void help_says_the_rules();
    void save_diff_restore_round_trip();
    void dry_run_sends_nothing();
    void bad_row_refuses_the_whole_restore_data();
    void bad_row_refuses_the_whole_restore();
    void a_failing_supply_leaves_the_others_restored();
    void moving_supply();
    void an_interrupt_ends_in_order();
    void hall_file_names_the_supplies();
    void refused_hall_file_sends_nothing_data();
    void refused_hall_file_sends_nothing();
};

void TestCliSnapshot::initTestCase()
{
    // A failure here stops the whole run, so a missing program shows up once and not as a wrong
    // exit code in each test.
    QVERIFY(scratch()->isValid());
    QVERIFY(QDir().mkpath(settings_folder()));
    QVERIFY(QFileInfo(cli_program()).isExecutable());
}

void TestCliSnapshot::help_says_the_rules_data()
{
    // The texts are literal pieces of the help, so a change of wording there needs the same change
    // here.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("overview") << QStringList{"--help"}
                              << QStringList{"snapshot save FILE", "snapshot diff FILE", "snapshot restore FILE"};
    QTest::newRow("save") << QStringList{"snapshot", "save", "--help"}
                          << QStringList{"one JSON object a line", "rounded to the set-point field's four decimals",
                                 "saved as OFF with no current", "marked moving", "--settle-timeout", "--hall-file"};
    // The line break in the first text is where the help wraps, so wrapping that paragraph
    // differently fails this row.
    QTest::newRow("diff") << QStringList{"snapshot", "diff", "--help"}
                          << QStringList{"one line\nper difference", "--tolerance", "--slew-tolerance"};
    QTest::newRow("restore") << QStringList{"snapshot", "restore", "--help"}
                             << QStringList{"the slew rate first", "set-point to 0 A at once", "--dry-run", "--wait",
                                    "--accept-moving", "--max", "exit 2 and nothing sent"};
}

void TestCliSnapshot::help_says_the_rules()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, shown);
    // No simulator is running here: help has to succeed without any supply.
    const CliRun run = run_cli(args);
    CHECK_CODE(run, 0);
    for (const QString &text : shown)
        QVERIFY2(run.out.contains(text), qPrintable(text));
}

void TestCliSnapshot::save_diff_restore_round_trip()
{
    // Q1 and Q2 share an address, so a program that told supplies apart by address alone would mix
    // up their rows.
    auto q1 = started("127.0.163.1", 10001);
    auto q2 = started("127.0.163.1", 10002);
    auto d1 = started("127.0.163.2", 10001);
    QVERIFY(q1 && q2 && d1);
    QVERIFY(put(*q1, true, 1.5, 5));
    QVERIFY(put(*q2, false, 2.0, 10));
    QVERIFY(put(*d1, true, -2.0, 10));
    const QString hall = write_file(QStringLiteral("round.csv"), HALL);
    const QString file = scratch()->filePath(QStringLiteral("round.jsonl"));

    // Saved: nothing but reads reach the supplies.
    const CliRun save = run_cli({"snapshot", "save", file, "--hall-file", hall});
    CHECK_CODE(save, 0);
    for (const sim::Host *host : {q1.get(), q2.get(), d1.get()})
        QCOMPARE(writes_seen(*host), QStringList());
    QVERIFY2(save.out.contains(QLatin1String("Q1 (127.0.163.1:10001): ON at 1.5000 A")), qPrintable(save.out));
    QVERIFY(save.out.contains(QLatin1String("Q2 (127.0.163.1:10002): OFF")));
    // Read back with the program's own parser; an empty problem means that the file was accepted
    // as a whole.
    const SnapshotFile saved = parse_snapshot(read_file(file));
    QCOMPARE(saved.problem, QString());
    QCOMPARE(saved.rows.size(), 3);
    QCOMPARE(saved.rows.at(0).supply.name, QStringLiteral("Q1"));
    QCOMPARE(saved.rows.at(0).current_A, std::optional<double>(1.5));
    QCOMPARE(saved.rows.at(0).slew_rate_A_per_s, 5.0);
    QCOMPARE(saved.rows.at(1).supply.port, quint16(10002));
    QCOMPARE(saved.rows.at(1).output_on, false);
    // Q2 had a set-point of 2.0 A while off, and none of it may get into the file.
    QVERIFY(!saved.rows.at(1).current_A);
    QCOMPARE(saved.rows.at(2).supply.name, QStringLiteral("D1"));
    QCOMPARE(saved.rows.at(2).current_A, std::optional<double>(-2.0));
    for (const SnapshotRow &row : saved.rows) {
        QVERIFY(!row.moving);
        QCOMPARE(row.model, QStringLiteral("ORVEX-2048-SIM"));
    }

    // The operating point changes: Q1 off at another set-point, Q2 on, D1 at another rate.
    QVERIFY(put(*q1, false, 3.0, 5));
    QVERIFY(put(*q2, true, 1.0, 10));
    // Only the rate differs from the snapshot, so D1 must give one line, about the rate and not
    // the current.
    QVERIFY(put(*d1, true, -2.0, 2));
    // Exit code 1 means that differences were found. Q1 also has another set-point, 3.0 A against
    // 1.5 A, but with the output off on one side only the output is reported.
    const CliRun diff = run_cli({"snapshot", "diff", file, "--hall-file", hall});
    CHECK_CODE(diff, 1);
    QCOMPARE(lines_of(diff.out),
        (QStringList{"Q1 (127.0.163.1:10001): output: snapshot ON, supply OFF",
            "Q2 (127.0.163.1:10002): output: snapshot OFF, supply ON",
            "D1 (127.0.163.2:10001): slew rate: snapshot 10.0 A/s, supply 2.0 A/s"}));
    // The log still holds everything since the start, so this covers save and diff together. It
    // also shows that put() sets the state without a command on the wire.
    for (const sim::Host *host : {q1.get(), q2.get(), d1.get()})
        QCOMPARE(writes_seen(*host), QStringList());

    // Without this the MRI reads of save and diff would still be in the log, and the check below
    // that Q2 was read before MOFF would pass whatever restore did.
    for (sim::Host *host : {q1.get(), q2.get(), d1.get()})
        host->clear_wire();
    const CliRun restore = run_cli({"snapshot", "restore", file, "--wait", "--hall-file", hall});
    CHECK_CODE(restore, 0);
    // Q1 switched on through 0 A, never to its old 3 A; Q2 down to 0 A before it goes off.
    QCOMPARE(without_reads(commands_seen(*q1)),
        (QStringList{"MWSR:5.0", "MST", "MWI:0.0000000000", "MON", "MRM:1.5000000000"}));
    QCOMPARE(without_reads(commands_seen(*q2)), (QStringList{"MWSR:10.0", "MRM:0.0000000000", "MOFF"}));
    QVERIFY(commands_seen(*q2).indexOf(QStringLiteral("MOFF")) > commands_seen(*q2).indexOf(QStringLiteral("MRI")));
    // D1 is already on. After asking with MST, restore leaves out the steps to 0 A and output on
    // and ramps straight to the saved current, so a running magnet current is not dropped to zero
    // on the way.
    QCOMPARE(without_reads(commands_seen(*d1)), (QStringList{"MWSR:10.0", "MST", "MRM:-2.0000000000"}));
    // --wait: each current read until it had arrived.
    QCOMPARE(commands_seen(*q1).last(), QStringLiteral("MRI"));
    QCOMPARE(commands_seen(*d1).last(), QStringLiteral("MRI"));
    QVERIFY(q1->state().output_on && !q2->state().output_on && d1->state().output_on);
    QVERIFY(std::fabs(q1->state().current_a - 1.5) < 0.06);
    QCOMPARE(d1->state().slew_a_per_s, 10.0);

    // Closes the circle: the same file that gave three differences now gives none, which is exit
    // code 0 and still one line for each supply.
    const CliRun again = run_cli({"snapshot", "diff", file, "--hall-file", hall});
    CHECK_CODE(again, 0);
    QCOMPARE(lines_of(again.out).size(), 3);
    for (const QString &line : lines_of(again.out))
        QVERIFY2(line.endsWith(QLatin1String(": as in the snapshot")), qPrintable(line));
}

void TestCliSnapshot::dry_run_sends_nothing()
{
    auto q1 = started("127.0.163.1", 10001);
    auto q2 = started("127.0.163.1", 10002);
    QVERIFY(q1 && q2);
    // Port 10002 comes first here but second in the hall file below, so the output shows which
    // order is followed: that of the snapshot. The current of 1.23456 A has more than four
    // decimals to show the rounding to 1.2346 A.
    const QString file = write_file(QStringLiteral("dry.jsonl"),
        snapshot_line("127.0.163.1", 10002, false, 0, 20) + snapshot_line("127.0.163.1", 10001, true, 1.23456, 3));
    const CliRun run = run_cli(
        {"snapshot", "restore", file, "--dry-run", "-a", "127.0.163.1", "-a", "127.0.163.9", "--port", "10001"});
    // 127.0.163.1:10002 is not given with --port 10001: refused.
    CHECK_CODE(run, 2);
    // C has no simulator and no row in the snapshot. The dry run still ends with 0, as it needs no
    // link and a supply without a row is only mentioned.
    const QString hall = write_file(QStringLiteral("dry.csv"),
        "name,address,port\nA,127.0.163.1,10001\nB,127.0.163.1,10002\nC,127.0.163.3,10001\n");
    // A dry run does not ask the supply for its state, so step 2 for A has to be worded as a
    // condition.
    const CliRun dry = run_cli({"snapshot", "restore", file, "--dry-run", "--hall-file", hall});
    CHECK_CODE(dry, 0);
    QCOMPARE(lines_of(dry.out),
        (QStringList{"B (127.0.163.1:10002):", "  1. slew rate 20.0 A/s", "  2. ramp to 0.0000 A",
            "  3. wait until the current reads 0.0000 A", "  4. output off",
            "A (127.0.163.1:10001):", "  1. slew rate 3.0 A/s",
            "  2. if the output is off: set-point 0 A at once, output on", "  3. ramp to 1.2346 A",
            "C (127.0.163.3:10001): not in the snapshot, left as it is", "dry run: nothing was sent"}));
    // With --json the output is one object for each supply, C included, and the closing line of
    // the text form must not appear among them.
    const CliRun json = run_cli({"snapshot", "restore", file, "--dry-run", "--json", "--hall-file", hall});
    CHECK_CODE(json, 0);
    const QStringList objects = lines_of(json.out);
    QCOMPARE(objects.size(), 3);
    const QJsonObject first = QJsonDocument::fromJson(objects.first().toUtf8()).object();
    QCOMPARE(first.value("name").toString(), QStringLiteral("B"));
    QCOMPARE(first.value("steps").toArray().size(), 4);
    QCOMPARE(first.value("steps").toArray().last().toString(), QStringLiteral("output off"));
    // Not even a connection.
    QVERIFY(q1->wire().isEmpty());
    QVERIFY(q2->wire().isEmpty());
}

void TestCliSnapshot::bad_row_refuses_the_whole_restore_data()
{
    QTest::addColumn<QByteArray>("second_row");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("reason");

    // 4.5 A is within the default limits of -10 to 10 A, so only --max can be what refuses it. The
    // lower limit in the message stays at its default.
    QTest::newRow("above the maximum") << snapshot_line("127.0.163.2", 10001, true, 4.5, 10)
                                       << QStringList{"--max", "4"} << "4.5000 A is outside the limits -10 to 4 A";
    QTest::newRow("below the minimum") << snapshot_line("127.0.163.2", 10001, true, -10.5, 10) << QStringList{}
                                       << "outside the limits -10 to 10 A";
    QTest::newRow("a supply not given") << snapshot_line("127.0.163.7", 10001, true, 1, 10) << QStringList{}
                                        << "127.0.163.7:10001: not among the supplies given";
    QTest::newRow("moving") << snapshot_line("127.0.163.2", 10001, true, 1, 10, true) << QStringList{}
                            << "still moving";
    QTest::newRow("not a snapshot line") << QByteArray("{\"address\":\"127.0.163.2\"}\n") << QStringList{}
                                         << "the snapshot";
    QTest::newRow("slew rate too high") << snapshot_line("127.0.163.2", 10001, true, 1, 10)
                                               .replace("\"slew_rate_A_per_s\":10", "\"slew_rate_A_per_s\":101")
                                        << QStringList{} << "line 2: \"slew_rate_A_per_s\"";
}

void TestCliSnapshot::bad_row_refuses_the_whole_restore()
{
    QFETCH(QByteArray, second_row);
    QFETCH(QStringList, options);
    QFETCH(QString, reason);
    // Both supplies are up, so a refusal cannot come from a missing link, and a command sent too
    // early would be seen.
    auto first = started("127.0.163.1", 10001);
    auto second = started("127.0.163.2", 10001);
    QVERIFY(first && second);
    // The good row comes first: nothing of it is sent either.
    const QString file
        = write_file(QStringLiteral("bad.jsonl"), snapshot_line("127.0.163.1", 10001, true, 1, 10) + second_row);
    const CliRun run
        = run_cli(QStringList{"snapshot", "restore", file, "-a", "127.0.163.1", "-a", "127.0.163.2"} + options);
    CHECK_CODE(run, 2);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    // Empty logs on both sides prove that the rows are all checked before the first connection is
    // made.
    QVERIFY(first->wire().isEmpty());
    QVERIFY(second->wire().isEmpty());
}

void TestCliSnapshot::a_failing_supply_leaves_the_others_restored()
{
    auto first = started("127.0.163.1", 10001);
    auto third = started("127.0.163.3", 10001);
    QVERIFY(first && third);
    QVERIFY(put(*first, false, 0, 10));
    QVERIFY(put(*third, false, 0, 10));
    // The simulator now refuses the slew rate, the first step of a restore, so this supply must be
    // left with its output off.
    third->set_reply("MWSR", "#MWSR:NAK\r\n");
    const QString file = write_file(QStringLiteral("partly.jsonl"),
        snapshot_line("127.0.163.3", 10001, true, 2, 10) + snapshot_line("127.0.163.2", 10001, true, 2, 10)
            + snapshot_line("127.0.163.1", 10001, true, 2, 10));
    const CliRun run
        = run_cli({"snapshot", "restore", file, "-a", "127.0.163.1", "-a", "127.0.163.2", "-a", "127.0.163.3"});
    // The refusing supply and the one without a link are reported; the worst code is the link's.
    CHECK_CODE(run, 3);
    QVERIFY2(run.err.contains(QLatin1String("127.0.163.3:10001: slew rate 10.0 A/s: ")), qPrintable(run.err));
    QVERIFY(run.err.contains(QLatin1String("127.0.163.2:10001: no link")));
    // The three steps are the slew rate, switching on through 0 A and the ramp to 2 A. The first
    // was refused, so none counts as done.
    QVERIFY(run.out.contains(QLatin1String("127.0.163.3:10001: not restored, 0 of 3 steps done")));
    QVERIFY(run.out.contains(QLatin1String("127.0.163.1:10001: restored")));
    // Nothing after the refused step on the third; the first restored after it.
    QCOMPARE(commands_seen(*third), QStringList{"MWSR:10.0"});
    QVERIFY(!third->state().output_on);
    QVERIFY(first->state().output_on);
    // The set-point is checked and not the current, because without --wait the program may end
    // while the ramp is still running.
    QCOMPARE(first->state().setpoint_a, 2.0);
}

void TestCliSnapshot::moving_supply()
{
    auto slow = started("127.0.163.4", 10001, 1.0);
    QVERIFY(slow);
    QVERIFY(put(*slow, true, 0.0, 1));
    {
        // The block closes this link before the program is run. The ramp goes on in the simulator.
        SupplyClient client;
        QVERIFY(client.connect_to(QStringLiteral("127.0.163.4"), 10001, Transport::Tcp).ok());
        QVERIFY(client.set_current(9.0, true).ok()); // 9 s of ramp
    }
    const QString file = scratch()->filePath(QStringLiteral("moving.jsonl"));
    // At 1 A/s the ramp needs 9 s, so it cannot settle within 0.8 s. The exit code is 1, but the
    // file is written all the same, with the row marked as moving.
    const CliRun save = run_cli({"snapshot", "save", file, "-a", "127.0.163.4", "--settle-timeout", "0.8"});
    CHECK_CODE(save, 1);
    QVERIFY2(save.err.contains(QLatin1String("did not settle within 0.8 s: saved as moving")), qPrintable(save.err));
    QVERIFY(save.err.contains(QLatin1String("waiting for the current to settle")));
    const SnapshotFile saved = parse_snapshot(read_file(file));
    QCOMPARE(saved.problem, QString());
    QCOMPARE(saved.rows.size(), 1);
    QVERIFY(saved.rows.first().moving);
    // About 0.8 A is expected after the wait. The wide range proves that the current was read on
    // the way and leaves a slow machine some seconds of delay. The first condition keeps an empty
    // value from being dereferenced.
    QVERIFY(saved.rows.first().current_A && *saved.rows.first().current_A > 0.1 && *saved.rows.first().current_A < 8.5);

    // Cleared once for both runs below, so the empty log at the end covers the refusal as well as
    // the dry run.
    slow->clear_wire();
    const CliRun refused = run_cli({"snapshot", "restore", file, "-a", "127.0.163.4"});
    CHECK_CODE(refused, 2);
    QVERIFY(refused.err.contains(QLatin1String("--accept-moving")));
    const CliRun accepted = run_cli({"snapshot", "restore", file, "-a", "127.0.163.4", "--accept-moving", "--dry-run"});
    CHECK_CODE(accepted, 0);
    QVERIFY(accepted.out.contains(QLatin1String("  3. ramp to ")));
    QVERIFY(slow->wire().isEmpty());
}

void TestCliSnapshot::an_interrupt_ends_in_order()
{
    auto slow = started("127.0.163.5", 10001, 1.0);
    QVERIFY(slow);
    QVERIFY(put(*slow, true, 0.0, 1));
    {
        SupplyClient client;
        QVERIFY(client.connect_to(QStringLiteral("127.0.163.5"), 10001, Transport::Tcp).ok());
        QVERIFY(client.set_current(9.0, true).ok());
    }
    // A save waiting for the current to settle, after a supply it has read: no file of half a hall.
    auto steady = started("127.0.163.6", 10001);
    QVERIFY(steady);
    const QString file = scratch()->filePath(QStringLiteral("interrupted.jsonl"));
    QProcess save;
    kt::prepare_cli(save, settings_folder());
    // The steady supply is named first, so the program already has a result in hand when it waits
    // for the slow one.
    save.start(cli_program(), {"snapshot", "save", file, "-a", "127.0.163.6", "-a", "127.0.163.5"});
    QVERIFY(save.waitForStarted(30000));
    // Several reads of the current show that the program is in its waiting loop. A signal sent
    // during startup could end the process before it is ready to handle it.
    QTRY_VERIFY_WITH_TIMEOUT(slow->lines().count("MRI") >= 4, 30000);
    save.terminate();
    QVERIFY(save.waitForFinished(30000));
    // On Unix terminate() sends SIGTERM. A process killed by it would count as a crash, so a
    // normal exit with code 1 shows that the program caught the signal and ended by itself.
    QCOMPARE(save.exitStatus(), QProcess::NormalExit);
    QCOMPARE(save.exitCode(), 1);
    QVERIFY(QString::fromUtf8(save.readAllStandardError()).contains(QLatin1String("interrupted; ")));
    // Unlike a settle timeout, an interrupt leaves no file at all, so a script cannot take an
    // incomplete snapshot for a whole one.
    QVERIFY(!QFileInfo::exists(file));

    // A restore waiting for a current (9 s down to 0 A): the steps after it are not taken.
    QVERIFY(put(*slow, true, 9.0, 1));
    const QString snapshot
        = write_file(QStringLiteral("to_off.jsonl"), snapshot_line("127.0.163.5", 10001, false, 0, 1));
    // The interrupted save left at least four MRI in the log. Without clearing them the wait below
    // would be over at once, and the signal could come before the restore has begun to wait.
    slow->clear_wire();
    QProcess restore;
    kt::prepare_cli(restore, settings_folder());
    restore.start(cli_program(), {"snapshot", "restore", snapshot, "-a", "127.0.163.5"});
    QVERIFY(restore.waitForStarted(30000));
    QTRY_VERIFY_WITH_TIMEOUT(slow->lines().count("MRI") >= 2, 30000);
    restore.terminate();
    QVERIFY(restore.waitForFinished(30000));
    QCOMPARE(restore.exitStatus(), QProcess::NormalExit);
    QCOMPARE(restore.exitCode(), 1);
    // Output off is the step after the wait for 0 A. Taking it on an interrupt would switch the
    // supply off with current still flowing.
    QVERIFY(!commands_seen(*slow).contains(QStringLiteral("MOFF")));
    QVERIFY(slow->state().output_on);
}

void TestCliSnapshot::hall_file_names_the_supplies()
{
    auto q1 = started("127.0.163.1", 10001);
    auto q2 = started("127.0.163.1", 10002);
    auto d1 = started("127.0.163.2", 10001);
    QVERIFY(q1 && q2 && d1);
    const QString hall = write_file(QStringLiteral("hall.csv"), HALL);
    // The objects have to come in the order of the hall file, since the loop below compares them
    // by position.
    const CliRun run = run_cli({"off", "--json", "--hall-file", hall});
    CHECK_CODE(run, 0);
    const QStringList lines = lines_of(run.out);
    QCOMPARE(lines.size(), 3);
    const QStringList names{"Q1", "Q2", "D1"};
    const QList<int> ports{10001, 10002, 10001};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject object = QJsonDocument::fromJson(lines.at(i).toUtf8()).object();
        QCOMPARE(object.value("name").toString(), names.at(i));
        QCOMPARE(object.value("port").toInt(), ports.at(i));
        QCOMPARE(object.value("ok").toBool(), true);
    }
    // The complete log is compared, so off has to send its one command without any query before
    // it.
    for (const sim::Host *host : {q1.get(), q2.get(), d1.get()})
        QCOMPARE(commands_seen(*host), QStringList{"MOFF"});

    // For people, each supply by its name.
    const CliRun status = run_cli({"slew", "--hall-file", hall});
    CHECK_CODE(status, 0);
    QVERIFY2(
        status.out.startsWith(QLatin1String("Q1 (127.0.163.1:10001):\n  slew rate: 10 A/s\n")), qPrintable(status.out));
    QVERIFY(status.out.contains(QLatin1String("Q2 (127.0.163.1:10002):")));
    // One supply goes away between two runs. The next run has to report it by its name with exit
    // code 3 and still switch on the two others, D1 after it included.
    q2->stop();
    const CliRun one_down = run_cli({"on", "--hall-file", hall});
    CHECK_CODE(one_down, 3);
    QVERIFY(one_down.err.contains(QLatin1String("kestrane-cli: Q2 (127.0.163.1:10002): no link")));
    QVERIFY(q1->state().output_on && d1->state().output_on);
}

void TestCliSnapshot::refused_hall_file_sends_nothing_data()
{
    QTest::addColumn<QByteArray>("hall");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QString>("reason");
    // The names differ only in case and the ports differ, so the name is the only thing that can
    // clash.
    QTest::newRow("a name twice") << QByteArray("name,address,port\nQ1,127.0.163.1\nq1,127.0.163.1,10002\n")
                                  << QStringList{} << "the hall file";
    QTest::newRow("no header") << QByteArray("Q1,127.0.163.1\n") << QStringList{} << "the hall file";
    QTest::newRow("no supply") << QByteArray("name,address,port\n# nobody yet\n") << QStringList{} << "names no supply";
    // In this row and the next the hall file itself is valid; the refusal comes from giving
    // supplies or a port in a second way as well.
    QTest::newRow("with --address") << HALL << QStringList{"-a", "127.0.163.1"} << "without --address";
    QTest::newRow("with --port") << HALL << QStringList{"--port", "10001"}
                                 << "without --address, --address-file or --port";
}

void TestCliSnapshot::refused_hall_file_sends_nothing()
{
    QFETCH(QByteArray, hall);
    QFETCH(QStringList, more);
    QFETCH(QString, reason);
    // Listens where most of the rows point, so a command sent in spite of the refusal would show
    // in its log.
    auto q1 = started("127.0.163.1", 10001);
    QVERIFY(q1);
    const QString path = write_file(QStringLiteral("refused.csv"), hall);
    const CliRun run = run_cli(QStringList{"on", "--hall-file", path} + more);
    CHECK_CODE(run, 2);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QVERIFY(q1->wire().isEmpty());
}

// Provides a main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCliSnapshot)
#include "tst_cli_snapshot.moc"
