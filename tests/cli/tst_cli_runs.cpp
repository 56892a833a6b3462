/*
 * Runs the command line program as a child process against simulated supplies and compares three
 * things: its exit code, its text or JSON, and the commands the supplies recorded. A typical test
 * starts a host, switches its output on, upsets something (a forced reply, a signal, a closed
 * pipe) and then reads both sides. Tests that act in the middle of a run wait for a line on stderr
 * or a command on the wire before they act, so their order does not rest on start-up time. Files
 * go to one temporary folder shared by the whole program.
 */
#include <QtTest>

#include <cmath>
#include <csignal>
#include <memory>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <sys/types.h>

#include "../sim/sim_test_util.h"
#include "cli_run.h"
#include "link/cycle_run.h"
#include "scratch_file.h"

// kestrane-cli against supplies that stop answering, change under a run or
// drop the link, and against readers that go away: what the program claims,
// what reached the supplies and how it exits. Simulators on loopback, in
// this process or as the kestrane-sim program (frozen with SIGSTOP).
namespace {
// Created at the first call, which main() makes, and removed with its contents when the program
// ends. The static object owns the folder; callers must not delete the pointer. Tests share it, so
// the same file name in two tests means the same path.
QTemporaryDir *scratch()
{
    static QTemporaryDir dir;
    return &dir;
}

using simtest::commands_seen;

using kt::cli_program;
using kt::CliRun;
using kt::finished;
using kt::sim_program;

// The password set here is the word the tests put into their password files; change both together.
// The default rate of 10 A/s is also what later checks expect to find in force. Callers own the
// host and check the pointer before using it.
std::unique_ptr<sim::Host> started_at(const QString &address, double slew = 10.0)
{
    sim::Options o = kt::quiet_supply(address);
    o.password = QStringLiteral("letmein");
    o.slew_a_per_s = slew;
    return kt::start_quiet(o);
}

// For tests that keep the process in hand to signal it or redirect its output; the others use
// run_cli, which waits for the end.
void prepare(QProcess &p)
{
    kt::prepare_cli(p, scratch()->path());
}

CliRun run_cli(const QStringList &args, int wait_ms = 60000)
{
    return kt::run_cli(scratch()->path(), args, {}, wait_ms);
}

// Waits until the program's stderr holds `text`, keeping what it read.
bool wait_for_stderr(QProcess &p, QByteArray *seen, const QByteArray &text, int timeout_ms = 30000)
{
    // Output may arrive in pieces, so everything is collected and searched as a whole: a text
    // split over two reads is still found. What is read here is gone from the process, so a test
    // that needs the full stderr later puts `seen` back in front of it.
    QElapsedTimer clock;
    clock.start();
    while (!seen->contains(text) && clock.elapsed() < timeout_ms) {
        p.waitForReadyRead(100);
        *seen += p.readAllStandardError();
    }
    return seen->contains(text);
}

QString write_file(const QString &name, const QByteArray &content)
{
    return kt::write_file(scratch()->path(), name, content);
}

// A parameter file of all 31 rows.
QByteArray all_rows()
{
    // Row 3 becomes "3:3.5", which reaches the supply as "MWG:3:3.5"; the value tells which row a
    // cell came from.
    QByteArray text;
    for (int row = 0; row < 31; ++row)
        text += QByteArray::number(row) + ":" + QByteArray::number(row) + ".5\n";
    return text;
}

// Keeps the commands that change the current or the rate, MRM and MWSR, in the order sent. Reading
// the rate is MRSR and does not match, so an empty list means the supply was asked at most, never
// moved.
QStringList ramps_and_rates(const sim::Host &host)
{
    return commands_seen(host).filter(QRegularExpression(QStringLiteral("^M(RM|WSR)")));
}

} // namespace

