#include <QtTest>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include "sim_host.h"
#include "test_support.h"

// The benchmarks' hook in the built program: with KESTRANE_BENCH_HOOK set the
// program says on stdout when its window is up (and, with "connect", presses
// CONNECT once); without it, it prints nothing and connects to nothing.
class TestBenchHook : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hook_data();
    void hook();

private:
    QString program_;
};

void TestBenchHook::initTestCase()
{
    // Built beside the tests: <build>/tests/tst_bench_hook and <build>/kestrane.
    program_ = QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrane");
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_ + QStringLiteral(" is not built")));
}

void TestBenchHook::hook_data()
{
    QTest::addColumn<QString>("value"); // a null string: the variable is not set
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("connects");

    QTest::newRow("unset") << QString() << "" << false;
    QTest::newRow("empty") << QString(QLatin1String("")) << "" << false;
    QTest::newRow("set") << "1"
                         << "kestrane: window shown\n"
                         << false;
    QTest::newRow("connect") << "connect"
                             << "kestrane: window shown\nkestrane: connect pressed\n"
                             << true;
}

void TestBenchHook::hook()
{
    QFETCH(QString, value);
    QFETCH(QString, out);
    QFETCH(bool, connects);

    sim::Options options;
    options.address = QHostAddress(QStringLiteral("127.0.171.1"));
    options.port = 0;
    options.module = false;
    sim::Host host(options);
    QString error;
    QVERIFY2(host.start(&error), qPrintable(error));
    // The program reads the isolated store: it finds the simulator there.
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.171.1")},
        {QStringLiteral("ip_port"), QString::number(host.port())}});

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("KESTRANE_BENCH_HOOK"));
    if (!value.isNull())
        env.insert(QStringLiteral("KESTRANE_BENCH_HOOK"), value);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(program_, QStringList{});
    QVERIFY(program.waitForStarted(10000));

    // The lines come within moments of the start; without the hook the
    // program is watched for the whole of that generous time.
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 3000 && (out.isEmpty() || got != out.toLatin1())) {
        program.waitForReadyRead(100);
        got += program.readAllStandardOutput();
    }
    program.kill();
    program.waitForFinished(10000);
    got += program.readAllStandardOutput();
    QCOMPARE(QString::fromLatin1(got), out);
    // CONNECT reached the supply: its probe is on the wire, and nothing else ever is.
    QCOMPARE(!host.lines().isEmpty(), connects);
}

KESTRANE_TEST_MAIN(TestBenchHook)
#include "tst_bench_hook.moc"
