/*
 * Feeds fixed inputs to the parser and small helpers of the command line and compares the results
 * with expected values. Each slot whose name ends in _data fills a table, and Qt Test runs the
 * slot of the same name once per row, where QFETCH takes the columns by name and type. The rows
 * share no state and no supply is contacted. The host name rows also go through look_up_host,
 * which has to refuse bad text by itself.
 */
#include <QtTest>

#include <cmath>

#include "cli/cli_format.h"
#include "cli/cli_options.h"
#include "link/host_lookup.h"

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
    void cycle_plan_data();
    void cycle_plan();
    void host_names_data();
    void host_names();
    void readable_numbers_data();
    void readable_numbers();
};

void TestCliOptions::help_without_an_application_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("shown");

    // With no command before --help, the text has to be the general one, recognised here by a line
    // that mentions another command.
    QTest::newRow("overview") << QStringList{"--help"} << "params diff FILE.EP5";
    QTest::newRow("on") << QStringList{"on", "--help"} << "Usage: kestrane-cli on [options]";
    QTest::newRow("set") << QStringList{"set", "-h"} << "--max <AMPERES>";
    QTest::newRow("params read") << QStringList{"params", "read", "--help"} << "-o, --output <FILE>";
}

void TestCliOptions::help_without_an_application()
{
    QFETCH(QStringList, args);
    QFETCH(QString, shown);
    // The empty environment keeps variables set in the caller's shell from changing what is
    // parsed.
    const cli::Parsed parsed = cli::parse_arguments(args, QProcessEnvironment());
    QVERIFY(parsed.error.isEmpty());
    QVERIFY(parsed.invocation.help);
    // A failure prints the whole help text, since a bare "false" would not show which wording
    // changed.
    QVERIFY2(parsed.help_text.contains(shown), qPrintable(parsed.help_text));
    QVERIFY(parsed.help_text.contains(QLatin1String("Exit codes:")));
}

void TestCliOptions::address_lists_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("addresses");

    QTest::newRow("one") << "127.0.0.1" << QStringList{"127.0.0.1"};
    // Runs of separators count as one and the trailing ",," adds no empty entry: three addresses
    // come out, not five.
    QTest::newRow("commas and spaces") << " 127.0.0.1, 127.0.0.2  127.0.0.3,,"
                                       << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    // Covers CRLF line ends, a blank line and an indented comment; the address inside the comment
    // must not come back as an entry.
    QTest::newRow("lines with a comment") << "# hall\n127.0.0.1\r\n\n  # 127.0.0.9\n127.0.0.2\n"
                                          << QStringList{"127.0.0.1", "127.0.0.2"};
    QTest::newRow("comment after an address") << "127.0.0.1 # rack 1\n127.0.0.2,127.0.0.3# spare, 127.0.0.4\n"
                                              << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    QTest::newRow("host names") << "psu-1.hall-b, localhost\n" << QStringList{"psu-1.hall-b", "localhost"};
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
    // The minimum wins: with 5 and 2 both ends are 5, so lowest() is never above highest().
    QTest::newRow("minimum above maximum: one value") << 5 << 2 << 5.0 << 5.0;
    QTest::newRow("equal") << 3 << 3 << 3.0 << 3.0;
}

void TestCliOptions::limits()
{
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    // Aggregate initialisation goes by position, so the minimum has to stay the first member.
    const cli::CurrentLimits limits{min, max};
    QCOMPARE(limits.lowest(), lowest);
    QCOMPARE(limits.highest(), highest);
}

void TestCliOptions::cycle_plan_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<double>("hold_upper");
    QTest::addColumn<double>("hold_lower");
    QTest::addColumn<QString>("approach");
    QTest::addColumn<double>("tolerance");
    QTest::addColumn<int>("slew"); // 0: the rate in force

    // One --hold fills both hold times.
    QTest::newRow("defaults") << QStringList{"--hold", "2"} << 2.0 << 2.0 << "below" << cycle::DEFAULT_TOLERANCE_A << 0;
    QTest::newRow("holds of their own") << QStringList{"--hold-upper", "1.5", "--hold-lower", "3"} << 1.5 << 3.0
                                        << "below" << cycle::DEFAULT_TOLERANCE_A << 0;
    // The specific option wins over --hold for its own side, and 0 counts as a given value: the
    // upper hold stays 2 while the lower becomes 0.
    QTest::newRow("one hold overridden") << QStringList{"--hold", "2", "--hold-lower", "0"} << 2.0 << 0.0 << "below"
                                         << cycle::DEFAULT_TOLERANCE_A << 0;
    QTest::newRow("from above, tolerance and slew")
        << QStringList{"--hold", "1", "--approach", "above", "--tolerance", "0.01", "--slew", "25"} << 1.0 << 1.0
        << "above" << 0.01 << 25;
}