// Each test has loopback addresses of its own. The rows of one test reuse theirs, which works
// because the host is destroyed at the end of a row, before the next one starts.
class TestCliRuns : public QObject
{
    Q_OBJECT

private slots:
    void cycle_on_a_frozen_supply_claims_nothing();
    void cycle_refuses_a_rate_it_cannot_restore_data();
    void cycle_refuses_a_rate_it_cannot_restore();
    void cycle_link_drop_in_the_first_reads_data();
    void cycle_link_drop_in_the_first_reads();
    void cycle_leaves_another_clients_slew_rate();
    void watch_ends_when_its_reader_goes();
    void closed_output_starts_no_other_supply();
    void params_write_ends_in_order_on_a_signal_data();
    void params_write_ends_in_order_on_a_signal();
    void unanswered_relock_is_fine();
    void password_file_must_be_a_regular_file_data();
    void password_file_must_be_a_regular_file();
    void worst_exit_code_of_several_supplies_data();
    void worst_exit_code_of_several_supplies();
    void json_ok_only_when_done_data();
    void json_ok_only_when_done();
    void watch_several_supplies_one_silent();
    void cycle_ends_in_order_on_a_signal_data();
    void cycle_ends_in_order_on_a_signal();
    void params_write_to_a_closed_output_relocks();
};

void TestCliRuns::cycle_on_a_frozen_supply_claims_nothing()
{
    // The simulator as a program of its own, stopped with SIGSTOP during the
    // second leg (from 5 A down to -5 A at 4 A/s); the run is then interrupted.
    const QString address = QStringLiteral("127.0.223.1");
    QProcess supply;
    supply.start(sim_program(),
        {"--address", address, "--port", "10001", "--no-module", "--slew", "7", "--noise", "0", "--tcp-only"});
    QVERIFY(supply.waitForStarted(30000));
    const QStringList at{"-a", address, "--transport", "tcp"};
    CliRun on;
    // A started process may not be listening yet, so `on` is tried up to 100 times with 50 ms
    // between tries. The loop needs a fresh CliRun to hold a code other than 0, or it would not
    // run at all.
    for (int i = 0; i < 100 && on.code != 0; ++i) {
        on = run_cli(QStringList{"on"} + at);
        if (on.code != 0)
            QThread::msleep(50);
    }
    CHECK_CODE(on, 0);

    QProcess p;
    prepare(p);
    p.start(cli_program(),
        QStringList{"cycle", "--upper", "5", "--lower", "-5", "--cycles", "1", "--hold", "0", "--final", "1", "--slew",
            "4", "--timeout", "20", "--json"}
            + at);
    QVERIFY(p.waitForStarted(30000));
    QByteArray err;
    QVERIFY2(wait_for_stderr(p, &err, "leg 2 of 3"), err.constData());
    // The leg of 10 A at 4 A/s takes 2.5 s, so a freeze about 0.3 s after its start falls inside
    // the ramp, near 3.8 A.
    QThread::msleep(300);
    // The freeze has to come before the interruption; the other way round the supply could still
    // answer the stop and the restore, and the run could rightly confirm them.
    QCOMPARE(::kill(pid_t(supply.processId()), SIGSTOP), 0);
    p.terminate();
    CliRun run = finished(p);
    ::kill(pid_t(supply.processId()), SIGCONT);
    // A stopped process keeps SIGTERM pending and acts on it after SIGCONT, hence the SIGCONT
    // first; otherwise the wait below would run out.
    supply.terminate();
    supply.waitForFinished(10000);
    run.err.prepend(QString::fromUtf8(err));

    CHECK_CODE(run, 1);
    const QJsonObject json = run.last_json();
    QCOMPARE(json.value("ending").toString(), QStringLiteral("aborted"));
    // The default of true makes a missing key fail as well: the JSON has to say false outright.
    QCOMPARE(json.value("ramp_stopped").toBool(true), false);
    QCOMPARE(json.value("slew_restored").toBool(true), false);
    // A key that is absent is undefined, not null, so this also requires current_A to be there.
    QVERIFY2(json.value("current_A").isNull(), qPrintable(run.shown()));
    const QString report = json.value("report").toString();
    QVERIFY2(report.contains(QLatin1String("the stop of the ramp is not confirmed")), qPrintable(report));
    QVERIFY2(
        report.contains(QLatin1String("where the current stands is unknown (the last readback, ")), qPrintable(report));
    // The rate to name is the 7 A/s the simulator was started with, not the 4 A/s of the run.
    QVERIFY2(report.contains(QLatin1String("the restore of the slew rate 7.0 A/s in force before is not confirmed")),
        qPrintable(report));
    // Neither success phrase may appear next to the doubtful ones.
    QVERIFY2(!report.contains(QLatin1String("was restored")) && !report.contains(QLatin1String("stopped at")),
        qPrintable(report));
}

