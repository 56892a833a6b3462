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

private:
    QString program_;
};

static const char *const ADDRESS = "127.0.50.8";

void TestSimProgram::initTestCase()
{
    // Built beside the tests: <build>/tests/tst_sim_program and <build>/sim/kestrane-sim.
    program_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/kestrane-sim");
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_ + QStringLiteral(" is not built")));
}

void TestSimProgram::exits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("stdout_has");
    QTest::addColumn<QString>("stderr_has");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--memory-file PATH" << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "kestrane-sim 1.5.0" << "";
    QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "" << "unknown option \"--frobnicate\"";
    QTest::newRow("bad value") << QStringList{"--port", "x"} << 2 << "" << "option --port";
}

void TestSimProgram::exits()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, stdout_has);
    QFETCH(QString, stderr_has);
    QProcess p;
    p.start(program_, args);
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), code);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(out.contains(stdout_has), qPrintable(out));
    QVERIFY2(err.contains(stderr_has), qPrintable(err));
    if (args == QStringList{"--help"})
        QCOMPARE(out, sim::usage_text());
}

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
    p.start(program_, QStringList{"--address", ADDRESS, "--port", "0", "--menu-port", "0", "--command-port", "0",
                                  "--noise", "0"}
                          + args);
    QVERIFY(p.waitForStarted(simtest::TIMEOUT_MS));
    // The first line says where it listens.
    QByteArray banner;
    while (!banner.contains('\n') && p.waitForReadyRead(simtest::TIMEOUT_MS))
        banner += p.readAllStandardOutput();
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("supply on ([0-9.]+) port (\\d+) \\(TCP, UDP\\)")).match(QString::fromLocal8Bit(banner));
    QVERIFY2(m.hasMatch(), banner.constData());
    QCOMPARE(m.captured(1), QString::fromLatin1(ADDRESS));
    const quint16 port = static_cast<quint16>(m.captured(2).toUInt());

    // Lines as typed by hand: LF alone.
    auto tcp = simtest::connect_tcp(QHostAddress(QLatin1String(ADDRESS)), port);
    QVERIFY(tcp);
    tcp->write("TEST\nMST\n");
    tcp->flush();
    QCOMPARE(simtest::read_until(*tcp, "#MST:00" + end), "#TEST:OK" + end + "#MST:00" + end);

    // A fault switched on from standard input shows on the wire.
    p.write("bit overcurrent on\n");
    QByteArray said;
    while (!said.contains("forced on") && p.waitForReadyRead(simtest::TIMEOUT_MS))
        said += p.readAllStandardOutput();
    QVERIFY2(said.contains("overcurrent forced on"), said.constData());
    QCOMPARE(simtest::exchange(*tcp, "MST", end), "#MST:40" + end);

    // A client that goes does not stop it.
    tcp->abort();
    tcp = simtest::connect_tcp(QHostAddress(QLatin1String(ADDRESS)), port);
    QVERIFY(tcp);
    QCOMPARE(simtest::exchange(*tcp, "MRG:27", "\r"), QByteArray("KESTRANE-SIM\r"));

    p.write("quit\n");
    QVERIFY(p.waitForFinished(simtest::TIMEOUT_MS));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QByteArray log = p.readAllStandardError();
    if (args.contains(QStringLiteral("--verbose"))) {
        QVERIFY2(log.contains("< MRG:27"), log.constData());
        QVERIFY2(log.contains("> KESTRANE-SIM\\r"), log.constData());
    } else {
        QVERIFY2(log.isEmpty(), log.constData());
    }
    QTcpSocket after;
    after.connectToHost(QHostAddress(QLatin1String(ADDRESS)), port);
    QVERIFY(!after.waitForConnected(simtest::TIMEOUT_MS));
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "tst_sim_program.moc"
