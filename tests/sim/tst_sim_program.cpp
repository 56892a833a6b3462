/*
 * Runs the built kestrane-sim executable as a child process and tests it from outside: exit codes
 * and messages, the console on its standard input, and its TCP port. initTestCase locates the
 * program once and the tests start it from that path. Sessions ask for port 0, read the port
 * actually bound from the banner on standard output, connect to it, and finish with quit and a
 * check of the exit code. Output arrives in pieces, so it is gathered until an expected text
 * appears. Console confirmations are awaited before the effect is checked over TCP, because the
 * two channels are independent.
 */
#include <QtTest>

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include "sim_options.h"
#include "sim_test_util.h"

// The kestrane-sim program itself, run as an operator runs it.
class TestSimProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exits_data();
    void exits();
    void session_with_the_control_console_data();
    void session_with_the_control_console();
    void an_over_long_control_line_is_ignored();
    void verbose_switched_from_the_console();
    void accepts_again_after_the_descriptor_limit();

private:
    QString program_;
};

static const char *const ADDRESS = "127.0.50.8";

// Qt Test runs this once before the tests and skips them if it fails, so a program that was not
// built gives one clear message.
void TestSimProgram::initTestCase()
{
    // Built beside the tests: <build>/tests/tst_sim_program and <build>/sim/kestrane-sim.
    program_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/kestrane-sim");
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_ + QStringLiteral(" is not built")));
}

// Requests for information end with code 0, command lines that cannot be used with code 2.
void TestSimProgram::exits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stdout_has");
    QTest::addColumn<QString>("stderr_has");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--memory-file PATH"
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "kestrane-sim 1.5.0"
                             << "";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << ""
                                    << "unknown option \"--frobnicate\"";
    QTest::newRow("bad value") << QStringList{"--port", "x"} << 2 << ""
                               << "option --port";
    const QString here = QCoreApplication::applicationDirPath();
    // A usable address and a port picked by the system, so that in the rows built on this only the
    // added option can be the reason for the exit.
    const QStringList where{"--address", ADDRESS, "--port", "0", "--no-module"};
    QTest::newRow("memory file in a folder that does not exist")
        << where + QStringList{"--memory-file", here + "/no such folder/cells.txt"} << 2 << ""
        << "option --memory-file: the folder " + here + "/no such folder does not exist";
    // The folder exists, so this gets past the complaint of the row above and must be refused for
    // not being a file.
    QTest::newRow("memory file that is a folder") << where + QStringList{"--memory-file", here} << 2 << ""
                                                  << "is not a regular file";
    // An empty place between commas, or after the last one, is an error and is not skipped
    // silently.
    QTest::newRow("empty place in a cell list") << where + QStringList{"--nak-cells", "1,,2"} << 2 << ""
                                                << "option --nak-cells";
    QTest::newRow("cell list ending in a comma") << where + QStringList{"--nak-cells", "5,"} << 2 << ""
                                                 << "option --nak-cells";
    QTest::newRow("baud below the range") << where + QStringList{"--baud", "10"} << 2 << ""
                                          << "option --baud";
}

void TestSimProgram::exits()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, stdout_has);
    QFETCH(QString, stderr_has);
    QProcess p;
    p.start(program_, args);
    // Also fails for a program that accepted a bad option and kept running, since it would not
    // finish within the time limit.
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(out.contains(stdout_has), qPrintable(out));
    QVERIFY2(err.contains(stderr_has), qPrintable(err));
    // For the help text the whole output must match, not just the part named in the row.
    if (args == QStringList{"--help"})
        QCOMPARE(out, sim::usage_text());
}

// The second column is the line end expected in replies: --cr-only changes it from CR LF to a bare
// CR.
void TestSimProgram::session_with_the_control_console_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("defaults but the address") << QStringList{} << QByteArray("\r\n");
    QTest::newRow("cr only, verbose") << QStringList{"--cr-only", "--verbose"} << QByteArray("\r");
}