void TestCliRuns::cycle_refuses_a_rate_it_cannot_restore_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("said");

    // The limits are inclusive, 1 to 100 A/s, and the message shows the value as read. With one
    // decimal, 1e-300 appears as 0.0, the same as a real zero.
    QTest::newRow("negative") << QByteArray("#MRSR:-1\r\n") << "reads -1.0 A/s, not 1 to 100 A/s";
    QTest::newRow("huge") << QByteArray("#MRSR:1e308\r\n") << "reads 1e+308 A/s, not 1 to 100 A/s";
    QTest::newRow("tiny") << QByteArray("#MRSR:1e-300\r\n") << "reads 0.0 A/s, not 1 to 100 A/s";
    QTest::newRow("zero") << QByteArray("#MRSR:0\r\n") << "reads 0.0 A/s, not 1 to 100 A/s";
    // Text that is no number gets a message of its own, since there is no value to show.
    QTest::newRow("not a number") << QByteArray("#MRSR:fast\r\n") << "could not be read, so it could not be restored";
}

void TestCliRuns::cycle_refuses_a_rate_it_cannot_restore()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, said);
    const QString address = QStringLiteral("127.0.223.2");
    auto host = started_at(address);
    QVERIFY(host);
    const QStringList at{"-a", address};
    CHECK_CODE(run_cli(QStringList{"on"} + at), 0);
    // Set after `on` has succeeded, and the record is cleared next, so what is checked below comes
    // from the cycle alone.
    host->set_reply("MRSR", reply);
    host->clear_wire();

    const CliRun run = run_cli(QStringList{"cycle", "--upper", "3", "--lower", "-3", "--cycles", "1", "--hold", "0",
                                   "--final", "1", "--slew", "30"}
        + at);
    CHECK_CODE(run, 1);
    QVERIFY2(run.err.contains(said), qPrintable(run.shown()));
    QVERIFY2(run.err.contains(QLatin1String("no ramp had been sent")), qPrintable(run.shown()));
    // The refusal comes before the first write: not even the rate of 30 A/s asked for has been
    // sent.
    QCOMPARE(ramps_and_rates(*host), QStringList());
    QCOMPARE(host->state().slew_a_per_s, 10.0);
}

void TestCliRuns::cycle_link_drop_in_the_first_reads_data()
{
    QTest::addColumn<int>("answered"); // commands answered before the supply closes, the probe included

    // The counts follow the order of the first reads: the probe is 1, the slew rate 2 and the
    // status 3. Another command added before them would shift both rows.
    QTest::newRow("after the slew rate") << 2;
    QTest::newRow("after the status") << 3;
}

void TestCliRuns::cycle_link_drop_in_the_first_reads()
{
    QFETCH(int, answered);
    const QString address = QStringLiteral("127.0.223.3");
    auto host = started_at(address);
    QVERIFY(host);
    const QStringList at{"-a", address, "--transport", "tcp"};
    CHECK_CODE(run_cli(QStringList{"on"} + at), 0);
    // Set after `on`, whose own commands would otherwise use up the count.
    host->set_drop_after(answered);
    const CliRun run = run_cli(
        QStringList{"cycle", "--upper", "3", "--lower", "-3", "--cycles", "1", "--hold", "0", "--final", "1", "--json"}
        + at);
    // A lost link ends with 3, whereas an interrupted or refused cycle ends with 1.
    CHECK_CODE(run, 3);
    QCOMPARE(run.last_json().value("ending").toString(), QStringLiteral("link-lost"));
    QCOMPARE(run.last_json().value("link_dropped").toBool(), true);
    QCOMPARE(ramps_and_rates(*host), QStringList());
}

