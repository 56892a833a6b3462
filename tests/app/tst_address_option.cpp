/*
 * Checks the address option at three levels: the parser alone on lists of arguments, the main
 * window in this process, and the built program as a child process. The parser rows fix which
 * arguments give a run and which an error. The window tests seed the settings store, make a
 * window, hand it the address directly without going through the parser, trigger a menu action and
 * read the store back. The last test joins the parser's error to the exit code and stderr of a
 * real process.
 */
#include <QtTest>

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>

#include "app/command_line.h"
#include "test_support.h"

// The console started on one supply: --address ADDRESS[:PORT] fills the
// address fields for this run, File, Quit then keeps the saved settings, and
// File, Save still saves them.
class TestAddressOption : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void quit_keeps_the_saved_address_data();
    void quit_keeps_the_saved_address();
    void save_still_saves();
    void bad_address_ends_the_program();
};

void TestAddressOption::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("address");
    // -1 means that no port was given; the rows that fail expect it too.
    QTest::addColumn<int>("port");
    // Only a part of the message, so that its wording can change around it. Rows that succeed
    // leave it empty, and it is not looked at there.
    QTest::addColumn<QString>("error_has");

    QTest::newRow("address alone") << QStringList{"--address", "127.0.3.4"} << true << "127.0.3.4" << -1 << "";
    QTest::newRow("address and port") << QStringList{"--address", "127.0.3.4:10002"} << true << "127.0.3.4" << 10002
                                      << "";
    // The = form, with the lowest port allowed.
    QTest::newRow("with =") << QStringList{"--address=127.0.3.4:1"} << true << "127.0.3.4" << 1 << "";
    // The highest port allowed, after a host name: letters, hyphens and dots pass as well as a
    // numeric address.
    QTest::newRow("host name and port") << QStringList{"--address", "ps-q2.hall-b:65535"} << true << "ps-q2.hall-b"
                                        << 65535 << "";
    // The list still holds Qt's own option and its value, so the parser has to step over both.
    QTest::newRow("with Qt's options") << QStringList{"-platform", "offscreen", "--address", "127.0.3.4"} << true
                                       << "127.0.3.4" << -1 << "";
    QTest::newRow("the last one given") << QStringList{"--address", "127.0.3.4", "--address", "127.0.3.5:7"} << true
                                        << "127.0.3.5" << 7 << "";
    QTest::newRow("port 0") << QStringList{"--address", "127.0.3.4:0"} << false << "" << -1 << "1 to 65535";
    QTest::newRow("port too high") << QStringList{"--address", "127.0.3.4:65536"} << false << "" << -1 << "1 to 65535";
    QTest::newRow("port not a number") << QStringList{"--address", "127.0.3.4:ten"} << false << "" << -1
                                       << "1 to 65535";
    // A colon promises a port: with nothing after it the argument is an error, not the -1 of a
    // port left out.
    QTest::newRow("empty port") << QStringList{"--address", "127.0.3.4:"} << false << "" << -1 << "1 to 65535";
    // The port is good here, so the error has to come from the empty address before the colon.
    QTest::newRow("empty address") << QStringList{"--address", ":10001"} << false << "" << -1 << "not an address";
    QTest::newRow("nothing") << QStringList{"--address", ""} << false << "" << -1 << "not an address";
    QTest::newRow("a space inside") << QStringList{"--address", "127.0.3.4 127.0.3.5"} << false << "" << -1
                                    << "not an address";
    // Although 10001 would pass as a port, the message is about the address, because of the extra
    // colon.
    QTest::newRow("two colons") << QStringList{"--address", "a:b:10001"} << false << "" << -1 << "not an address";
    QTest::newRow("no value") << QStringList{"--address"} << false << "" << -1 << "'--address'";
}

void TestAddressOption::parse()
{
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, error_has);

    // The program's name goes first, as in argv; the row holds only what follows it.
    const command_line::Outcome o
        = command_line::parse(QStringList{QStringLiteral("kestrane")} + args, QStringLiteral("1.0"));
    QCOMPARE(o.action, ok ? command_line::Action::Run : command_line::Action::Error);
    QCOMPARE(o.address, address);
    QCOMPARE(o.port, port);
    if (ok) {
        QVERIFY(o.text.isEmpty());
    } else {
        QCOMPARE(o.exit_code, 2);
        QVERIFY2(o.text.contains(error_has), qPrintable(o.text));
        // The message comes first and the usage text closes it, so the reason is not lost below
        // the usage.
        QVERIFY(o.text.endsWith(command_line::usage_text()));
    }
}

void TestAddressOption::quit_keeps_the_saved_address_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("port_shown");
    QTest::newRow("with a port") << 10007 << "10007";
    // With -1 the port field goes on showing the seeded 10003.
    QTest::newRow("without a port: the saved one") << -1 << "10003";
}

void TestAddressOption::quit_keeps_the_saved_address()
{
    QFETCH(int, port);
    QFETCH(QString, port_shown);
    // Seeded before the window is made, as the second row expects the saved port in its field.
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.232.1")},
        {QStringLiteral("ip_port"), QStringLiteral("10003")}, {QStringLiteral("refresh"), QStringLiteral("80")}});
    Kestrane w;
    w.show();
    w.use_address_for_this_run(QStringLiteral("127.0.232.2"), port);
    QCOMPARE(kt::find<QLineEdit>(&w, "ip_lineEdit")->text(), QStringLiteral("127.0.232.2"));
    QCOMPARE(kt::find<QLineEdit>(&w, "ip_port_lineEdit")->text(), port_shown);
    // An edit that has nothing to do with the address: after Quit the store still has to hold 80,
    // so the whole store is kept, not just the address and port.
    kt::find<QLineEdit>(&w, "refresh_lineEdit")->setText(QStringLiteral("90"));
    kt::find<QAction>(&w, "actionQuit")->trigger();
    QVERIFY(!w.isVisible());
    const QVariantMap stored = kt::stored_settings();
    QCOMPARE(stored.value(QStringLiteral("ip_address")).toString(), QStringLiteral("127.0.232.1"));
    QCOMPARE(stored.value(QStringLiteral("ip_port")).toString(), QStringLiteral("10003"));
    QCOMPARE(stored.value(QStringLiteral("refresh")).toString(), QStringLiteral("80"));
}

void TestAddressOption::save_still_saves()
{
    kt::seed_settings({{QStringLiteral("ip_address"), QStringLiteral("127.0.232.1")}});
    Kestrane w;
    w.show();
    w.use_address_for_this_run(QStringLiteral("127.0.232.3"), 10009);
    kt::find<QAction>(&w, "actionSave")->trigger();
    QCOMPARE(kt::stored_settings().value(QStringLiteral("ip_address")).toString(), QStringLiteral("127.0.232.3"));
    QCOMPARE(kt::stored_settings().value(QStringLiteral("ip_port")).toString(), QStringLiteral("10009"));
}

void TestAddressOption::bad_address_ends_the_program()
{
    // Built beside the tests: <build>/tests/tst_address_option and <build>/kestrane.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrane");
    // Checked first so that a missing build is reported with its path and not as a wrong exit
    // code.
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + QStringLiteral(" is not built")));
    // 99999 is above 65535, so the program has to end on its arguments, before it needs a display.
    const kt::ProgramRun run
        = kt::run_without_display(program, {QStringLiteral("--address"), QStringLiteral("127.0.232.4:99999")});
    // The same code that parse() expects in the outcome of a bad argument.
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(QStringLiteral("1 to 65535")), qPrintable(run.err));
}

KESTRANE_TEST_MAIN(TestAddressOption)
#include "tst_address_option.moc"