void TestSimProgram::session_with_the_control_console()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, end);
    QProcess p;
    // Port 0 lets the system choose free ports, so a run does not depend on particular ports being
    // unused.
    p.start(program_,
        QStringList{"--address", ADDRESS, "--port", "0", "--menu-port", "0", "--command-port", "0", "--noise", "0"}
            + args);
    QVERIFY(p.waitForStarted(simtest::TIMEOUT_MS));
    // The first line says where it listens.
    QByteArray banner;
    // The loop also ends on a timeout or when the program exits. The match below then fails and
    // shows what was received.
    while (!banner.contains('\n') && p.waitForReadyRead(simtest::TIMEOUT_MS))
        banner += p.readAllStandardOutput();
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("supply on ([0-9.]+) port (\\d+) \\(TCP, UDP\\)"))
              .match(QString::fromLocal8Bit(banner));
    QVERIFY2(m.hasMatch(), banner.constData());
    QCOMPARE(m.captured(1), QString::fromLatin1(ADDRESS));
    const quint16 port = static_cast<quint16>(m.captured(2).toUInt());

    // Lines as typed by hand: LF alone.
    auto tcp = simtest::connect_tcp(QHostAddress(QLatin1String(ADDRESS)), port);
    QVERIFY(tcp);
    tcp->write("TEST\nMST\n");
    tcp->flush();
    // Both commands went out in one write. The replies must come back in the same order, with the
    // configured line end although the commands ended in LF alone.
    QCOMPARE(simtest::read_until(*tcp, "#MST:00" + end), "#TEST:OK" + end + "#MST:00" + end);

    // A fault switched on from standard input shows on the wire.
    p.write("bit overcurrent on\n");
    QByteArray said;
    // Waits for the console to confirm before the status is asked for. Otherwise MST could
    // overtake the command on standard input.
    while (!said.contains("forced on") && p.waitForReadyRead(simtest::TIMEOUT_MS))
        said += p.readAllStandardOutput();
    QVERIFY2(said.contains("overcurrent forced on"), said.constData());
    QCOMPARE(simtest::exchange(*tcp, "MST", end), "#MST:40" + end);

    // A client that goes does not stop it.
    tcp->abort();
    tcp = simtest::connect_tcp(QHostAddress(QLatin1String(ADDRESS)), port);
    QVERIFY(tcp);
    // The reply to MRG is the bare cell text without the command's name, and it ends in CR in both
    // rows, so "\r" is passed here instead of end.
    QCOMPARE(simtest::exchange(*tcp, "MRG:27", "\r"), QByteArray("KESTRANE-SIM\r"));

    p.write("quit\n");
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Read after the process has finished, so the log is complete.
    const QByteArray log = p.readAllStandardError();
    if (args.contains(QStringLiteral("--verbose"))) {
        // In the log "<" marks a line received and ">" one sent, with the CR written out as a
        // backslash and an r.
        QVERIFY2(log.contains("< MRG:27"), log.constData());
        QVERIFY2(log.contains("> KESTRANE-SIM\\r"), log.constData());
    } else {
        QVERIFY2(log.isEmpty(), log.constData());
    }
    // Once the program has ended nothing may listen on its port, so this connection has to fail.
    QTcpSocket after;
    after.connectToHost(QHostAddress(QLatin1String(ADDRESS)), port);
    QVERIFY(!after.waitForConnected(simtest::TIMEOUT_MS));
}

namespace {
// Reads standard output until it holds `text`.
QByteArray read_stdout_until(QProcess &p, const QByteArray &text)
{
    // On a timeout or an exit this returns whatever has come so far, so callers must check the
    // content. Output that arrives together with the text is consumed too and will not be seen by
    // a later call.
    QByteArray said;
    while (!said.contains(text) && p.waitForReadyRead(simtest::TIMEOUT_MS))
        said += p.readAllStandardOutput();
    return said;
}

// The supply port that the banner names.
quint16 banner_port(QProcess &p)
{
    // Waits for the end of the line, so the port number cannot be cut off halfway.
    const QByteArray banner = read_stdout_until(p, "\n");
    const QRegularExpressionMatch m
        = QRegularExpression(QStringLiteral("port (\\d+)")).match(QString::fromLocal8Bit(banner));
    // 0 stands for failure, as it is never a port that a client could connect to.
    return m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
}
} // namespace