void TestCliRuns::cycle_leaves_another_clients_slew_rate()
{
    // A run at 4 A/s on a supply at 7 A/s holds 3 A; meanwhile another
    // client sets 5 A/s. Stopped, the run reads 5 and leaves it.
    const QString address = QStringLiteral("127.0.223.4");
    auto host = started_at(address, 7.0);
    QVERIFY(host);
    const QStringList at{"-a", address};
    CHECK_CODE(run_cli(QStringList{"on"} + at), 0);
    QProcess p;
    prepare(p);
    // The hold of 30 s keeps the run in one place long enough for the second client to start, set
    // its rate and finish.
    p.start(cli_program(),
        QStringList{"cycle", "--upper", "3", "--lower", "-3", "--cycles", "1", "--hold", "30", "--final", "1", "--slew",
            "4", "--json"}
            + at);
    QVERIFY(p.waitForStarted(30000));
    QByteArray err;
    QVERIFY2(wait_for_stderr(p, &err, "holding 3.0000 A"), err.constData());
    CHECK_CODE(run_cli(QStringList{"slew", "5"} + at), 0);
    // Clears the other client's MWSR from the record; any MWSR seen after this would be the run's
    // own.
    host->clear_wire();
    p.terminate();
    const CliRun run = finished(p);

    CHECK_CODE(run, 1);
    const QJsonObject json = run.last_json();
    QCOMPARE(json.value("ramp_stopped").toBool(), true);
    QCOMPARE(json.value("slew_restored").toBool(true), false);
    const QString report = json.value("report").toString();
    QVERIFY2(report.contains(QLatin1String("the slew rate was not restored: another client changed it to 5.0 A/s "
                                           "during the run (this run had set 4.0 A/s, 7.0 A/s was in force before)")),
        qPrintable(report));
    // The stop is sent and no rate follows it: restoring 7 A/s would undo what the other client
    // chose.
    QCOMPARE(ramps_and_rates(*host), QStringList{"MRM:STOP"});
    QCOMPARE(host->state().slew_a_per_s, 5.0);
}

void TestCliRuns::watch_ends_when_its_reader_goes()
{
    // `watch | head -1`: once the reader has gone, the next row cannot be
    // written, and the watch ends as SIGTERM would end it.
    const QString address = QStringLiteral("127.0.223.5");
    auto host = started_at(address);
    QVERIFY(host);
    QProcess p;
    QProcess head;
    prepare(p);
    // The pipe between the two has to be set up before either process starts.
    p.setStandardOutputProcess(&head);
    // Two lines are the CSV header and the first row, so the reader leaves once real data has come
    // through.
    head.start(QStringLiteral("head"), {"-n", "2"});
    p.start(cli_program(), {"watch", "--csv", "--interval", "50", "-a", address});
    QVERIFY(p.waitForStarted(30000) && head.waitForStarted(30000));
    QVERIFY(head.waitForFinished(30000));
    QCOMPARE(head.readAllStandardOutput().count('\n'), 2);
    // Counted after head has gone; each MST stands for one poll, and the number may grow by two at
    // most from here.
    const int polled = host->lines().count("MST");
    QVERIFY2(p.waitForFinished(30000), "the watch went on polling");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // 141 is 128 + 13, the shell's code for SIGPIPE, but returned by a normal exit: the program
    // was not killed and could still finish its work.
    QCOMPARE(p.exitCode(), 141);
    // No more than the row whose write failed, and the one under way then.
    QVERIFY2(host->lines().count("MST") <= polled + 2, qPrintable(QString::number(host->lines().count("MST"))));
}

