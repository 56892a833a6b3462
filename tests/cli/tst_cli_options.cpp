/*
 * Checks the command-line parser through three table-driven tests: help output, the splitting of
 * address lists, and the bounds made from a minimum and a maximum. A slot ending in _data fills
 * the table, and QtTest then runs the slot of the same name once per row.
 */
#include <QtTest>

#include "cli/cli_options.h"

// The command line of kestrane-cli read in process, without an application
// object (as a library user or a fuzzer calls it).
class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void help_without_an_application_data();
    void help_without_an_application();
    void address_lists_data();
    void address_lists();
    void limits_data();
    void limits();
};

void TestCliOptions::help_without_an_application_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shown");

    QTest::newRow("overview") << QStringList{"--help"} << "params diff FILE.EP5";
    QTest::newRow("on") << QStringList{"on", "--help"} << "Usage: kestrane-cli on [options]";
    QTest::newRow("set") << QStringList{"set", "-h"} << "--max <AMPERES>";
    QTest::newRow("params read") << QStringList{"params", "read", "--help"} << "-o, --output <FILE>";
}

void TestCliOptions::help_without_an_application()
{
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    // The empty environment keeps variables of the machine running the test out of the result.
    const cli::Parsed parsed = cli::parse_arguments(args, QProcessEnvironment());
    QVERIFY(parsed.error.isEmpty());
    QVERIFY(parsed.invocation.help);
    QVERIFY2(parsed.help_text.contains(shown), qPrintable(parsed.help_text));
    QVERIFY(parsed.help_text.contains(QLatin1String("Exit codes:")));
}

void TestCliOptions::address_lists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("one") << "127.0.0.1" << QStringList{"127.0.0.1"};
    QTest::newRow("commas and spaces") << " 127.0.0.1, 127.0.0.2  127.0.0.3,,"
                                       << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    QTest::newRow("lines with a comment") << "# hall\n127.0.0.1\r\n\n  # 127.0.0.9\n127.0.0.2\n"
                                          << QStringList{"127.0.0.1", "127.0.0.2"};
    QTest::newRow("empty") << "" << QStringList();
}

void TestCliOptions::address_lists()
{
    QFETCH(QString, text);
    QFETCH(QStringList, addresses);
    QCOMPARE(cli::address_list(text), addresses);
}

void TestCliOptions::limits_data()
{
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<double>("lowest");
    QTest::addColumn<double>("highest");

    QTest::newRow("defaults") << -10 << 10 << -10.0 << 10.0;
    // With 5 and 2 the minimum wins: both bounds become 5.0. The two are not swapped into a range
    // from 2 to 5.
    QTest::newRow("minimum above maximum: one value") << 5 << 2 << 5.0 << 5.0;
    QTest::newRow("equal") << 3 << 3 << 3.0 << 3.0;
}

void TestCliOptions::limits()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    const cli::CurrentLimits limits{min, max};
    QCOMPARE(limits.lowest(), lowest);
    QCOMPARE(limits.highest(), highest);
}

// This main() constructs no QCoreApplication. QTEST_MAIN would create one and so hide a parser
// that had come to depend on it.
QTEST_APPLESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