void TestSimProgram::an_over_long_control_line_is_ignored()
{
    QProcess p;
    p.start(program_, QStringList{"--address", ADDRESS, "--port", "0", "--no-module"});
    QVERIFY(p.waitForStarted(simtest::TIMEOUT_MS));
    QVERIFY(banner_port(p) != 0);

    // A line of 8 MB without a line end, then a command.
    const QByteArray chunk(1 << 16, 'x');
    // 128 chunks of 65536 bytes make 8388608 bytes.
    for (int i = 0; i < 128; ++i) {
        p.write(chunk);
        // A pipe holds only a limited amount, so this times out if the program stops reading its
        // input. It also keeps the data from piling up in this process.
        QVERIFY(p.waitForBytesWritten(simtest::TIMEOUT_MS));
    }
    // The leading line end closes the long line. The command after it must still be carried out.
    p.write("\nbit overcurrent on\n");
    // The notice about the long line comes before this confirmation, so one wait collects both.
    const QByteArray said = read_stdout_until(p, "forced on");
    QVERIFY2(said.contains("control line longer than 4096 bytes ignored"), said.left(200).constData());
    QVERIFY2(said.contains("overcurrent forced on"), said.left(200).constData());
    // Only the notice: the long line itself was not run as a command.
    QVERIFY2(!said.contains("xxxx"), said.left(200).constData());

    p.write("quit\n");
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    QCOMPARE(p.exitCode(), 0);
}

// "verbose on" starts the log of every line on standard error, "verbose off" ends it.
void TestSimProgram::verbose_switched_from_the_console()
{
    QProcess p;
    p.start(program_, QStringList{"--address", ADDRESS, "--port", "0", "--no-module"});
    QVERIFY(p.waitForStarted(simtest::TIMEOUT_MS));
    const quint16 port = banner_port(p);
    QVERIFY(port != 0);
    auto tcp = simtest::connect_tcp(QHostAddress(QLatin1String(ADDRESS)), port);
    QVERIFY(tcp);
    // Sent before logging is switched on, so the log must not contain it.
    QCOMPARE(simtest::exchange(*tcp, "MRG:26", "\r"), QByteArray("2024-03-18\r"));

    p.write("verbose on\n");
    // The confirmation shows that the switch has taken effect before the next command goes out
    // over TCP.
    QVERIFY(read_stdout_until(p, "\n").contains("verbose on"));
    QCOMPARE(simtest::exchange(*tcp, "MRG:27", "\r"), QByteArray("KESTRANE-SIM\r"));
    p.write("verbose off\n");
    QVERIFY(read_stdout_until(p, "\n").contains("verbose off"));
    QCOMPARE(simtest::exchange(*tcp, "MRG:28", "\r"), QByteArray("ORVEX-2048-SIM\r"));

    p.write("quit\n");
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray log = p.readAllStandardError();
    QVERIFY2(log.contains("< MRG:27"), log.constData());
    QVERIFY2(log.contains("> KESTRANE-SIM\\r"), log.constData());
    // Cells 26 and 28 were read just before and just after the logged period. Their absence shows
    // that the log covers that period alone.
    QVERIFY2(!log.contains("MRG:26"), log.constData());
    QVERIFY2(!log.contains("MRG:28"), log.constData());
}

void TestSimProgram::accepts_again_after_the_descriptor_limit()
{
    // The simulator with few descriptors: more clients than it can take.
    QProcess p;
    // The shell lowers the descriptor limit for itself and then becomes the simulator through
    // exec, so p's pipes and exit code are the simulator's own. The first argument after the
    // script is $0, here the program, and the rest are passed on as "$@".
    p.start(QStringLiteral("/bin/sh"),
        QStringList{
            "-c", R"(ulimit -n 48 && exec "$0" "$@")", program_, "--address", ADDRESS, "--port", "0", "--no-module"});
    QVERIFY(p.waitForStarted(simtest::TIMEOUT_MS));
    const quint16 port = banner_port(p);
    QVERIFY(port != 0);
    const QHostAddress address{QLatin1String(ADDRESS)};

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // 64 clients are more than 48 descriptors can serve, even before counting those the program
    // needs for itself.
    for (int i = 0; i < 64; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(address, port);
        QVERIFY(client->waitForConnected(simtest::TIMEOUT_MS)); // the system's backlog takes it
        clients.push_back(std::move(client));
    }
    // Each read returns only what is new, so the polled expression appends to this buffer. A
    // message split over two reads is still found.
    QByteArray log;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (log += p.readAllStandardError()).contains("trying again"), log.constData(), simtest::TIMEOUT_MS);
    QVERIFY2(log.contains("cannot accept a connection on port"), log.constData());

    // Once the clients have gone, a new one is served.
    clients.clear();
    auto tcp = simtest::connect_tcp(address, port);
    QVERIFY(tcp);
    // A connection alone proves little, because the system's backlog accepts it. Only a reply
    // shows that the program is taking clients again.
    QCOMPARE(simtest::exchange(*tcp, "MST"), QByteArray("#MST:00\r\n"));
    tcp.reset();

    p.write("quit\n");
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    QCOMPARE(p.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_sim_program.moc"