void TestCliRuns::closed_output_starts_no_other_supply()
{
    // A closed stdout ends the command at the first failed write: the
    // second supply never hears of it.
    auto first = started_at(QStringLiteral("127.0.223.6"));
    auto second = started_at(QStringLiteral("127.0.223.7"));
    QVERIFY(first && second);
    QProcess p;
    QProcess reader; // reads nothing and goes
    prepare(p);
    p.setStandardOutputProcess(&reader);
    reader.start(QStringLiteral("true"), QStringList());
    // Waiting here makes sure that the reader has gone before the program writes its first byte.
    QVERIFY(reader.waitForFinished(30000));
    p.start(cli_program(), {"status", "-a", "127.0.223.6", "-a", "127.0.223.7"});
    QVERIFY(p.waitForStarted(30000));
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 141);
    // The first supply is queried before anything is written, so it has seen MST; an empty record
    // for the second shows that the command ended in between.
    QVERIFY(first->lines().contains("MST"));
    QCOMPARE(second->lines(), QList<QByteArray>());
}

void TestCliRuns::params_write_ends_in_order_on_a_signal_data()
{
    QTest::addColumn<int>("signal_number");
    QTest::addColumn<int>("code");

    // The codes are 128 plus the signal number: 2 gives 130, 15 gives 143 and 1 gives 129.
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 129;
}

void TestCliRuns::params_write_ends_in_order_on_a_signal()
{
    QFETCH(int, signal_number);
    QFETCH(int, code);
    const QString address = QStringLiteral("127.0.223.8");
    auto host = started_at(address);
    QVERIFY(host);
    host->set_delay_ms(30); // a cell takes a while
    QProcess p;
    prepare(p);
    p.start(cli_program(),
        {"params", "write", write_file("all.EP5", all_rows()), "--password-file", write_file("password", "letmein\n"),
            "-a", address, "--json"});
    QVERIFY(p.waitForStarted(30000));
    // Row 3 on the wire means that rows 0 to 3 have been sent, which is where the minimum of 4
    // writes below comes from. With the delay per answer, plenty of the 31 rows are still to come.
    QTRY_VERIFY_WITH_TIMEOUT(host->lines().contains("MWG:3:3.5"), 30000);
    QCOMPARE(::kill(pid_t(p.processId()), signal_number), 0);
    const CliRun run = finished(p);

    CHECK_CODE(run, code);
    const QStringList seen = commands_seen(*host);
    // The cell under way finished, no other was sent; full access was given up last.
    const QStringList writes = seen.filter(QRegularExpression(QStringLiteral("^MWG:")));
    QVERIFY2(writes.size() >= 4 && writes.size() < 31, qPrintable(writes.join(QLatin1Char(' '))));
    // The last word sent is not the supply's password, so it takes the access away; the state
    // checked next confirms that.
    QCOMPARE(seen.last(), QStringLiteral("PASSWORD:Tavol"));
    QVERIFY(!host->state().password_ok);
    // Rows are written in file order without gaps, so the first writes.size() cells must hold
    // their own values, row 3 holding "3.5".
    for (int row = 0; row < writes.size(); ++row)
        QCOMPARE(host->state().cells.at(row), QStringLiteral("%1.5").arg(row));
    // What was written is told.
    const QJsonObject json = run.last_json();
    // The report has to agree with the wire: with five MWG commands seen, five entries in the JSON
    // and "after 5 of 31 rows" on stderr.
    QCOMPARE(json.value("written").toArray().size(), writes.size());
    QCOMPARE(json.value("signal").toInt(), signal_number);
    QVERIFY2(run.err.contains(
                 QStringLiteral("stopped by signal %1 after %2 of 31 rows").arg(signal_number).arg(writes.size())),
        qPrintable(run.shown()));
}