void TestCliOptions::cycle_plan()
{
    QFETCH(QStringList, extra);
    QFETCH(double, hold_upper);
    QFETCH(double, hold_lower);
    QFETCH(QString, approach);
    QFETCH(double, tolerance);
    QFETCH(int, slew);
    // Negative currents are values, not options.
    const cli::Parsed parsed = cli::parse_arguments(
        QStringList{"cycle", "-a", "127.0.0.1", "--upper", "4.5", "--lower", "-4", "--cycles", "3", "--final", "-1.25"}
            + extra,
        QProcessEnvironment());
    // Checked before the plan is read, so a refused command line fails with the parser's own
    // message rather than with a wrong number further down.
    QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
    const cycle::Plan &plan = parsed.invocation.cycle_plan;
    QCOMPARE(parsed.invocation.command, cli::Command::Cycle);
    QCOMPARE(plan.upper_a, 4.5);
    QCOMPARE(plan.lower_a, -4.0);
    QCOMPARE(plan.cycles, 3);
    QCOMPARE(plan.final_a, -1.25);
    QCOMPARE(plan.hold_upper_s, hold_upper);
    // QCOMPARE allows doubles a small relative difference, but an expected 0 is met by exactly 0.
    QCOMPARE(plan.hold_lower_s, hold_lower);
    QCOMPARE(cycle::approach_word(plan.approach), approach);
    QCOMPARE(plan.tolerance_a, tolerance);
    // An optional without a value is compared as 0, the mark the table uses when --slew is not
    // given.
    QCOMPARE(plan.slew_a_per_s.value_or(0), slew);
}

void TestCliOptions::host_names_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("name");

    QTest::newRow("one label") << "localhost" << true;
    QTest::newRow("dotted") << "psu-07.hall-b.example" << true;
    QTest::newRow("final dot") << "psu-07.hall-b." << true;
    QTest::newRow("digits first") << "7psu" << true;
    // A label may have 63 characters; the next row, one longer, must fail.
    QTest::newRow("63 characters") << QString(63, QLatin1Char('a')) << true;
    QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << false;
    // Six times 49 letters and a dot make 300 characters, cut to 253: five full labels and three
    // letters. Each label is well below 63, so the total length alone decides between this row and
    // the next.
    QTest::newRow("253 characters") << QString(QString(49, QLatin1Char('a')) + QLatin1Char('.')).repeated(6).left(253)
                                    << true;
    QTest::newRow("254 characters") << QString(QString(49, QLatin1Char('a')) + QLatin1Char('.')).repeated(6).left(254)
                                    << false;
    QTest::newRow("hyphen first") << "-psu" << false;
    QTest::newRow("hyphen last") << "psu-" << false;
    QTest::newRow("underscore") << "psu_7" << false;
    QTest::newRow("empty label") << "psu..hall" << false;
    QTest::newRow("only a dot") << "." << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("space") << "psu 7" << false;
    // Not a valid address, and its last label is a number, so it must not pass as a name and be
    // looked up either.
    QTest::newRow("bad dotted number") << "300.1.1.1" << false;
    QTest::newRow("numeric last label") << "hall.7" << false;
    QTest::newRow("numeric address") << "127.0.0.1" << false;
    QTest::newRow("not ASCII") << QString::fromUtf8("h\xc3\xa4lle") << false;
}

void TestCliOptions::host_names()
{
    QFETCH(QString, text);
    QFETCH(bool, name);
    // The rule itself is checked for every row; the lookup below is judged for the refused texts
    // alone, because the result for a good name depends on the resolver of the machine.
    QCOMPARE(is_host_name(text), name);
    // A bad address or name is refused before any lookup; a numeric address needs none.
    const HostLookup lookup = look_up_host(text.isEmpty() ? QStringLiteral(" ") : text, 1);
    if (!name && QHostAddress(text).isNull()) {
        QVERIFY(lookup.address.isNull());
        QVERIFY2(
            lookup.error.contains(QLatin1String("neither an IP address nor a host name")), qPrintable(lookup.error));
    }
}

void TestCliOptions::readable_numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");

    QTest::newRow("ordinary") << 1.5 << 3 << "1.500";
    QTest::newRow("rounded") << -2.34567 << 3 << "-2.346";
    // The fraction .25 is exact in binary, so this is a true tie at one decimal, and it is
    // expected to round up to .3.
    QTest::newRow("large but readable") << 123456789012.25 << 1 << "123456789012.3";
    QTest::newRow("1e308") << 1e308 << 3 << "1e+308";
    QTest::newRow("-1e308") << -1e308 << 1 << "-1e+308";
    // From 1e15 on the text changes to six significant digits with an exponent, whatever the
    // decimals asked for; the next row, one lower, still shows all its digits.
    QTest::newRow("1e15") << 1e15 << 0 << "1e+15";
    QTest::newRow("just below 1e15") << 999999999999999.0 << 0 << "999999999999999";
    QTest::newRow("1.23456789e20") << 1.23456789e20 << 3 << "1.23457e+20";
    // Small values stay in fixed notation, so 1e-300 becomes plain zeros and not an exponent.
    QTest::newRow("tiny") << 1e-300 << 3 << "0.000";
    QTest::newRow("infinite") << HUGE_VAL << 3 << "inf";
    QTest::newRow("minus infinite") << -HUGE_VAL << 3 << "-inf";
    QTest::newRow("not a number") << std::nan("") << 3 << "nan";
}

void TestCliOptions::readable_numbers()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(cli::readable_number(value, decimals), text);
}

// Generates a main() that creates no QCoreApplication, so the code under test has to work without
// one.
QTEST_APPLESS_MAIN(TestCliOptions)
#include "tst_cli_options.moc"