void TestCliRuns::unanswered_relock_is_fine()
{
    // The relock word is expected to be refused; no answer to it is as good.
    const QString address = QStringLiteral("127.0.223.9");
    auto host = started_at(address);
    QVERIFY(host);
    // Slows the supply down so that the reply can be changed between the first cell and the
    // relock.
    host->set_delay_ms(20);
    QProcess p;
    prepare(p);
    p.start(cli_program(),
        {"params", "write", write_file("two.EP5", "0:0.5\n13:1.25\n"), "--password-file",
            write_file("password", "letmein\n"), "-a", address});
    QVERIFY(p.waitForStarted(30000));
    // Once the password is in, the supply stops answering passwords.
    QTRY_VERIFY_WITH_TIMEOUT(host->lines().contains("MWG:0:0.5"), 30000);
    // An empty reply means no answer. Set any earlier, it would swallow the answer to the real
    // password and the write would not start.
    host->set_reply("PASSWORD", QByteArray());
    const CliRun run = finished(p);
    CHECK_CODE(run, 0);
    QCOMPARE(commands_seen(*host).last(), QStringLiteral("PASSWORD:Tavol"));
}

void TestCliRuns::password_file_must_be_a_regular_file_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "fifo";
    QTest::newRow("folder") << "folder";
    QTest::newRow("device") << "device";
}

void TestCliRuns::password_file_must_be_a_regular_file()
{
    QFETCH(QString, kind);
    const QString address = QStringLiteral("127.0.223.10");
    auto host = started_at(address);
    QVERIFY(host);
    QString path;
    if (kind == QLatin1String("fifo")) {
        path = scratch()->filePath(QStringLiteral("password-fifo"));
        // mkfifo fails when the path exists, so a FIFO left by an earlier run of this row goes
        // first.
        QFile::remove(path);
        // No process opens this FIFO for writing, so an ordinary open for reading would hang until
        // the 20 s limit given to run_cli.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        path = scratch()->path();
    } else {
        path = QStringLiteral("/dev/zero");
    }
    // Never blocked on the FIFO, never reading the device without end.
    const CliRun run = run_cli(
        {"params", "write", write_file("one.EP5", "13:1.25\n"), "--password-file", path, "-a", address}, 20000);
    // Code 2 and an empty record go together: the file is refused before the supply is contacted.
    CHECK_CODE(run, 2);
    QVERIFY2(run.err.contains(QLatin1String("not a regular file")), qPrintable(run.shown()));
    QCOMPARE(host->lines(), QList<QByteArray>());
}

void TestCliRuns::worst_exit_code_of_several_supplies_data()
{
    QTest::addColumn<QStringList>("supplies"); // "ok", "nak", "gone", in the order given
    QTest::addColumn<int>("code");

    // The highest code wins, 3 over 1 over 0. Both orders are listed so that neither the first nor
    // the last result could pass for the worst.
    QTest::newRow("no link after a refusal") << QStringList{"nak", "gone"} << 3;
    QTest::newRow("no link before a refusal") << QStringList{"gone", "nak"} << 3;
    QTest::newRow("a refusal after done") << QStringList{"ok", "nak"} << 1;
    QTest::newRow("a refusal before done") << QStringList{"nak", "ok"} << 1;
    QTest::newRow("no link between done") << QStringList{"ok", "gone", "ok"} << 3;
    QTest::newRow("all done") << QStringList{"ok", "ok"} << 0;
}

void TestCliRuns::worst_exit_code_of_several_supplies()
{
    QFETCH(QStringList, supplies);
    QFETCH(int, code);
    // Owns the hosts until the end of the test; they must outlive the run and still be there for
    // the check of their records.
    std::vector<std::unique_ptr<sim::Host>> hosts;
    QStringList args{"on", "--transport", "tcp"};
    for (int i = 0; i < supplies.size(); ++i) {
        const QString address = QStringLiteral("127.0.223.%1").arg(20 + i);
        args << "-a" << address;
        if (supplies.at(i) == QLatin1String("gone"))
            continue; // nothing listens there
        hosts.push_back(started_at(address));
        QVERIFY(hosts.back());
        if (supplies.at(i) == QLatin1String("nak"))
            hosts.back()->set_reply("MON", "#MON:NAK\r\n");
    }
    const CliRun run = run_cli(args);
    CHECK_CODE(run, code);
    // A supply that fails does not stop the others: every host that runs has received MON,
    // whatever happened before its turn.
    for (const auto &host : hosts)
        QVERIFY(host->lines().contains("MON"));
}

void TestCliRuns::json_ok_only_when_done_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("upset");

    QTest::newRow("on, refused") << QStringList{"on"} << "nak MON";
    QTest::newRow("set, refused") << QStringList{"set", "3"} << "nak MWI";
    QTest::newRow("slew, unanswered") << QStringList{"slew", "5"} << "silent MWSR";
    // The query itself is answered here; the fault it reports is enough for exit code 1 and "ok":
    // false.
    QTest::newRow("status with a fault") << QStringList{"status"} << "trip";
}

void TestCliRuns::json_ok_only_when_done()
{
    QFETCH(QStringList, command);
    QFETCH(QString, upset);
    const QString address = QStringLiteral("127.0.223.30");
    auto host = started_at(address);
    QVERIFY(host);
    // The text in `upset` is a small code: "nak MWI" makes the supply answer MWI with "#MWI:NAK",
    // "silent MWSR" leaves MWSR unanswered, and "trip" raises an over-current fault. mid(4) and
    // mid(7) cut off the first word and its space.
    if (upset == QLatin1String("trip"))
        host->trip(sim::STATUS_OVER_CURRENT);
    else if (upset.startsWith(QLatin1String("nak ")))
        host->set_reply(upset.mid(4).toLatin1(), "#" + upset.mid(4).toLatin1() + ":NAK\r\n");
    else
        host->set_reply(upset.mid(7).toLatin1(), QByteArray());
    const CliRun run = run_cli(command + QStringList{"-a", address, "--json"});
    CHECK_CODE(run, 1);
    const QJsonObject json = run.last_json();
    // Defaults to true so that a missing "ok" fails too.
    QCOMPARE(json.value("ok").toBool(true), false);
    QCOMPARE(json.value("exit").toInt(), 1);
}

void TestCliRuns::watch_several_supplies_one_silent()
{
    // One supply of three goes silent: the other two keep a row per interval,
    // and the silent one gets a row that says so.
    auto first = started_at(QStringLiteral("127.0.223.40"));
    auto silent = started_at(QStringLiteral("127.0.223.41"));
    auto third = started_at(QStringLiteral("127.0.223.42"));
    QVERIFY(first && silent && third);
    QProcess p;
    prepare(p);
    // A silent query waits 20 x 50 ms: a row of it would take 6 s.
    p.start(cli_program(),
        {"watch", "--csv", "--interval", "200", "--count", "6", "-a", "127.0.223.40", "-a", "127.0.223.41", "-a",
            "127.0.223.42"});
    QVERIFY(p.waitForStarted(30000));
    // The supply goes silent once its first reading is under way, so the program has already
    // reached it and does not meet it as absent from the start.
    QTRY_VERIFY_WITH_TIMEOUT(silent->lines().contains("MRTS"), 30000);
    silent->set_silent(true);
    QElapsedTimer clock;
    clock.start();
    const CliRun run = finished(p);
    CHECK_CODE(run, 1);
    // Drops the header; six rounds of three supplies leave 18 rows.
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1);
    QCOMPARE(lines.size(), 18);
    int missing = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QString address = lines.at(i).section(QLatin1Char(','), 1, 1);
        QCOMPARE(address, QStringLiteral("127.0.223.%1").arg(40 + i % 3));
        // The other two must show a reading, the third field, in each round.
        if (i % 3 != 1) {
            QVERIFY2(!lines.at(i).section(QLatin1Char(','), 2, 2).isEmpty(), qPrintable(lines.at(i)));
        } else if (lines.at(i).endsWith(QLatin1String(",no readings within the interval"))) {
            ++missing;
            QVERIFY2(lines.at(i).section(QLatin1Char(','), 2, 2).isEmpty(), qPrintable(lines.at(i)));
        }
    }
    // Four of six are required, not all: the first rounds may still hold readings taken before the
    // silence.
    QVERIFY2(missing >= 4, qPrintable(run.out));
    // Six rounds of 200 ms, not six rows of the silent supply's 6 s; the
    // silent supply's read under way is waited for at the end (at most 6 s).
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
}

void TestCliRuns::cycle_ends_in_order_on_a_signal_data()
{
    QTest::addColumn<int>("signal_number");
    // SIGTERM is not listed, as other cycle tests here already end their run with terminate().
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestCliRuns::cycle_ends_in_order_on_a_signal()
{
    QFETCH(int, signal_number);
    const QString address = QStringLiteral("127.0.223.50");
    auto host = started_at(address);
    QVERIFY(host);
    const QStringList at{"-a", address};
    CHECK_CODE(run_cli(QStringList{"on"} + at), 0);
    QProcess p;
    prepare(p);
    p.start(cli_program(),
        QStringList{
            "cycle", "--upper", "3", "--lower", "-3", "--cycles", "1", "--hold", "30", "--final", "1", "--slew", "30"}
            + at);
    QVERIFY(p.waitForStarted(30000));
    QByteArray err;
    QVERIFY2(wait_for_stderr(p, &err, "holding 3.0000 A"), err.constData());
    QCOMPARE(::kill(pid_t(p.processId()), signal_number), 0);
    CliRun run = finished(p);
    // Puts back what wait_for_stderr took, so the message is searched in the complete text.
    run.err.prepend(QString::fromUtf8(err));
    // A cycle ends with 1 on a signal, unlike params write, which returns 128 plus the signal
    // number.
    CHECK_CODE(run, 1);
    // The hold begins once the readback is within the tolerance: the ramp may
    // still have been on its last hundredths when the signal stopped it.
    const QRegularExpressionMatch stop
        = QRegularExpression(QStringLiteral("cycle: interrupted; the ramp was stopped at (-?\\d+\\.\\d{3}) A"))
              .match(run.err);
    QVERIFY2(stop.hasMatch(), qPrintable(run.shown()));
    QVERIFY2(std::fabs(stop.captured(1).toDouble() - 3.0) <= cycle::DEFAULT_TOLERANCE_A, qPrintable(run.shown()));
    QVERIFY2(run.err.contains(QLatin1String("the slew rate 10.0 A/s in force before was restored")),
        qPrintable(run.shown()));
    const QStringList sent = ramps_and_rates(*host);
    // Looks at the commands from the stop onwards: the ramp is stopped first, then the old rate is
    // put back, and nothing follows. The run's own rate and ramp come earlier and are left out.
    QCOMPARE(sent.mid(sent.indexOf(QStringLiteral("MRM:STOP"))), (QStringList{"MRM:STOP", "MWSR:10.0"}));
    QCOMPARE(host->state().slew_a_per_s, 10.0);
}

void TestCliRuns::params_write_to_a_closed_output_relocks()
{
    // The summary cannot be written: exit 141, and full access was given up all the same.
    const QString address = QStringLiteral("127.0.223.51");
    auto host = started_at(address);
    QVERIFY(host);
    QProcess p;
    QProcess reader;
    prepare(p);
    p.setStandardOutputProcess(&reader);
    reader.start(QStringLiteral("true"), QStringList());
    QVERIFY(reader.waitForFinished(30000));
    p.start(cli_program(),
        {"params", "write", write_file("two.EP5", "0:0.5\n13:1.25\n"), "--password-file",
            write_file("password", "letmein\n"), "-a", address});
    QVERIFY(p.waitForStarted(30000));
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 141);
    // Both rows are written although nobody reads the output, because the output is first needed
    // for the summary.
    QCOMPARE(commands_seen(*host).filter(QRegularExpression(QStringLiteral("^MWG:"))),
        (QStringList{"MWG:0:0.5", "MWG:13:1.25"}));
    QCOMPARE(commands_seen(*host).last(), QStringLiteral("PASSWORD:Tavol"));
    QVERIFY(!host->state().password_ok);
}

// Written out instead of using a Qt Test macro because the settings folder has to be set before
// the application object exists and before a program is started. The first call of scratch()
// happens here, so its folder outlives the tests.
int main(int argc, char *argv[])
{
    kt::use_settings_folder(scratch()->path());
    QCoreApplication app(argc, argv);
    TestCliRuns tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_cli_runs.moc"
