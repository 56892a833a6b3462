/*
 * Starts the command line program as a child process against simulated supplies and compares three
 * things: the exit code, the text or JSON it printed, and the command lines the simulator
 * recorded. Most tests take their rows from a data function, start a simulator on a loopback
 * address, add that address to the row's arguments and run the program to its end; where a signal
 * or a dropped link has to come mid-run, the test drives the process itself. The exit codes
 * expected are 0 for success, 1 for a fault, refusal or difference, 2 for input refused before
 * anything is sent, and 3 for a missing or lost link. The test and its child processes share one
 * temporary settings folder, which main() has to set up before any settings store is opened.
 */
#include <QtTest>

#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include "../link/byte_peer.h"
#include "../sim/sim_test_util.h"
#include "cli_run.h"
#include "scratch_file.h"

// The kestrane-cli program as scripts run it, against simulators on
// loopback: its output, its exit codes and what reached the supplies.
namespace {
// Created on the first call, which main() makes, and kept until the test program ends. The folder
// has two uses: seed_store() and the started programs keep their settings in it, and several
// params tests write their output files there.
QTemporaryDir *settings_dir()
{
    static QTemporaryDir dir;
    return &dir;
}

using simtest::commands_seen;

// The password set here is the one the password files and the environment variable of the params
// write tests hold, so a change here has to be made there too. Tests that need another model, slew
// rate or drop count alter the returned copy before they pass it to started().
sim::Options options_at(const QString &address)
{
    sim::Options o = kt::quiet_supply(address);
    o.password = QStringLiteral("letmein");
    return o;
}

// The caller owns the simulator and has to keep the pointer for as long as the program may
// connect. The tests check the pointer before they use it, because a simulator that could not
// start shows up here and not in the program's exit code.
std::unique_ptr<sim::Host> started(const sim::Options &o)
{
    return kt::start_quiet(o);
}

// For tests that need no option beyond those of options_at(). Replies, cells and status bits can
// still be altered on the running host.
std::unique_ptr<sim::Host> started_at(const QString &address)
{
    return started(options_at(address));
}

using kt::cli_program;
using kt::CliRun;

// Hands the child the same settings folder that seed_store() writes to, which is how stored limits
// reach a command run with --settings. The variables in env are given for this one run, so a
// password or address list set by one test does not carry over to the next.
CliRun run_cli(const QStringList &args, const QMap<QString, QString> &env = {})
{
    return kt::run_cli(settings_dir()->path(), args, env);
}

// The filter keeps the order of arrival, so comparing this list with an expected one checks the
// order of the cell writes as well as their content. The pattern is anchored at the start, so a
// reply or value that holds the same letters further on is not counted.
QStringList cell_writes(const sim::Host &host)
{
    return commands_seen(host).filter(QRegularExpression(QStringLiteral("^MWG:")));
}

// The files share one folder, so a name used twice is the same path. A data function builds the
// files of its rows before the first row runs, so rows that share a name, such as ok.EP5 or
// twice.EP5, have to give it the same content.
QString write_file(const QString &name, const QByteArray &content)
{
    static QTemporaryDir dir;
    return kt::write_file(dir.path(), name, content);
}

// The parameter file of these cells as the console saves it.
QByteArray param_text(const QStringList &cells)
{
    // The index in the list is the row number: the cells "0.5" and "" become the lines "0:0.5" and
    // "1:". An empty cell keeps its line, whereas a list cut short gives a file without the last
    // rows, which is what params_diff() uses.
    QByteArray text;
    for (int row = 0; row < cells.size(); ++row)
        text += QByteArray::number(row) + ':' + cells.at(row).toUtf8() + '\n';
    return text;
}

// Replaces the whole store, so that a limit left by an earlier row cannot decide a later one; an
// empty map just clears it. The store object is destroyed on return, which writes its values out
// before the test starts the program that reads them.
void seed_store(const QVariantMap &values)
{
    QSettings store(QStringLiteral("Brelloc"), QStringLiteral("Kestrane"));
    // Stands before clear() so that a store outside the temporary folder, such as the user's own,
    // is left as it is. In a helper this check returns from the helper alone: the test is marked
    // as failed but its body goes on.
    QVERIFY(store.fileName().startsWith(settings_dir()->path()));
    store.clear();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        store.setValue(it.key(), it.value());
}
} // namespace

// Qt Test runs the private slots in the order of their declaration and pairs a slot with the one
// of the same name ending in _data, which gives its rows. The tests use different loopback
// addresses, so a simulator of one test is not reached by the program of another; the rows of a
// test mostly share an address and start a new simulator there.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void help_and_version_data();
    void help_and_version();
    void refused_input_sends_nothing_data();
    void refused_input_sends_nothing();
    void status_reads_everything_data();
    void status_reads_everything();
    void switching_data();
    void switching();
    void refused_or_unacknowledged_command_data();
    void refused_or_unacknowledged_command();
    void setpoint_data();
    void setpoint();
    void slew_rate();
    void watch_rows_data();
    void watch_rows();
    void watch_several_supplies_interleave();
    void watch_ends_by_duration_or_signal_data();
    void watch_ends_by_duration_or_signal();
    void watch_goes_on_when_one_supply_drops();
    void other_commands_end_on_a_signal();
    void params_read_writes_the_console_file();
    void params_read_of_several_supplies_with_one_down();
    void params_read_with_a_silent_cell_writes_no_file();
    void params_write_data();
    void params_write();
    void params_diff();
    void params_diff_with_a_file_per_supply();
    void no_link_data();
    void no_link();
    void cycle_endings_data();
    void cycle_endings();
    void several_supplies_one_down();
    void addresses_from_environment_and_file();
    void every_command_over_a_slow_line_data();
    void every_command_over_a_slow_line();
    void every_command_against_a_peer_answering_nak_byte_by_byte_data();
    void every_command_against_a_peer_answering_nak_byte_by_byte();
    void reply_cut_by_the_closing_link_is_no_link();
    void empty_password_from_the_environment_is_refused();
    void huge_readings_are_printed_readably_data();
    void huge_readings_are_printed_readably();
    void watch_json_carries_the_names_of_status();
    void host_names_data();
    void host_names();
    void set_and_wait_data();
    void set_and_wait();
};

// Qt Test runs this slot first and skips the tests when it fails. A missing program or an unusable
// folder is so reported once, here, and not as dozens of failed runs.
void TestCli::initTestCase()
{
    QVERIFY(settings_dir()->isValid());
    QVERIFY(QFileInfo(cli_program()).isExecutable());
}

// The texts in "shown" are pieces that have to occur somewhere on stdout, in any order and with
// anything between them. Help can be reworded freely as long as these option names and phrases
// stay.
void TestCli::help_and_version_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("shown");

    // The version number is written out here, so raising the program's version needs a change in
    // this row.
    QTest::newRow("version") << QStringList{"--version"} << QStringList{"kestrane-cli 1.5.0"};
    QTest::newRow("overview") << QStringList{"--help"}
                              << QStringList{"status", "params write", "Exit codes:", "3  no link", "KESTRANE_ADDRESS"};
    QTest::newRow("status") << QStringList{"status", "--help"} << QStringList{"--address", "--json", "Exit codes:"};
    QTest::newRow("set") << QStringList{"set", "--help"}
                         << QStringList{"--ramp", "--min", "--max", "--settings", "--wait", "--tolerance <A>",
                                "--wait-timeout <S>"};
    // The last text is the notice that two names of the watch output are to go away.
    // watch_json_carries_the_names_of_status() checks that both are still printed next to their
    // successors.
    QTest::newRow("watch") << QStringList{"watch", "-h"}
                           << QStringList{"--interval", "--count", "--duration", "--csv", "status_word",
                                  R"("status" and "fault" go away in the next major version)"};
    QTest::newRow("params") << QStringList{"params", "--help"}
                            << QStringList{"params read", "params write FILE.EP5", "params diff FILE.EP5",
                                   "'kestrane-cli params COMMAND --help'"};
    // A command group without its subcommand still answers -h with exit code 0, whereas "params"
    // alone, without a help option, is refused as incomplete input.
    QTest::newRow("params -h") << QStringList{"params", "-h"} << QStringList{"params write FILE.EP5"};
    QTest::newRow("params read") << QStringList{"params", "read", "--help"} << QStringList{"--output", "{address}"};
    QTest::newRow("params write") << QStringList{"params", "write", "--help"}
                                  << QStringList{"--password-file", "KESTRANE_PASSWORD"};
    QTest::newRow("params diff") << QStringList{"params", "diff", "--help"} << QStringList{"FILE.EP5"};
    QTest::newRow("on") << QStringList{"on", "--help"} << QStringList{"Switch the output on"};
    QTest::newRow("slew") << QStringList{"slew", "--help"} << QStringList{"[RATE]"};
    QTest::newRow("cycle") << QStringList{"cycle", "--help"}
                           << QStringList{"--upper", "--lower", "--cycles", "--hold-upper", "--hold-lower", "--final",
                                  "--approach", "--tolerance", "--slew", "--max", "3: link dropped"};
}

// No simulator is started and no address is given, so help and version have to work without a
// supply.
void TestCli::help_and_version()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, shown);
    const CliRun run = run_cli(args);
    CHECK_CODE(run, 0);
    for (const QString &text : shown)
        QVERIFY2(run.out.contains(text), qPrintable(text + QStringLiteral(" missing in: ") + run.out));
    QVERIFY(run.err.isEmpty());
}

// "args" is the complete command line, "said" a piece of the message expected on stderr, and
// "store" the settings present during the run. Most rows name the address where the simulator of
// the test listens: if wrong input were let through, the command would arrive there and the test
// would see it.
void TestCli::refused_input_sends_nothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QVariantMap>("store");

    const QString a = QStringLiteral("127.0.161.1");
    const QStringList at{"-a", a};
    // The faulty line is the third, after two good ones, so the message has to count lines from 1
    // and name the right one. In the next files the second line is at fault: row 40 lies beyond
    // the last row, 30, and "14" has no colon.
    const QString bad_line = write_file("bad_line.EP5", "0:1\n1:2\nthree:3\n4:5\n");
    const QString out_of_range = write_file("row_40.EP5", "13:1\n40:7\n");
    const QString no_colon = write_file("no_colon.EP5", "13:1\n14\n");
    const QString blank = write_file("blank.EP5", "13:1\n\n14:2\n");
    const QString negative = write_file("negative.EP5", "-1:7\n");
    const QString empty = write_file("empty.EP5", "");

    QTest::newRow("no command") << QStringList() << "no command" << QVariantMap();
    QTest::newRow("unknown command") << (QStringList{"frobnicate"} + at) << "unknown command" << QVariantMap();
    QTest::newRow("params alone") << (QStringList{"params"} + at) << "read, write or diff" << QVariantMap();
    QTest::newRow("unknown option") << (QStringList{"status", "--frob"} + at) << "frob" << QVariantMap();
    QTest::newRow("option of another command") << (QStringList{"status", "--ramp"} + at) << "ramp" << QVariantMap();
    QTest::newRow("extra argument") << (QStringList{"on", "now"} + at) << "usage" << QVariantMap();
    // No address comes from an option, a file or the row itself. The program has no default supply
    // and has to say so.
    QTest::newRow("no address") << QStringList{"status"} << "no supply address" << QVariantMap();
    // Four groups of digits are judged as an IP address: 300 does not fit into one, and the text
    // is not passed on as a host name to be looked up.
    QTest::newRow("address not IP") << QStringList{"status", "-a", "300.1.1.1"} << "not an IP address" << QVariantMap();
    // The underscore keeps "psu_7" from being a host name, and the next row fails by its last
    // hyphen. Both are refused by their form, with exit code 2; a well-formed name that does not
    // resolve gives 3, as host_names() shows.
    QTest::newRow("neither address nor host name")
        << QStringList{"status", "-a", "psu_7"} << "\"psu_7\" is not an IP address or a host name" << QVariantMap();
    QTest::newRow("host name ending in a hyphen")
        << QStringList{"status", "-a", "psu-7-"} << "not an IP address or a host name" << QVariantMap();
    // The first address is good and has a simulator behind it. Nothing may arrive there, so the
    // whole list has to be checked before the first supply is switched.
    QTest::newRow("one bad among several")
        << QStringList{"off", "-a", a, "-a", "1.2.3.999"} << "not an IP address" << QVariantMap();
    QTest::newRow("port above range") << (QStringList{"status", "--port", "70000"} + at) << "--port" << QVariantMap();
    QTest::newRow("negative port") << (QStringList{"status", "--port", "-1"} + at) << "--port" << QVariantMap();
    QTest::newRow("port not a number") << (QStringList{"status", "--port", "x10"} + at) << "--port" << QVariantMap();
    QTest::newRow("transport") << (QStringList{"status", "--transport", "sctp"} + at) << "--transport" << QVariantMap();
    // 5 ms is below the accepted range and 2000 ms above it. Other tests here run with time-outs
    // of 10, 50 and 100 ms, which have to stay accepted.
    QTest::newRow("timeout below") << (QStringList{"status", "--timeout", "5"} + at) << "--timeout" << QVariantMap();
    QTest::newRow("timeout above") << (QStringList{"status", "--timeout", "2000"} + at) << "--timeout" << QVariantMap();
    QTest::newRow("set without current") << (QStringList{"set"} + at) << "usage" << QVariantMap();
    QTest::newRow("current not a number") << (QStringList{"set", "abc"} + at) << "not a number" << QVariantMap();
    // A decimal comma is refused and not read as 1 or 15, either of which would be a set-point
    // nobody asked for.
    QTest::newRow("current with comma") << (QStringList{"set", "1,5"} + at) << "not a number" << QVariantMap();
    // Without options or settings the limits are -10 and 10 A, so 10.5 and -11 lie just outside.
    // The value is judged after rounding to four decimals: setpoint_data() has 10.00004 pass as
    // 10.0000.
    QTest::newRow("above default limit") << (QStringList{"set", "10.5"} + at) << "outside the operator limits"
                                         << QVariantMap();
    QTest::newRow("below default limit") << (QStringList{"set", "-11"} + at) << "outside the operator limits"
                                         << QVariantMap();
    QTest::newRow("above --max") << (QStringList{"set", "5", "--max", "4"} + at) << "outside" << QVariantMap();
    // Crossed limits are an error of their own, and the message names the option that each came
    // from.
    QTest::newRow("minimum above maximum")
        << (QStringList{"set", "5", "--min", "7", "--max", "2"} + at)
        << "the minimum 7 A (--min) is above the maximum 2 A (--max)" << QVariantMap();
    // The set-point 6 also lies above the maximum 5, so an ordinary limit check would refuse it
    // too. The text expected here shows that the crossed limits are what gets reported.
    QTest::newRow("minimum above maximum, set-point on the minimum")
        << (QStringList{"set", "6", "--max", "5", "--min", "6"} + at) << "is above the maximum" << QVariantMap();
    // Here both limits come from the store, and the message names the setting and not an option,
    // so that the user knows where to change it.
    QTest::newRow("stored minimum above the maximum")
        << (QStringList{"set", "1", "--settings"} + at)
        << "the minimum 8 A (the console's setting min_current) is above the maximum 5 A"
        << QVariantMap{{"max_current", "5"}, {"min_current", "8"}};
    QTest::newRow("cycle, minimum above maximum")
        << (QStringList{"cycle", "--upper", "5", "--lower", "-5", "--cycles", "2", "--hold", "1", "--final", "1",
                "--min", "6", "--max", "5"}
               + at)
        << "is above the maximum" << QVariantMap();
    QTest::newRow("limit not whole") << (QStringList{"set", "1", "--max", "2.5"} + at) << "--max must be a whole"
                                     << QVariantMap();
    QTest::newRow("limit not a number") << (QStringList{"set", "1", "--min", "x"} + at) << "--min must be a whole"
                                        << QVariantMap();
    // A stored limit that is not a number stops the command. It is not replaced by the default of
    // 10 A, although the set-point 1 would fit that.
    QTest::newRow("stored limit not a number") << (QStringList{"set", "1", "--settings"} + at) << "max_current"
                                               << QVariantMap{{"max_current", "abc"}, {"min_current", "-10"}};
    // 6 A lies within the default limits and outside the stored ones of -5 and 5 A, so the refusal
    // shows that --settings was followed.
    QTest::newRow("above stored limit") << (QStringList{"set", "6", "--settings"} + at) << "outside"
                                        << QVariantMap{{"max_current", "5"}, {"min_current", "-5"}};
    // The store does hold an address, and the command is still refused for want of one: --settings
    // brings in the limits and not the supply to act on.
    QTest::newRow("settings give no address") << QStringList{"set", "1", "--settings"} << "no supply address"
                                              << QVariantMap{{"ip_address", a}, {"ip_port", "10001"}};
    QTest::newRow("slew above 100") << (QStringList{"slew", "101"} + at) << "slew rate" << QVariantMap();
    QTest::newRow("slew not whole") << (QStringList{"slew", "7.5"} + at) << "slew rate" << QVariantMap();
    QTest::newRow("slew negative") << (QStringList{"slew", "-1"} + at) << "slew rate" << QVariantMap();
    QTest::newRow("watch count 0") << (QStringList{"watch", "--count", "0"} + at) << "--count" << QVariantMap();
    // A count and a duration would be two ends for one watch, so giving both is refused; neither
    // is quietly preferred.
    QTest::newRow("watch both bounds") << (QStringList{"watch", "--count", "2", "--duration", "1"} + at) << "not both"
                                       << QVariantMap();
    QTest::newRow("watch csv and json") << (QStringList{"watch", "--csv", "--json", "--count", "1"} + at) << "not both"
                                        << QVariantMap();
    // Lacks --final on purpose. The rows below add it with the value they need, and the first one
    // uses the list as it stands to get the refusal for the missing set-point.
    const QStringList cycle{"cycle", "--upper", "5", "--lower", "-5", "--cycles", "2", "--hold", "1"};
    QTest::newRow("cycle without its set-point") << (cycle + at) << "cycle needs --final" << QVariantMap();
    // Just the hold at the upper level is given. Without --hold as the general value the lower
    // level has no hold, and the command is refused.
    QTest::newRow("cycle without a hold")
        << (QStringList{"cycle", "--upper", "5", "--lower", "-5", "--cycles", "2", "--hold-upper", "1", "--final", "1"}
               + at)
        << "cycle needs --hold" << QVariantMap();
    QTest::newRow("cycle beyond the default limit")
        << (QStringList{"cycle", "--upper", "11", "--lower", "-5", "--cycles", "2", "--hold", "1", "--final", "1"} + at)
        << "outside the operator limits" << QVariantMap();
    // The upper level 5 A is above the 4 A of --max, while the final set-point 1 A would pass, so
    // the turning levels are checked too. The message pairs the given maximum with the default
    // minimum of -10 A.
    QTest::newRow("cycle above --max") << (cycle + QStringList{"--final", "1", "--max", "4"} + at)
                                       << "5.0000 A is outside the operator limits -10.0000 to 4.0000 A"
                                       << QVariantMap();
    // The same check at the other end and from the store: the lower level -5 A lies below the
    // stored minimum of -4 A.
    QTest::newRow("cycle below a stored limit")
        << (cycle + QStringList{"--final", "1", "--settings"} + at) << "-5.0000 A is outside"
        << QVariantMap{{"max_current", "8"}, {"min_current", "-4"}};
    QTest::newRow("cycle lower above upper")
        << (QStringList{"cycle", "--upper", "-5", "--lower", "5", "--cycles", "2", "--hold", "1", "--final", "1"} + at)
        << "must be above the lower" << QVariantMap();
    // The set-point 6 A lies above the upper level 5 A. No --approach is given, and the message
    // speaks of "from below", which is the default direction.
    QTest::newRow("cycle set-point outside the span")
        << (cycle + QStringList{"--final", "6"} + at) << "from below" << QVariantMap();
    // A set-point equal to the lower level cannot be approached from below, because the cycle does
    // not go under -5 A. The end of the span on the approach side is therefore not allowed.
    QTest::newRow("cycle set-point at the lower, from below")
        << (cycle + QStringList{"--final", "-5"} + at) << "from below" << QVariantMap();
    QTest::newRow("cycle approach") << (cycle + QStringList{"--final", "1", "--approach", "sideways"} + at)
                                    << "--approach takes above or below" << QVariantMap();
    QTest::newRow("cycle count not whole")
        << (QStringList{"cycle", "--upper", "5", "--lower", "-5", "--cycles", "2.5", "--hold", "1", "--final", "1"}
               + at)
        << "--cycles takes a whole number" << QVariantMap();
    QTest::newRow("cycle count 0") << (QStringList{"cycle", "--upper", "5", "--lower", "-5", "--cycles", "0", "--hold",
                                           "1", "--final", "1"}
        + at) << "number of cycles" << QVariantMap();
    // At 0 A/s no leg would get anywhere, so a rate of 0 is refused here before the supply is
    // touched.
    QTest::newRow("cycle slew 0") << (cycle + QStringList{"--final", "1", "--slew", "0"} + at) << "slew rate must be"
                                  << QVariantMap();
    QTest::newRow("cycle slew not whole") << (cycle + QStringList{"--final", "1", "--slew", "2.5"} + at)
                                          << "--slew takes a whole number" << QVariantMap();
    // --hold gives a good value for both levels and --hold-lower then replaces it for one. The
    // negative value has to be found although the general one is fine.
    QTest::newRow("cycle hold negative") << (QStringList{"cycle", "--upper", "5", "--lower", "-5", "--cycles", "2",
                                                 "--hold", "1", "--hold-lower", "-1", "--final", "1"}
        + at) << "a hold must be" << QVariantMap();
    // With levels at 5 and -5 A a tolerance of 5 A would count a level as reached halfway to it.
    QTest::newRow("cycle tolerance too wide")
        << (cycle + QStringList{"--final", "1", "--tolerance", "5"} + at) << "the tolerance" << QVariantMap();
    QTest::newRow("cycle current not a number")
        << (cycle + QStringList{"--final", "1,5"} + at) << "--final takes a number" << QVariantMap();
    // The parameter file of this row is faulty as well, yet the message expected is the one about
    // the password. Command lines can be read by other processes on many systems, which is why a
    // password is not accepted there at all.
    QTest::newRow("password argument") << (QStringList{"params", "write", bad_line, "--password", "x"} + at)
                                       << "never taken from the command line" << QVariantMap();
    // The joined form with "=" has to be recognised too, and also on a command that has no use for
    // a password.
    QTest::newRow("password= argument") << (QStringList{"status", "--password=x"} + at)
                                        << "never taken from the command line" << QVariantMap();
    // --ramp alone does not wait, so a tolerance would have no effect. It is refused so that a
    // script does not believe it waited.
    QTest::newRow("tolerance without --wait") << (QStringList{"set", "1", "--ramp", "--tolerance", "0.1"} + at)
                                              << "--tolerance is given with --wait only" << QVariantMap();
    QTest::newRow("wait time-out without --wait") << (QStringList{"set", "1", "--wait-timeout", "5"} + at)
                                                  << "--wait-timeout is given with --wait only" << QVariantMap();
    // A tolerance of 0 would ask a measured current to equal the set-point exactly, so the value
    // has to be above 0.
    QTest::newRow("tolerance 0") << (QStringList{"set", "1", "--wait", "--tolerance", "0"} + at)
                                 << "--tolerance takes a number of amperes above 0" << QVariantMap();
    QTest::newRow("tolerance negative") << (QStringList{"set", "1", "--wait", "--tolerance", "-0.5"} + at)
                                        << "--tolerance takes" << QVariantMap();
    QTest::newRow("wait time-out 0") << (QStringList{"set", "1", "--wait", "--wait-timeout", "0"} + at)
                                     << "--wait-timeout takes" << QVariantMap();
    QTest::newRow("wait time-out not a number")
        << (QStringList{"set", "1", "--wait", "--wait-timeout", "x"} + at) << "--wait-timeout takes" << QVariantMap();
    QTest::newRow("password file empty") << (QStringList{"params", "write", write_file("ok.EP5", "13:1\n"),
                                                 "--password-file", write_file("pw-empty", "")}
        + at) << "holds no password" << QVariantMap();
    // The first line of the file is the password. An empty first line therefore counts as no
    // password, even though the second line holds the right one.
    QTest::newRow("password file with an empty first line")
        << (QStringList{"params", "write", write_file("ok.EP5", "13:1\n"), "--password-file",
                write_file("pw-blank", "\nletmein\n")}
               + at)
        << "holds no password" << QVariantMap();
    // 4097 bytes is one more than the accepted size, the smallest file that has to be refused.
    QTest::newRow("password file too large") << (QStringList{"params", "write", write_file("ok.EP5", "13:1\n"),
                                                     "--password-file", write_file("pw-huge", QByteArray(4097, 'x'))}
        + at) << "holds 4097 bytes, more than the 4096"
                                             << QVariantMap();
    QTest::newRow("password file missing")
        << (QStringList{"params", "write", write_file("ok.EP5", "13:1\n"), "--password-file", "/nonexistent/pw"} + at)
        << "cannot read" << QVariantMap();
    QTest::newRow("file missing") << (QStringList{"params", "write", "/nonexistent/x.EP5"} + at) << "no such file"
                                  << QVariantMap();
    // The path exists but is a folder, which needs a check of its own: testing for existence would
    // let it through.
    QTest::newRow("file is a folder") << (QStringList{"params", "diff", QDir::tempPath()} + at) << "not a regular file"
                                      << QVariantMap();
    QTest::newRow("line not a row") << (QStringList{"params", "write", bad_line} + at)
                                    << "bad_line.EP5:3:" << QVariantMap();
    QTest::newRow("row 40") << (QStringList{"params", "write", out_of_range} + at) << "row_40.EP5:2:" << QVariantMap();
    QTest::newRow("no colon") << (QStringList{"params", "diff", no_colon} + at) << "no_colon.EP5:2:" << QVariantMap();
    QTest::newRow("blank line") << (QStringList{"params", "write", blank} + at) << "blank.EP5:2:" << QVariantMap();
    QTest::newRow("row -1") << (QStringList{"params", "write", negative} + at) << "negative.EP5:1:" << QVariantMap();
    QTest::newRow("empty file") << (QStringList{"params", "write", empty} + at) << "no parameter lines"
                                << QVariantMap();
    // The length 12 is needed because a QByteArray made from a plain literal ends at the NUL byte
    // and would hold just "13:1" and "14:a". The 12 bytes are five for the first line and seven
    // for the second, with the NUL and the line end counted.
    QTest::newRow("NUL in a value") << (QStringList{
                                            "params", "write", write_file("nul.EP5", QByteArray("13:1\n14:a\0b\n", 12))}
        + at) << "nul.EP5:2:" << QVariantMap();
    QTest::newRow("row twice") << (QStringList{"params", "write", write_file("twice.EP5", "13:1\n14:2\n13:3\n")} + at)
                               << "twice.EP5:3: row 13 again, first on line 1" << QVariantMap();
    QTest::newRow("row twice, diff") << (QStringList{"params", "diff", write_file("twice.EP5", "13:1\n14:2\n13:3\n")}
        + at) << "twice.EP5:3: row 13 again"
                                     << QVariantMap();
    // A single byte E9 is a letter in Latin-1 but no complete character in UTF-8. The line is
    // refused, because guessing an encoding could write a changed text into the supply.
    QTest::newRow("value not UTF-8")
        << (QStringList{"params", "write", write_file("latin1.EP5", "13:1\n27:Hall \xe9\n")} + at)
        << "latin1.EP5:2: the line is not UTF-8 text" << QVariantMap();
    QTest::newRow("value not UTF-8, diff")
        << (QStringList{"params", "diff", write_file("latin1.EP5", "13:1\n27:Hall \xe9\n")} + at)
        << "latin1.EP5:2: the line is not UTF-8 text" << QVariantMap();
    // The CR in the first line stands between "1" and "2" and would become part of the value.
    QTest::newRow("CR in a value") << (QStringList{"params", "write", write_file("cr.EP5", "13:1\r2\n14:2\r\n")} + at)
                                   << "cr.EP5:1: a CR inside the line" << QVariantMap();
    // The first line ends in CR LF and passes; the second has one CR more and is refused. So one
    // CR directly before the line feed counts as part of the line end, and any other is an error.
    QTest::newRow("CR before CR LF") << (QStringList{"params", "diff", write_file("crcr.EP5", "13:1\r\n14:2\r\r\n")}
        + at) << "crcr.EP5:2: a CR inside the line"
                                     << QVariantMap();
    // write_file() returns the full path, and replacing the address in it gives a pattern that
    // fits the folder. The file exists for the first supply and not for the second, and the
    // simulator of the first must still receive nothing: the files are looked up before any supply
    // is asked.
    QTest::newRow("one supply's file missing") << QStringList{"params", "diff",
        write_file("127.0.161.1.EP5", "13:1\n").replace(QLatin1String("127.0.161.1"), QLatin1String("{address}")), "-a",
        a, "-a", "127.0.161.2"} << "127.0.161.2.EP5: no such file"
                                               << QVariantMap();
    // With two supplies and one fixed path the second file would overwrite the first, so the
    // pattern has to hold {address}.
    QTest::newRow("several without {address}")
        << QStringList{"params", "read", "-o", QDir::temp().filePath("x.EP5"), "-a", a, "-a", "127.0.161.2"}
        << "{address}" << QVariantMap();
    // The folder is checked before the supply is read, so the user does not wait for 31 cells to
    // learn that they cannot be saved.
    QTest::newRow("output folder missing")
        << (QStringList{"params", "read", "-o", "/nonexistent/x.EP5"} + at) << "cannot write" << QVariantMap();
}

// Checks four things for a refused command line: exit code 2, the reason on stderr, an empty
// stdout, so that a script reading it gets no half result, and a supply that heard nothing.
void TestCli::refused_input_sends_nothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QFETCH(QVariantMap, store);

    // Has to come before the run, since the program reads the settings when it starts.
    seed_store(store);
    auto host = started_at(QStringLiteral("127.0.161.1"));
    QVERIFY(host);
    const CliRun run = run_cli(args);
    CHECK_CODE(run, 2);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    // The raw record is examined and not the list of commands, so even the probe that opens a link
    // would be noticed.
    QVERIFY(host->wire().isEmpty());
    // Not reached when a check above fails, because the check returns from the slot. That does no
    // harm to later rows: the tests that use the store seed it again before they run.
    seed_store({});
}

// The rows show which status bits matter for the exit code. 0x01 is the output being on, 0x02 a
// mere warning that leaves the code at 0, and 0x08 and 0x80 are faults that make it 1. 0x09 is
// therefore output on plus over-temperature. With two messages, as in 0x82, the higher bit comes
// first.
void TestCli::status_reads_everything_data()
{
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("off, no fault") << 0x00u << 0 << "OFF" << QStringList();
    QTest::newRow("on, mosfet over-temperature") << 0x09u << 1 << "ON" << QStringList{"MOSFET OVERTEMPERATURE"};
    QTest::newRow("bulk warning only") << 0x02u << 0 << "OFF" << QStringList{"Warning DC Bulk not OK"};
    QTest::newRow("crowbar and bulk") << 0x82u << 1 << "OFF" << QStringList{"CrowBar", "Warning DC Bulk not OK"};
}

// Reads one simulator twice, with --json and as text for people, and expects the same readings and
// the same exit code from both.
void TestCli::status_reads_everything()
{
    QFETCH(quint32, bits);
    QFETCH(int, code);
    QFETCH(QString, output);
    QFETCH(QStringList, faults);

    sim::Options o = options_at(QStringLiteral("127.0.161.10"));
    o.model = QStringLiteral("ORVEX-CLI");
    o.firmware = QStringLiteral("3.1.4");
    auto host = started(o);
    QVERIFY(host);
    // Two calls bring the low byte to exactly the wanted value whatever the simulator started
    // with. For 0x09 the first sets these two bits and the second clears the others, 0xF6.
    host->set_status_bits(bits, true);
    host->set_status_bits(~bits & 0xFFu, false);
    // The current is answered without a unit and the voltage with a "V" behind the number; both
    // forms have to be read as numbers. The DC link and the temperature come from the simulator's
    // own replies.
    host->set_reply("MRI", "#MRI:1.5\r\n");
    host->set_reply("MRV", "#MRV:0.750V\r\n");

    const CliRun run = run_cli({"status", "--json", "-a", "127.0.161.10"});
    CHECK_CODE(run, code);
    // The order is fixed, and the model and firmware are asked last, in one command. watch_rows()
    // expects the first six of these seven per round, without MVER.
    QCOMPARE(commands_seen(*host), (QStringList{"MST", "MRI", "MRV", "MRP", "MRT", "MRTS", "MVER"}));
    const QList<QJsonObject> json = run.json();
    QCOMPARE(json.size(), 1);
    const QJsonObject &s = json.first();
    QCOMPARE(s.value("address").toString(), QStringLiteral("127.0.161.10"));
    QCOMPARE(s.value("exit").toInt(), code);
    QCOMPARE(s.value("output").toString(), output);
    // Builds the expected word as eight upper-case hex digits behind "0x": 0x82 becomes
    // "0x00000082".
    QCOMPARE(s.value("status_word").toString(),
        QStringLiteral("0x") + QString::number(bits, 16).toUpper().rightJustified(8, QLatin1Char('0')));
    QStringList seen;
    const QJsonArray listed = s.value("faults").toArray();
    for (const QJsonValue &f : listed)
        seen << f.toObject().value("message").toString();
    QCOMPARE(seen, faults);
    QCOMPARE(s.value("current_A").toDouble(), 1.5);
    QCOMPARE(s.value("voltage_V").toDouble(), 0.75);
    QCOMPARE(s.value("dc_link_V").toDouble(), 48.0);
    QCOMPARE(s.value("temp_mosfet_C").toDouble(), 25.0);
    QCOMPARE(s.value("model").toString(), QStringLiteral("ORVEX-CLI"));
    QCOMPARE(s.value("firmware").toString(), QStringLiteral("3.1.4"));
    QCOMPARE(s.value("transport").toString(), QStringLiteral("tcp"));

    // The same for people.
    host->clear_wire();
    const CliRun human = run_cli({"status", "-a", "127.0.161.10"});
    CHECK_CODE(human, code);
    // In these patterns the plus sign repeats the blank before it, so any number of blanks may
    // align the column; it is not a sign of the reading. Currents and voltages have three decimals
    // here, 1.500, where the JSON has the plain number 1.5.
    QVERIFY(human.out.contains(QRegularExpression(QStringLiteral("output: +%1\n").arg(output))));
    QVERIFY(human.out.contains(QRegularExpression(QStringLiteral("current: +1.500 A\n"))));
    QVERIFY(human.out.contains(QRegularExpression(QStringLiteral("voltage: +0.750 V\n"))));
    QVERIFY(human.out.contains(QRegularExpression(QStringLiteral("model: +ORVEX-CLI\n"))));
    QVERIFY(human.out.contains(faults.isEmpty() ? QStringLiteral("No") : faults.join(QLatin1String("; "))));
    if (code == 1)
        QVERIFY(human.err.contains(QLatin1String("the supply reports")));
}

// "on_after" is the state of the simulated output after the command. The simulator starts with its
// output off, so resetting it or stopping a ramp leaves it off.
void TestCli::switching_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<bool>("on_after");

    QTest::newRow("on") << QStringList{"on"} << "MON" << true;
    QTest::newRow("off") << QStringList{"off"} << "MOFF" << false;
    QTest::newRow("reset") << QStringList{"reset"} << "MRESET" << false;
    QTest::newRow("stop ramp") << QStringList{"stop-ramp"} << "MRM:STOP" << false;
}

// Runs the command twice against one simulator, first for scripts and then for people. The second
// run has to be acknowledged as well, although the output may already be in the state asked for.
void TestCli::switching()
{
    QFETCH(QStringList, args);
    QFETCH(QString, sent);
    QFETCH(bool, on_after);

    auto host = started_at(QStringLiteral("127.0.161.20"));
    QVERIFY(host);
    const CliRun run = run_cli(args + QStringList{"-a", "127.0.161.20", "--json"});
    CHECK_CODE(run, 0);
    // The whole list is compared, so a switching command sends its one line and nothing beside it,
    // such as a status query.
    QCOMPARE(commands_seen(*host), QStringList{sent});
    QCOMPARE(host->state().output_on, on_after);
    const QJsonObject r = run.json().value(0);
    QCOMPARE(r.value("ok").toBool(), true);
    QCOMPARE(r.value("outcome").toString(), QStringLiteral("ok"));
    // A reply repeats the command word without its argument. section() cuts at the colon, so
    // "MRM:STOP" has to be answered by something that starts with "#MRM".
    QVERIFY(r.value("reply").toString().startsWith(QLatin1String("#") + sent.section(QLatin1Char(':'), 0, 0)));

    const CliRun human = run_cli(args + QStringList{"-a", "127.0.161.20"});
    CHECK_CODE(human, 0);
    QVERIFY(human.out.contains(QLatin1String("ACK")));
}

// Two ways in which "on" fails over a working link. Both give exit code 1, and the "outcome" field
// tells a script whether the supply refused or did not answer.
void TestCli::refused_or_unacknowledged_command_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("refused while a fault is latched") << "trip"
                                                      << "refused";
    QTest::newRow("no acknowledgement") << "silent"
                                        << "no-reply";
}

void TestCli::refused_or_unacknowledged_command()
{
    QFETCH(QString, fault);
    QFETCH(QString, outcome);

    auto host = started_at(QStringLiteral("127.0.161.21"));
    QVERIFY(host);
    // A latched fault makes the simulator refuse to switch on. The empty reply in the other branch
    // stands for a supply that takes the command and does not answer it.
    if (fault == QLatin1String("trip"))
        host->trip(0x40);
    else
        host->set_reply("MON", QByteArray());
    const CliRun run = run_cli({"on", "-a", "127.0.161.21", "--json"});
    CHECK_CODE(run, 1);
    QCOMPARE(run.json().value(0).value("outcome").toString(), outcome);
    QVERIFY(!run.err.isEmpty());
    // One MON in the record means that the command is not repeated after silence. The supply may
    // have carried it out, and the user has to decide what to do next.
    QCOMPARE(commands_seen(*host), QStringList{"MON"});
}

// The current is rounded to four decimals and then sent with ten, so 1.23456 goes out as
// 1.2346000000. "sent" is the exact line and also tells the two ways apart: MWI sets at once, MRM
// ramps.
void TestCli::setpoint_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QVariantMap>("store");

    QTest::newRow("immediate") << QStringList{"set", "1.5"} << "MWI:1.5000000000" << QVariantMap();
    QTest::newRow("ramp") << QStringList{"set", "2", "--ramp"} << "MRM:2.0000000000" << QVariantMap();
    QTest::newRow("negative") << QStringList{"set", "-2.25"} << "MWI:-2.2500000000" << QVariantMap();
    QTest::newRow("four decimals") << QStringList{"set", "1.23456"} << "MWI:1.2346000000" << QVariantMap();
    // Rounding comes before the limit check: 10.00004 becomes 10.0000, which equals the limit and
    // is allowed.
    QTest::newRow("rounds onto the limit") << QStringList{"set", "10.00004"} << "MWI:10.0000000000" << QVariantMap();
    // --max replaces the default limit and does not merely narrow it, so 12 A passes under a
    // maximum of 15.
    QTest::newRow("wider --max") << QStringList{"set", "12", "--max", "15"} << "MWI:12.0000000000" << QVariantMap();
    QTest::newRow("negative --min") << QStringList{"set", "-14", "--min", "-15"} << "MWI:-14.0000000000"
                                    << QVariantMap();
    QTest::newRow("stored limits") << QStringList{"set", "15", "--settings"} << "MWI:15.0000000000"
                                   << QVariantMap{{"max_current", "20"}, {"min_current", "-20"}};
    // The stored maximum of 5 A would refuse 15 A. The option --max 16 takes its place, while the
    // minimum still comes from the store.
    QTest::newRow("option over the store") << QStringList{"set", "15", "--settings", "--max",
        "16"} << "MWI:15.0000000000" << QVariantMap{{"max_current", "5"}, {"min_current", "-20"}};
}

// The counterpart of refused_input_sends_nothing() for values that are allowed. The expected list
// has one entry, so no status or readback is requested around the set-point.
void TestCli::setpoint()
{
    QFETCH(QStringList, args);
    QFETCH(QString, sent);
    QFETCH(QVariantMap, store);

    seed_store(store);
    auto host = started_at(QStringLiteral("127.0.161.22"));
    QVERIFY(host);
    const CliRun run = run_cli(args + QStringList{"-a", "127.0.161.22"});
    CHECK_CODE(run, 0);
    QCOMPARE(commands_seen(*host), QStringList{sent});
    seed_store({});
}

// The rate is written by one run and read back by another, so the value 7 comes from the supply
// and not from the program's memory.
void TestCli::slew_rate()
{
    auto host = started_at(QStringLiteral("127.0.161.23"));
    QVERIFY(host);
    CliRun run = run_cli({"slew", "7", "-a", "127.0.161.23"});
    CHECK_CODE(run, 0);
    run = run_cli({"slew", "-a", "127.0.161.23", "--json"});
    CHECK_CODE(run, 0);
    QCOMPARE(run.json().value(0).value("slew_rate_A_per_s").toDouble(), 7.0);
    QCOMPARE(commands_seen(*host), (QStringList{"MWSR:7.0", "MRSR"}));

    // The link works and a reply arrives, but "abc" is no number. That counts as a failed command,
    // 1, and not as a missing link, 3.
    host->set_reply("MRSR", "#MRSR:abc\r\n");
    run = run_cli({"slew", "-a", "127.0.161.23"});
    CHECK_CODE(run, 1);
}

void TestCli::watch_rows_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("count");

    QTest::newRow("csv, 3 rows") << "csv" << 3;
    QTest::newRow("json, 2 rows") << "json" << 2;
    QTest::newRow("for people, 1 row") << "human" << 1;
}

// Checks the number of rows, their columns and the commands behind them for the three output
// forms.
void TestCli::watch_rows()
{
    QFETCH(QString, format);
    QFETCH(int, count);

    auto host = started_at(QStringLiteral("127.0.161.30"));
    QVERIFY(host);
    // Bit 0x08 is a fault, and still the run is expected to end with 0: watch reports faults in
    // its rows, whereas status turns them into exit code 1.
    host->set_status_bits(0x08, true);
    QStringList args{"watch", "--interval", "20", "--count", QString::number(count), "-a", "127.0.161.30"};
    if (format != QLatin1String("human"))
        args << QLatin1String("--") + format;
    const CliRun run = run_cli(args);
    CHECK_CODE(run, 0);

    // One round of readings. The expected record is this list repeated once per row: 3 rows are 18
    // commands, with nothing asked before, between or after the rounds.
    QStringList one_round{"MST", "MRI", "MRV", "MRP", "MRT", "MRTS"};
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected += one_round;
    QCOMPARE(commands_seen(*host), expected);

    // Local time to the millisecond with the offset from UTC written as hours and minutes. The
    // pattern is anchored at both ends, so nothing may follow the offset.
    const QRegularExpression time(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (format == QLatin1String("json")) {
        // JSON has one object per line and no header, so the number of lines equals the count. The
        // other two forms have one line more.
        QCOMPARE(lines.size(), count);
        for (const QJsonObject &row : run.json()) {
            QVERIFY(time.match(row.value("time").toString()).hasMatch());
            QCOMPARE(row.value("dc_link_V").toDouble(), 48.0);
            QCOMPARE(row.value("status").toString(), QStringLiteral("0x00000008"));
            QCOMPARE(row.value("fault").toString(), QStringLiteral("MOSFET OVERTEMPERATURE"));
        }
        return;
    }
    QCOMPARE(lines.size(), count + 1);
    // The table for people has two blanks between its columns. Splitting at them has to give nine
    // fields, so the columns are not padded with further pairs of blanks.
    const QString separator = format == QLatin1String("csv") ? QStringLiteral(",") : QStringLiteral("  ");
    QCOMPARE(lines.first().split(separator),
        (QStringList{"time", "current_A", "voltage_V", "dc_link_V", "temp_mosfet_C", "temp_shunt_C", "status", "output",
            "fault"}));
    for (const QString &line : lines.mid(1)) {
        const QStringList fields = line.split(separator);
        QCOMPARE(fields.size(), 9);
        QVERIFY2(time.match(fields.at(0)).hasMatch(), qPrintable(fields.at(0)));
        // Numbers are written without trailing zeros here, "0" and "48", unlike the fixed three
        // decimals of the status text.
        QCOMPARE(fields.at(1), QStringLiteral("0"));
        QCOMPARE(fields.at(3), QStringLiteral("48"));
        QCOMPARE(fields.at(6), QStringLiteral("0x00000008"));
        QCOMPARE(fields.at(7), QStringLiteral("OFF"));
        QCOMPARE(fields.at(8), QStringLiteral("MOSFET OVERTEMPERATURE"));
    }
}

// With more than one supply an address column follows the time, and the rows go round by round in
// the order of the -a options.
void TestCli::watch_several_supplies_interleave()
{
    auto first = started_at(QStringLiteral("127.0.161.31"));
    auto second = started_at(QStringLiteral("127.0.161.32"));
    QVERIFY(first && second);
    // Gives the second supply a current of its own. The rows can then be checked for carrying the
    // readings of the supply they name and not those of its neighbour.
    second->set_reply("MRI", "#MRI:2.5\r\n");
    const CliRun run
        = run_cli({"watch", "--csv", "--interval", "500", "--count", "2", "-a", "127.0.161.31", "-a", "127.0.161.32"});
    CHECK_CODE(run, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(0),
        QStringLiteral("time,address,current_A,voltage_V,dc_link_V,temp_mosfet_C,temp_shunt_C,"
                       "status,output,fault"));
    QStringList addresses;
    QStringList currents;
    for (const QString &line : lines.mid(1)) {
        addresses << line.section(QLatin1Char(','), 1, 1);
        currents << line.section(QLatin1Char(','), 2, 2);
    }
    QCOMPARE(addresses, (QStringList{"127.0.161.31", "127.0.161.32", "127.0.161.31", "127.0.161.32"}));
    QCOMPARE(currents, (QStringList{"0", "2.5", "0", "2.5"}));
}

// An empty "bound" tells the test to end the watch by a signal.
void TestCli::watch_ends_by_duration_or_signal_data()
{
    QTest::addColumn<QStringList>("bound");
    QTest::newRow("duration") << QStringList{"--duration", "0.3"};
    QTest::newRow("terminated") << QStringList();
}

// Drives the process itself, because the signal has to come while the program runs. Both ways of
// ending have to count as success, with exit code 0.
void TestCli::watch_ends_by_duration_or_signal()
{
    QFETCH(QStringList, bound);
    auto host = started_at(QStringLiteral("127.0.161.33"));
    QVERIFY(host);
    QProcess p;
    p.start(cli_program(), QStringList{"watch", "--csv", "--interval", "50", "-a", "127.0.161.33"} + bound);
    QVERIFY(p.waitForStarted(30000));
    if (bound.isEmpty()) {
        // Without a bound it runs until it is told to stop: after its first row.
        QByteArray seen;
        // Two line ends are the header and the first row. Waiting for both makes sure that the
        // program is past its start and is already watching when it gets the signal. The loop also
        // ends when no output comes for 30 seconds, and the check after it then fails.
        while (seen.count('\n') < 2 && p.waitForReadyRead(30000))
            seen += p.readAllStandardOutput();
        QVERIFY(seen.count('\n') >= 2);
        p.terminate();
    }
    QVERIFY(p.waitForFinished(30000));
    // On Unix terminate() sends SIGTERM. A normal exit means that watch catches the signal and
    // finishes by itself, unlike the command in other_commands_end_on_a_signal().
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // MRTS is the last reading of a round, so at least one round was asked for in full.
    QVERIFY(host->lines().contains("MRTS"));
}

// The supply that drops has one complete row to show; the steady one has its three. The loss does
// not end the watch early, but it is named on stderr and decides the exit code, 3.
void TestCli::watch_goes_on_when_one_supply_drops()
{
    sim::Options o = options_at(QStringLiteral("127.0.161.34"));
    o.drop_after = 8; // the probe, one round of six readings, and the status of the next
    auto dropping = started(o);
    auto steady = started_at(QStringLiteral("127.0.161.35"));
    QVERIFY(dropping && steady);
    const CliRun run
        = run_cli({"watch", "--csv", "--interval", "20", "--count", "3", "-a", "127.0.161.34", "-a", "127.0.161.35"});
    CHECK_CODE(run, 3);
    QVERIFY(run.err.contains(QLatin1String("127.0.161.34")));
    QStringList addresses;
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(1))
        addresses << line.section(QLatin1Char(','), 1, 1);
    QCOMPARE(addresses, (QStringList{"127.0.161.34", "127.0.161.35", "127.0.161.35", "127.0.161.35"}));
}

// Apart from watch and cycle, commands leave the signal to the system, which ends them at once.
// The test interrupts a params read, chosen because its 31 requests leave time to do so.
void TestCli::other_commands_end_on_a_signal()
{
    auto host = started_at(QStringLiteral("127.0.161.36"));
    QVERIFY(host);
    QProcess p;
    p.start(cli_program(), {"params", "read", "-a", "127.0.161.36"});
    QVERIFY(p.waitForStarted(30000));
    // Waiting for the second cell puts the signal in the middle of the read. The check that MRG:30
    // was not sent then shows that the rest of the cells was given up.
    QTRY_VERIFY_WITH_TIMEOUT(host->lines().contains("MRG:1"), 30000);
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    // Qt reports a process ended by a signal as CrashExit. No fault of the program is meant.
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QVERIFY(!host->lines().contains("MRG:30"));
}

// One text has to come out the same in three ways: as a file, on stdout and as a JSON list of
// cells. The file is compared byte by byte, so the line ends and the encoding count too.
void TestCli::params_read_writes_the_console_file()
{
    auto host = started_at(QStringLiteral("127.0.161.40"));
    QVERIFY(host);
    host->set_cell(22, QStringLiteral("SN-0042"));
    // The last two bytes are one accented letter in UTF-8. The cell shows that a text beyond ASCII
    // survives the way from the supply into the file.
    host->set_cell(26, QString::fromUtf8("18.03.2024 \xc3\xa9"));
    const QStringList cells = host->state().cells;
    const QString path = QDir(settings_dir()->path()).filePath(QStringLiteral("backup.EP5"));

    const CliRun run = run_cli({"params", "read", "-o", path, "-a", "127.0.161.40"});
    CHECK_CODE(run, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), param_text(cells));
    QStringList reads;
    // Rows 0 to 30, 31 cells, each asked for once and in rising order.
    for (int row = 0; row < 31; ++row)
        reads << QStringLiteral("MRG:%1").arg(row);
    QCOMPARE(commands_seen(*host), reads);

    // Without -o the file's text goes to stdout; with --json the cells.
    const CliRun text = run_cli({"params", "read", "-a", "127.0.161.40"});
    CHECK_CODE(text, 0);
    QCOMPARE(text.out.toUtf8(), param_text(cells));
    const CliRun json = run_cli({"params", "read", "--json", "-a", "127.0.161.40"});
    CHECK_CODE(json, 0);
    QStringList values;
    const QJsonArray shown = json.json().value(0).value("cells").toArray();
    for (const QJsonValue &v : shown)
        values << v.toString();
    QCOMPARE(values, cells);
}

// The middle address has no simulator. The supplies on both sides of it still have to be read and
// saved, and the exit code 3 tells of the one that is missing.
void TestCli::params_read_of_several_supplies_with_one_down()
{
    auto first = started_at(QStringLiteral("127.0.161.41"));
    auto third = started_at(QStringLiteral("127.0.161.43"));
    QVERIFY(first && third);
    first->set_cell(22, QStringLiteral("FIRST"));
    third->set_cell(22, QStringLiteral("THIRD"));
    const QString pattern = QDir(settings_dir()->path()).filePath(QStringLiteral("hall-{address}.EP5"));
    const CliRun run = run_cli({"params", "read", "-o", pattern, "-a", "127.0.161.41", "-a", "127.0.161.42", "-a",
        "127.0.161.43", "--transport", "tcp"});
    CHECK_CODE(run, 3);
    QVERIFY(run.err.contains(QLatin1String("127.0.161.42: no link")));
    for (const auto &[address, host] :
        {std::pair<QString, sim::Host *>{"127.0.161.41", first.get()}, {"127.0.161.43", third.get()}}) {
        // replace() alters the string it is called on, so a copy of the pattern is used for each
        // address.
        QFile file(QString(pattern).replace(QLatin1String("{address}"), address));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(file.readAll(), param_text(host->state().cells));
    }
    // No file appears for the supply that did not answer, so an empty backup cannot be taken for a
    // real one.
    QVERIFY(!QFile::exists(QString(pattern).replace(QLatin1String("{address}"), QLatin1String("127.0.161.42"))));
}

// A backup with holes would look complete to a later write or diff, so a cell that cannot be read
// means that no file is written at all.
void TestCli::params_read_with_a_silent_cell_writes_no_file()
{
    auto host = started_at(QStringLiteral("127.0.161.44"));
    QVERIFY(host);
    // The reply has no line end and so does not count as finished. The cell stays unread, and
    // --timeout 10 keeps the waiting short.
    host->set_reply("MRG", "7");
    const QString path = QDir(settings_dir()->path()).filePath(QStringLiteral("holes.EP5"));
    const CliRun run = run_cli({"params", "read", "-o", path, "-a", "127.0.161.44", "--json", "--timeout", "10"});
    CHECK_CODE(run, 1);
    QVERIFY(!QFile::exists(path));
    QVERIFY(run.err.contains(QLatin1String("no parameter file written")));
}

// "password_by" tells the test how to hand over the password, "fault" what to upset in the supply,
// "writes" which cell writes have to arrive and "in_supply" what some cells hold afterwards.
void TestCli::params_write_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("password_by");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("writes");
    QTest::addColumn<QStringList>("in_supply"); // "row=value" after the run

    // Row 0 is closed without the password; 13, 14 and 27 are open. Row 14 has an empty value,
    // which is a real value to write and is sent as "MWG:14:".
    const QByteArray file("0:0.5\n13:1.25\n14:\n27:HALL-7\n");
    // Without a password the open cells are written and the closed one is left out. That is
    // reported as a failure, 1, because the supply does not hold what the file says.
    QTest::newRow("no password: closed cells skipped, a failure")
        << file << ""
        << "" << 1 << QStringList{"MWG:13:1.25", "MWG:14:", "MWG:27:HALL-7"}
        << QStringList{"0=0.000000", "13=1.25", "14=", "27=HALL-7"};
    // The same writes as in the row above. --skip-closed states that leaving out closed cells is
    // intended, so the code is 0.
    QTest::newRow("no password, skipping the closed cells meant")
        << file << "skip"
        << "" << 0 << QStringList{"MWG:13:1.25", "MWG:14:", "MWG:27:HALL-7"}
        << QStringList{"0=0.000000", "13=1.25", "14=", "27=HALL-7"};
    QTest::newRow("password from a file")
        << file << "file"
        << "" << 0 << QStringList{"MWG:0:0.5", "MWG:13:1.25", "MWG:14:", "MWG:27:HALL-7"}
        << QStringList{"0=0.5", "13=1.25", "27=HALL-7"};
    QTest::newRow("password from the environment")
        << file << "env"
        << "" << 0 << QStringList{"MWG:0:0.5", "MWG:13:1.25", "MWG:14:", "MWG:27:HALL-7"} << QStringList{"0=0.5"};
    // A wrong password stops the run before the first write. Even the cells that need no password
    // keep their values, as row 13 with 0.850 shows.
    QTest::newRow("wrong password: nothing written")
        << file << "wrong"
        << "" << 1 << QStringList() << QStringList{"0=0.000000", "13=0.850"};
    // A refused cell does not end the run: 13 keeps its old value, and 14 and 27 are still
    // written.
    QTest::newRow("refused cell, the others written")
        << file << ""
        << "nak13" << 1 << QStringList{"MWG:13:1.25", "MWG:14:", "MWG:27:HALL-7"}
        << QStringList{"13=0.850", "27=HALL-7"};
    // The password is right here, so the output being on is the one reason for writing nothing.
    QTest::newRow("output on: nothing written") << file << "file"
                                                << "on" << 1 << QStringList() << QStringList{"0=0.000000", "13=0.850"};
    // The cell does take 1.25, but the answer to the read is another text. The program has to go
    // by what it reads back, and so reports a difference and exit code 1.
    QTest::newRow("cell reads back otherwise")
        << file << ""
        << "readback" << 1 << QStringList{"MWG:13:1.25", "MWG:14:", "MWG:27:HALL-7"} << QStringList{"13=1.25"};
}

// Runs one write and follows it from the commands received through the contents of the cells to
// the report. Rows without a fault and without a password are run a second time to check the
// summary for people.
void TestCli::params_write()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, password_by);
    QFETCH(QString, fault);
    QFETCH(int, code);
    QFETCH(QStringList, writes);
    QFETCH(QStringList, in_supply);

    auto host = started_at(QStringLiteral("127.0.161.50"));
    QVERIFY(host);
    if (fault == QLatin1String("nak13"))
        host->set_nak_cells({13});
    if (fault == QLatin1String("readback"))
        host->set_reply("MRG", "other\r");
    if (fault == QLatin1String("on")) {
        // The output is switched on by the program itself, as a user would do it. The record is
        // then cleared, so that what follows belongs to the write alone.
        QVERIFY(run_cli({"on", "-a", "127.0.161.50"}).code == 0);
        host->clear_wire();
    }

    QStringList args{"params", "write", write_file("write.EP5", file), "-a", "127.0.161.50", "--json"};
    QMap<QString, QString> env;
    if (password_by == QLatin1String("file"))
        args << "--password-file" << write_file("password", "letmein\n");
    if (password_by == QLatin1String("wrong"))
        args << "--password-file" << write_file("wrong-password", "guess\n");
    if (password_by == QLatin1String("env"))
        env.insert(QStringLiteral("KESTRANE_PASSWORD"), QStringLiteral("letmein"));
    if (password_by == QLatin1String("skip"))
        args << "--skip-closed";
    const CliRun run = run_cli(args, env);
    CHECK_CODE(run, code);
    QCOMPARE(cell_writes(*host), writes);
    const QStringList cells = host->state().cells;
    for (const QString &expected : in_supply) {
        const int row = expected.section(QLatin1Char('='), 0, 0).toInt();
        QCOMPARE(cells.at(row), expected.section(QLatin1Char('='), 1));
    }
    const QStringList seen = commands_seen(*host);
    // Every cell the supply took is read back; full access is given up at the end.
    for (const QString &write : writes) {
        const QString row = write.section(QLatin1Char(':'), 1, 1);
        // A cell the supply refused is not read back, since there is nothing to confirm. Row 13 is
        // the one exception to the rule, and just in the run where it is refused.
        QCOMPARE(seen.contains(QStringLiteral("MRG:") + row), !(fault == QLatin1String("nak13") && row == "13"));
    }
    if (code == 0 && (password_by == QLatin1String("file") || password_by == QLatin1String("env"))) {
        // The last line of a run with the right password is a PASSWORD command again, and
        // afterwards the simulator no longer grants access. The closed cells do not stay open for
        // the next user of the link.
        QCOMPARE(seen.last(), QStringLiteral("PASSWORD:Tavol"));
        QVERIFY(!host->state().password_ok);
    }
    // The state of the output is checked before the password is sent, so a run that cannot write
    // does not open the closed cells either.
    if (fault == QLatin1String("on"))
        QVERIFY(seen.filter(QStringLiteral("PASSWORD")).isEmpty());
    // The password never shows.
    QVERIFY(!run.out.contains(QLatin1String("letmein")) && !run.err.contains(QLatin1String("letmein")));
    // The wrong password must not be shown either: it may be the right one for something else, or
    // just one letter off.
    QVERIFY(!run.out.contains(QLatin1String("guess")) && !run.err.contains(QLatin1String("guess")));
    const QJsonObject r = run.json().value(0);
    QCOMPARE(r.value("exit").toInt(), code);
    if ((password_by.isEmpty() || password_by == QLatin1String("skip")) && fault.isEmpty()) {
        QCOMPARE(r.value("skipped").toArray(), QJsonArray{0});
        QCOMPARE(r.value("written").toArray(), (QJsonArray{13, 14, 27}));
        // The summary counts every row of the file; a row not written is named.
        host->clear_wire();
        // Rebuilds the arguments without "--json" from the parts before and after it. The part
        // after it matters: "--skip-closed" stands there and has to be kept.
        const CliRun human = run_cli(args.mid(0, args.indexOf("--json")) + args.mid(args.indexOf("--json") + 1), env);
        CHECK_CODE(human, code);
        QVERIFY2(
            human.out.contains(QLatin1String("3 of 4 rows written and read back (0 differ), 1 skipped, 0 refused")),
            qPrintable(human.out));
        // The warning and the exit code go together: with --skip-closed the row is still counted
        // as skipped in the summary, but stderr does not complain about it.
        QCOMPARE(human.err.contains(QLatin1String("1 rows of the file were not written")), code == 1);
    }
    if (fault == QLatin1String("nak13"))
        QCOMPARE(r.value("refused").toArray(), QJsonArray{13});
    // The canned reply answers each read, so every row written counts as differing.
    if (fault == QLatin1String("readback"))
        QCOMPARE(r.value("differing").toArray().size(), writes.size());
}

// Compares the supply first with a file of its own cells and then with one that differs in two
// ways: another value in row 14 and no line for row 30. No cell may be written by a comparison.
void TestCli::params_diff()
{
    auto host = started_at(QStringLiteral("127.0.161.51"));
    QVERIFY(host);
    QStringList cells = host->state().cells;
    const QString same = write_file("same.EP5", param_text(cells));
    CliRun run = run_cli({"params", "diff", same, "-a", "127.0.161.51"});
    CHECK_CODE(run, 0);
    QVERIFY(run.out.contains(QLatin1String("match")));
    QVERIFY(cell_writes(*host).isEmpty());

    cells[14] = QStringLiteral("7");
    // Takes 30 cells from index 0, so rows 0 to 29 remain and row 30 is missing from the file.
    QStringList fewer = cells.mid(0, 30); // no row 30
    const QString other = write_file("other.EP5", param_text(fewer));
    run = run_cli({"params", "diff", other, "-a", "127.0.161.51"});
    CHECK_CODE(run, 1);
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Both kinds of difference appear in the order of the rows, with the row's name. A row missing
    // from the file is said to be missing and is not shown as an empty value.
    QCOMPARE(lines,
        (QStringList{QStringLiteral("Row 14, Ki: supply \"120.0\", file \"7\""),
            QStringLiteral("Row 30, Slew rate [A/sec]: supply \"10.0\", file (not in the file)")}));
    run = run_cli({"params", "diff", other, "-a", "127.0.161.51", "--json"});
    CHECK_CODE(run, 1);
    const QJsonArray rows = run.json().value(0).value("differing").toArray();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).toObject().value("row").toInt(), 14);
    QCOMPARE(rows.at(0).toObject().value("file").toString(), QStringLiteral("7"));
    // Null marks a row that the file does not have, so a script can tell it from a row with an
    // empty value.
    QVERIFY(rows.at(1).toObject().value("file").isNull());
}

// The pattern has to lead to a different file for each supply. The first supply matches its file;
// the second's file holds the serial number of the first, so the one difference expected also
// shows that the right file was taken.
void TestCli::params_diff_with_a_file_per_supply()
{
    auto first = started_at(QStringLiteral("127.0.161.52"));
    auto second = started_at(QStringLiteral("127.0.161.53"));
    QVERIFY(first && second);
    first->set_cell(22, QStringLiteral("SN-52"));
    second->set_cell(22, QStringLiteral("SN-53"));
    write_file(QStringLiteral("ref-127.0.161.52.EP5"), param_text(first->state().cells));
    QStringList changed = second->state().cells;
    changed[22] = QStringLiteral("SN-52");
    const QString path = write_file(QStringLiteral("ref-127.0.161.53.EP5"), param_text(changed));
    // Turns the path of the second file into a pattern. The first file lies in the same folder
    // under the same kind of name, so the pattern finds it too.
    const QString pattern = QString(path).replace(QLatin1String("127.0.161.53"), QLatin1String("{address}"));

    const CliRun run = run_cli({"params", "diff", pattern, "-a", "127.0.161.52", "-a", "127.0.161.53"});
    CHECK_CODE(run, 1);
    // With several supplies the result of each stands indented under its address. One differing
    // supply is enough for exit code 1.
    QCOMPARE(run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
        (QStringList{QStringLiteral("127.0.161.52:"),
            QStringLiteral("  the cells match %1")
                .arg(QString(pattern).replace(QLatin1String("{address}"), QLatin1String("127.0.161.52"))),
            QStringLiteral("127.0.161.53:"),
            QStringLiteral("  Row 22, Serial number: supply \"SN-53\", file \"SN-52\"")}));
}

// "how" chooses between an address without a simulator, a simulator that hears but does not
// answer, and one that closes the link after a few answers. The UDP row matters because no
// connection is set up there, so the missing supply shows only by its silence.
void TestCli::no_link_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("address");

    QTest::newRow("no supply") << "none" << QStringList{"status"} << "127.0.161.60";
    QTest::newRow("no supply over udp") << "none" << QStringList{"on", "--transport", "udp"} << "127.0.161.61";
    QTest::newRow("silent supply") << "silent" << QStringList{"status"} << "127.0.161.62";
    QTest::newRow("link drops during status") << "drop" << QStringList{"status"} << "127.0.161.63";
    QTest::newRow("link drops during params read") << "drop" << QStringList{"params", "read"} << "127.0.161.64";
}

void TestCli::no_link()
{
    QFETCH(QString, how);
    QFETCH(QStringList, args);
    QFETCH(QString, address);

    std::unique_ptr<sim::Host> host;
    if (how != QLatin1String("none")) {
        sim::Options o = options_at(address);
        o.silent = how == QLatin1String("silent");
        // Four answers, the probe included, take both commands past their start and end well
        // before they are done: status has seven readings to make and params read 31.
        o.drop_after = how == QLatin1String("drop") ? 4 : 0;
        host = started(o);
        QVERIFY(host);
    }
    const CliRun run = run_cli(args + QStringList{"-a", address, "--json"});
    CHECK_CODE(run, 3);
    QVERIFY(run.err.contains(address));
    const QJsonObject r = run.json().value(0);
    QCOMPARE(r.value("ok").toBool(), false);
    QCOMPARE(r.value("exit").toInt(), 3);
    bool no_link_said = false;
    const QJsonArray errors = r.value("errors").toArray();
    // Other errors may be listed beside it, such as a reading that was cut off, so one entry with
    // this outcome is enough.
    for (const QJsonValue &e : errors)
        no_link_said = no_link_said || e.toObject().value("outcome").toString() == QLatin1String("no-link");
    QVERIFY(no_link_said);
    // When the probe stays unanswered the command itself is not sent. A supply that hears but
    // cannot answer is therefore not asked to do anything.
    if (how == QLatin1String("silent"))
        QCOMPARE(host->lines(), QList<QByteArray>{"TEST"});
}

// The results come in the order of the addresses, the missing supply among them, so a script can
// match them by position or by name.
void TestCli::several_supplies_one_down()
{
    auto first = started_at(QStringLiteral("127.0.161.70"));
    auto third = started_at(QStringLiteral("127.0.161.72"));
    QVERIFY(first && third);
    const CliRun run = run_cli({"off", "--json", "-a", "127.0.161.70", "-a", "127.0.161.71", "-a", "127.0.161.72"});
    CHECK_CODE(run, 3);
    const QList<QJsonObject> results = run.json();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results.at(0).value("address").toString(), QStringLiteral("127.0.161.70"));
    QCOMPARE(results.at(0).value("ok").toBool(), true);
    QCOMPARE(results.at(1).value("address").toString(), QStringLiteral("127.0.161.71"));
    QCOMPARE(results.at(1).value("exit").toInt(), 3);
    QCOMPARE(results.at(2).value("ok").toBool(), true);
    QCOMPARE(commands_seen(*first), QStringList{"MOFF"});
    QCOMPARE(commands_seen(*third), QStringList{"MOFF"});

    // One refusing supply among good ones: the code says it.
    third->trip(0x80);
    // The third supply now has a fault latched and refuses. The first is still switched on, and
    // with the links working the exit code is 1 and not 3.
    const CliRun refused = run_cli({"on", "-a", "127.0.161.70", "-a", "127.0.161.72"});
    CHECK_CODE(refused, 1);
    QVERIFY(first->state().output_on);
    QVERIFY(refused.out.contains(QLatin1String("127.0.161.70:")));
    QVERIFY(refused.err.contains(QLatin1String("127.0.161.72")));
}

// Three sources of addresses, tried one after another on the same two supplies. The records are
// not cleared between the runs, so each check also shows that nothing more arrived than expected.
void TestCli::addresses_from_environment_and_file()
{
    auto first = started_at(QStringLiteral("127.0.161.80"));
    auto second = started_at(QStringLiteral("127.0.161.81"));
    QVERIFY(first && second);

    // The blank behind the comma is part of the test: it has to be dropped, or the second address
    // would not be valid.
    CliRun run = run_cli({"off"}, {{"KESTRANE_ADDRESS", "127.0.161.80, 127.0.161.81"}});
    CHECK_CODE(run, 0);
    QCOMPARE(commands_seen(*first), QStringList{"MOFF"});
    QCOMPARE(commands_seen(*second), QStringList{"MOFF"});

    // A "#" starts a comment, on a line of its own or behind an address with or without a blank.
    // Empty lines and blanks at the front are passed over, so this text holds two addresses.
    const QString list = write_file("hall.txt", "# hall B\n127.0.161.81 # rack 2\n\n  127.0.161.80  #rack 1, spare\n");
    run = run_cli({"reset", "--address-file", list});
    CHECK_CODE(run, 0);
    QCOMPARE(commands_seen(*first), (QStringList{"MOFF", "MRESET"}));
    QCOMPARE(commands_seen(*second), (QStringList{"MOFF", "MRESET"}));

    // --address wins over the environment.
    run = run_cli({"on", "-a", "127.0.161.81"}, {{"KESTRANE_ADDRESS", "127.0.161.80"}});
    CHECK_CODE(run, 0);
    // The supply named by the variable gets nothing new: the option replaces the list from the
    // environment and does not add to it.
    QCOMPARE(commands_seen(*first), (QStringList{"MOFF", "MRESET"}));
    QCOMPARE(commands_seen(*second), (QStringList{"MOFF", "MRESET", "MON"}));
}

// "stopped" tells whether the ramp has to be stopped and "restored" whether the supply has to get
// back its earlier slew rate. Both need a working link, so they are false in the two rows without
// one; a cycle that ends well needs no stop but still restores the rate.
void TestCli::cycle_endings_data()
{
    QTest::addColumn<QString>("upset");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("stopped");
    QTest::addColumn<bool>("restored");

    QTest::newRow("reached from below") << "" << QStringList() << 0
                                        << "cycle: the set-point 1.0000 A was reached from below" << false << true;
    QTest::newRow("reached from above") << "" << QStringList{"--approach", "above"} << 0
                                        << "cycle: the set-point 1.0000 A was reached from above" << false << true;
    QTest::newRow("reached, for scripts")
        << "" << QStringList{"--json"} << 0 << R"("ending":"reached")" << false << true;
    QTest::newRow("fault") << "trip" << QStringList() << 1 << "cycle: the supply reports: Over Current" << true << true;
    QTest::newRow("interrupted") << "interrupt" << QStringList() << 1 << "cycle: interrupted; the ramp was stopped at"
                                 << true << true;
    QTest::newRow("link dropped") << "drop" << QStringList() << 3 << "the ramp could not be stopped, the link is down"
                                  << false << false;
    QTest::newRow("no link") << "no supply" << QStringList() << 3 << "no link" << false << false;
}

// Lets a cycle run to its end or upsets it on the way, and then checks what state the supply was
// left in.
void TestCli::cycle_endings()
{
    QFETCH(QString, upset);
    QFETCH(QStringList, extra);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(bool, stopped);
    QFETCH(bool, restored);

    const QString address = QStringLiteral("127.0.221.1");
    sim::Options o = options_at(address);
    // The supply's own rate. The cycle runs at 30 A/s, so finding 10.0 again afterwards shows that
    // the program read the rate first and put it back.
    o.slew_a_per_s = 10.0;
    std::unique_ptr<sim::Host> host = started(o);
    QVERIFY(host);
    if (upset == QLatin1String("no supply")) {
        // The simulator is started and then stopped, so the pointer stays valid for the checks at
        // the end while nobody answers at the address.
        host->stop();
    } else {
        QCOMPARE(run_cli({"on", "-a", address}).code, 0);
        host->clear_wire();
    }

    QProcess p;
    p.start(cli_program(),
        QStringList{"cycle", "--upper", "3", "--lower", "-3", "--cycles", "2", "--hold", "0.3", "--final", "1",
            "--slew", "30", "--transport", "tcp", "-a", address}
            + extra);
    QVERIFY(p.waitForStarted(30000));
    if (!upset.isEmpty() && upset != QLatin1String("no supply")) {
        // While the second leg runs.
        QTRY_VERIFY_WITH_TIMEOUT(host->lines().contains("MRM:-3.0000000000"), 30000);
        // The second leg is under way, so the supply is ramping when the fault, the dropped link
        // or the signal comes. A signal is caught here: the program stops the ramp, restores the
        // rate and exits normally with 1.
        if (upset == QLatin1String("trip"))
            host->trip(sim::STATUS_OVER_CURRENT);
        else if (upset == QLatin1String("drop"))
            host->drop_client();
        else
            p.terminate();
    }
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.exitCode() == code, qPrintable(QStringLiteral("exit %1: %2 %3").arg(p.exitCode()).arg(out, err)));
    // The ending is told on stdout when the set-point was reached and on stderr otherwise.
    QVERIFY2((code == 0 ? out : err).contains(said), qPrintable(out + err));
    if (code == 0) {
        // Progress on stderr, leg by leg.
        QVERIFY2(err.contains(QLatin1String("leg 5 of 5 (approach from ")), qPrintable(err));
        QCOMPARE(host->state().slew_a_per_s, 10.0);
    }
    // Keeps the ramp commands, MRM, and the writes of the slew rate, MWSR. The readings between
    // them depend on timing and are left out.
    const QStringList commands = commands_seen(*host).filter(QRegularExpression(QStringLiteral("^M(RM|WSR)")));
    QCOMPARE(commands.contains(QStringLiteral("MRM:STOP")), stopped);
    QCOMPARE(commands.contains(QStringLiteral("MWSR:10.0")), restored);
    // After the stop the restored rate is the last of these commands. A further ramp would set the
    // supply moving again.
    if (stopped)
        QCOMPARE(commands.mid(commands.indexOf(QStringLiteral("MRM:STOP"))), (QStringList{"MRM:STOP", "MWSR:10.0"}));
    // The new rate has to be set before the first ramp, or the first leg would run at the old one.
    if (code == 0)
        QCOMPARE(commands.first(), QStringLiteral("MWSR:30.0"));
}

void TestCli::every_command_over_a_slow_line_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("timeout");
    QTest::addColumn<QString>("address");

    // At 300 baud a byte takes 33 ms: waits of 100 ms.
    QTest::newRow("300 baud") << 300 << "100"
                              << "127.0.162.1";
    // With ten bits to a byte this is about 8 ms a byte, and about 1 ms at 9600 baud, so a wait of
    // 50 ms covers several bytes.
    QTest::newRow("1200 baud") << 1200 << "50"
                               << "127.0.162.2";
    QTest::newRow("9600 baud") << 9600 << "50"
                               << "127.0.162.3";
}

// Goes through the commands in one sequence on one supply, so later steps rely on earlier ones:
// the readback of 3 A needs the output on and the set-point written, and the last diff needs the
// write before it.
void TestCli::every_command_over_a_slow_line()
{
    QFETCH(int, baud);
    QFETCH(QString, timeout);
    QFETCH(QString, address);

    // A supply behind a serial line, limited to 5 A: each command reports
    // what the supply did, and the long replies come whole.
    sim::Options o = options_at(address);
    o.baud = baud;
    o.current_limit_a = 5.0;
    o.model = QStringLiteral("ORVEX-2048-SERIAL-LINE");
    o.firmware = QStringLiteral("2.4.1-serial");
    auto host = started(o);
    QVERIFY(host);
    // These 28 characters take over 900 ms at 300 baud, far more than the time-out of 100 ms. The
    // reply comes whole only if bytes that are still arriving keep the wait alive.
    host->set_cell(27, QStringLiteral("HALL-B-07 behind a slow line"));
    const QStringList at{"-a", address, "--timeout", timeout};

    CliRun run = run_cli(QStringList{"on"} + at);
    CHECK_CODE(run, 0);
    QVERIFY2(run.out.startsWith(QLatin1String("output on: #MON")), qPrintable(run.out));
    QVERIFY(host->state().output_on);
    run = run_cli(QStringList{"set", "3"} + at);
    CHECK_CODE(run, 0);
    QCOMPARE(host->state().setpoint_a, 3.0);
    // 8 A lies within the operator limits of 10 A but above the 5 A of this supply. The program
    // therefore sends it and the supply refuses, which gives 1 and not the 2 of refused input; the
    // set-point stays at 3 A.
    run = run_cli(QStringList{"set", "8"} + at);
    CHECK_CODE(run, 1);
    QVERIFY2(run.err.contains(QLatin1String("NAK")), qPrintable(run.err));
    QCOMPARE(host->state().setpoint_a, 3.0);
    run = run_cli(QStringList{"slew", "5"} + at);
    CHECK_CODE(run, 0);
    QCOMPARE(host->state().slew_a_per_s, 5.0);
    run = run_cli(QStringList{"slew"} + at);
    CHECK_CODE(run, 0);
    QVERIFY2(run.out.contains(QLatin1String("slew rate: 5 A/s")), qPrintable(run.out));

    run = run_cli(QStringList{"status", "--json"} + at);
    CHECK_CODE(run, 0);
    const QJsonObject status = run.json().value(0);
    QCOMPARE(status.value("model").toString(), o.model);
    QCOMPARE(status.value("firmware").toString(), o.firmware);
    QCOMPARE(status.value("output").toString(), QStringLiteral("ON"));
    QCOMPARE(status.value("current_A").toDouble(), 3.0);

    run = run_cli(QStringList{"watch", "--count", "1", "--json"} + at);
    CHECK_CODE(run, 0);
    QCOMPARE(run.json().size(), 1);
    QCOMPARE(run.json().value(0).value("current_A").toDouble(), 3.0);

    // The order matters for the check behind the loop: "off" comes last, and the output has to be
    // off then.
    for (const char *command : {"stop-ramp", "reset", "off"}) {
        run = run_cli(QStringList{QLatin1String(command)} + at);
        CHECK_CODE(run, 0);
    }
    QVERIFY(!host->state().output_on);

    const QString path = QDir(settings_dir()->path()).filePath(QStringLiteral("slow-%1.EP5").arg(baud));
    run = run_cli(QStringList{"params", "read", "-o", path} + at);
    CHECK_CODE(run, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), param_text(host->state().cells));

    QStringList cells = host->state().cells;
    // Row 0 is a closed cell and needs the password; row 27 is an open one with a long text.
    // Writing the whole set sends the unchanged cells too.
    cells[0] = QStringLiteral("0.5");
    cells[27] = QStringLiteral("HALL-C-12 written over the line");
    const QString changed = write_file(QStringLiteral("slow-changed-%1.EP5").arg(baud), param_text(cells));
    run = run_cli(
        QStringList{"params", "write", changed, "--password-file", write_file("slow-password", "letmein\n")} + at);
    CHECK_CODE(run, 0);
    QCOMPARE(host->state().cells, cells);
    QVERIFY(!host->state().password_ok);
    // Reads the cells back in a run of its own and compares them with the file just written, so
    // exit code 0 confirms the write independently of its own check.
    run = run_cli(QStringList{"params", "diff", changed} + at);
    CHECK_CODE(run, 0);
}

// "sent" is the first line after the probe. It shows where a command begins: params diff reads
// from row 0 although its file holds just row 13, and params write asks for the status before it
// writes anything.
void TestCli::every_command_against_a_peer_answering_nak_byte_by_byte_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("on") << QStringList{"on"} << QByteArray("MON");
    QTest::newRow("off") << QStringList{"off"} << QByteArray("MOFF");
    QTest::newRow("reset") << QStringList{"reset"} << QByteArray("MRESET");
    QTest::newRow("stop-ramp") << QStringList{"stop-ramp"} << QByteArray("MRM:STOP");
    QTest::newRow("set") << QStringList{"set", "3"} << QByteArray("MWI:3.0000000000");
    QTest::newRow("set --ramp") << QStringList{"set", "3", "--ramp"} << QByteArray("MRM:3.0000000000");
    QTest::newRow("slew 5") << QStringList{"slew", "5"} << QByteArray("MWSR:5.0");
    QTest::newRow("slew") << QStringList{"slew"} << QByteArray("MRSR");
    QTest::newRow("status") << QStringList{"status"} << QByteArray("MST");
    QTest::newRow("watch") << QStringList{"watch", "--count", "1"} << QByteArray("MST");
    QTest::newRow("params diff") << QStringList{"params", "diff", write_file("nak.EP5", "13:1\n")}
                                 << QByteArray("MRG:0");
    QTest::newRow("params write") << QStringList{"params", "write", write_file("nak.EP5", "13:1\n")}
                                  << QByteArray("MST");
}

// A refusal in answer to the probe still proves that somebody is there, so the link counts as up
// and the command goes out. Its refusal then gives exit code 1, for watch as well, since no
// reading could be made.
void TestCli::every_command_against_a_peer_answering_nak_byte_by_byte()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, sent);

    // Every line, the probe too, is answered "NAK" a byte at a time.
    BytePeer peer(QHostAddress(QStringLiteral("127.0.162.10")), 10001, "NAK\r\n", 10);
    QVERIFY(peer.start());
    const CliRun run = run_cli(args + QStringList{"-a", "127.0.162.10", "--json"});
    CHECK_CODE(run, 1);
    // A watch row carries no "ok"; a diff lists the differing rows on stdout.
    const QJsonObject result = run.json().value(0);
    // The default is true, so a result without an "ok" field fails the test and is not mistaken
    // for a reported failure.
    if (args.first() != QLatin1String("watch"))
        QCOMPARE(result.value("ok").toBool(true), false);
    if (args.value(1) != QLatin1String("diff"))
        QVERIFY2(!run.err.isEmpty(), qPrintable(run.out));
    const QList<QByteArray> lines = peer.lines();
    QVERIFY(lines.size() >= 2);
    QCOMPARE(lines.at(0), QByteArray("TEST"));
    QCOMPARE(lines.at(1), sent);
    // Nothing is written after a status that is no status.
    QVERIFY(!lines.contains(QByteArray("MWG:13:1")));
}

// A reply that was cut off says nothing certain about the command. It has to be reported as a lost
// link, 3, and not as a refusal or as an acknowledgement read from its first letters.
void TestCli::reply_cut_by_the_closing_link_is_no_link()
{
    auto host = started_at(QStringLiteral("127.0.162.11"));
    QVERIFY(host);
    // The reply stops short of its line end and the supply closes the link
    // (the probe is the first command it answers).
    host->set_reply("MON", "#MON:AC");
    host->set_drop_after(2);
    const CliRun run = run_cli({"on", "-a", "127.0.162.11", "--json"});
    CHECK_CODE(run, 3);
    QCOMPARE(run.json().value(0).value("outcome").toString(), QStringLiteral("no-link"));
    QVERIFY2(run.err.contains(QLatin1String("cut short")), qPrintable(run.err));
}

// A variable that is set but empty is most likely a mistake in a script. Taken as "no password" it
// would skip the closed cells, so it is refused with exit code 2 before the supply is contacted.
void TestCli::empty_password_from_the_environment_is_refused()
{
    auto host = started_at(QStringLiteral("127.0.162.12"));
    QVERIFY(host);
    const CliRun run = run_cli(
        {"params", "write", write_file("ok.EP5", "13:1\n"), "-a", "127.0.162.12"}, {{"KESTRANE_PASSWORD", ""}});
    CHECK_CODE(run, 2);
    QVERIFY2(run.err.contains(QLatin1String("KESTRANE_PASSWORD is set but empty")), qPrintable(run.err));
    QVERIFY(host->wire().isEmpty());
}

// A double reaches to about 1.8e308, so these replies are valid numbers, but in plain notation
// 1e308 would print 309 digits. They have to appear with an exponent, while the last row keeps the
// three decimals of ordinary readings.
void TestCli::huge_readings_are_printed_readably_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");

    QTest::newRow("current") << QStringList{"status"} << QByteArray("MRI") << QByteArray("#MRI:1e308\r\n")
                             << "current:       1e+308 A\n";
    QTest::newRow("negative current") << QStringList{"status"} << QByteArray("MRI") << QByteArray("#MRI:-2.5e300\r\n")
                                      << "current:       -2.5e+300 A\n";
    // The supply may write the number out itself: a 1 with 300 zeros, which is 1e300.
    QTest::newRow("voltage") << QStringList{"status"} << QByteArray("MRV")
                             << QByteArray("#MRV:1" + QByteArray(300, '0') + "V\r\n") << "voltage:       1e+300 V\n";
    QTest::newRow("dc link") << QStringList{"status"} << QByteArray("MRP") << QByteArray("#MRP:1e308\r\n")
                             << "dc link:       1e+308 V\n";
    QTest::newRow("mosfet") << QStringList{"status"} << QByteArray("MRT") << QByteArray("#MRT:-1e200\r\n")
                            << "temp mosfet:   -1e+200 C\n";
    QTest::newRow("slew rate") << QStringList{"slew"} << QByteArray("MRSR") << QByteArray("#MRSR:1e308\r\n")
                               << "slew rate: 1e+308 A/s\n";
    QTest::newRow("ordinary current kept") << QStringList{"status"} << QByteArray("MRI")
                                           << QByteArray("#MRI:12345.6789\r\n") << "current:       12345.679 A\n";
}

// Besides the expected text, every line has to stay under 80 characters, so that one absurd
// reading does not spoil the layout. A huge value by itself is no failure: the exit code is 0.
void TestCli::huge_readings_are_printed_readably()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, word);
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);

    auto host = started_at(QStringLiteral("127.0.162.13"));
    QVERIFY(host);
    host->set_reply(word, reply);
    const CliRun run = run_cli(args + QStringList{"-a", "127.0.162.13"});
    CHECK_CODE(run, 0);
    QVERIFY2(run.out.contains(shown), qPrintable(run.out));
    for (const QString &line : run.out.split(QLatin1Char('\n')))
        QVERIFY2(line.size() < 80, qPrintable(line));
}

// A script should be able to read both outputs with the same code, so the fields have to agree in
// name and value.
void TestCli::watch_json_carries_the_names_of_status()
{
    auto host = started_at(QStringLiteral("127.0.162.14"));
    QVERIFY(host);
    // 0x0A is the over-temperature fault 0x08 plus the warning 0x02. The list then has two
    // entries, and the order within it can be compared too.
    host->set_status_bits(0x0A, true);
    const QStringList at{"-a", "127.0.162.14"};
    const CliRun status = run_cli(QStringList{"status", "--json"} + at);
    CHECK_CODE(status, 1);
    const CliRun watch = run_cli(QStringList{"watch", "--count", "1", "--json"} + at);
    CHECK_CODE(watch, 0);
    const QJsonObject s = status.json().value(0);
    const QJsonObject w = watch.json().value(0);
    // Every reading and the status under the names of status, with the same values.
    for (const char *key :
        {"output", "status_word", "faults", "current_A", "voltage_V", "dc_link_V", "temp_mosfet_C", "temp_shunt_C"}) {
        QVERIFY2(w.contains(QLatin1String(key)), key);
        QCOMPARE(w.value(QLatin1String(key)), s.value(QLatin1String(key)));
    }
    QCOMPARE(w.value("status_word").toString(), QStringLiteral("0x0000000A"));
    QCOMPARE(w.value("faults").toArray().size(), 2);
    // The names that go away are still there.
    QCOMPARE(w.value("status").toString(), QStringLiteral("0x0000000A"));
    // The older field is one text with the messages joined by a semicolon; "faults" carries the
    // same ones as a list.
    QCOMPARE(w.value("fault").toString(), QStringLiteral("MOSFET OVERTEMPERATURE; Warning DC Bulk not OK"));
}

// The first column is the supply's slew rate, which decides how long a ramp takes: 2 A at 10 A/s
// is reached after about 0.2 s.
void TestCli::set_and_wait_data()
{
    QTest::addColumn<double>("slew");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    QTest::newRow("ramp reaches the set-point")
        << 10.0 << QStringList{"set", "2", "--ramp", "--wait"} << 0 << "reached: readback ";
    // A tolerance of 3.5 A around 4 A is entered at 0.5 A, after a quarter of a second at 2 A/s,
    // long before the ramp ends.
    QTest::newRow("wide tolerance, reached early")
        << 2.0 << QStringList{"set", "4", "--ramp", "--wait", "--tolerance", "3.5", "--wait-timeout", "20"} << 0
        << "reached: readback";
    // At 0.5 A/s the current gets to about 0.75 A in 1.5 s, far from 5 A. The time runs out while
    // the ramp is still under way.
    QTest::newRow("slow ramp, time-out") << 0.5 << QStringList{"set", "5", "--ramp", "--wait", "--wait-timeout", "1.5"}
                                         << 1 << "is not within 0.05 A of 5.0000 A after 1.5 s";
}

// Runs the waiting command with --json and judges its report by the readback it contains; a
// successful one is repeated to check the text for people.
void TestCli::set_and_wait()
{
    QFETCH(double, slew);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);

    sim::Options o = options_at(QStringLiteral("127.0.162.15"));
    o.slew_a_per_s = slew;
    auto host = started(o);
    QVERIFY(host);
    // With the output off no current would flow and the set-point could not be reached. The record
    // is cleared afterwards so that the ramp command is its first entry.
    QVERIFY(run_cli({"on", "-a", "127.0.162.15"}).code == 0);
    host->clear_wire();
    const CliRun run = run_cli(args + QStringList{"-a", "127.0.162.15", "--json"});
    CHECK_CODE(run, code);
    const QStringList seen = commands_seen(*host);
    QVERIFY(seen.first().startsWith(QLatin1String("MRM:")));
    // The readback is read after the ramp began, several times, and nothing else is sent.
    QVERIFY(seen.mid(1).count(QStringLiteral("MRI")) >= 2);
    // Everything behind the ramp command has to be a reading of the current. On a time-out this
    // also means that the ramp is neither stopped nor sent again.
    QCOMPARE(seen.mid(1).count(QStringLiteral("MRI")), seen.size() - 1);
    const QJsonObject r = run.json().value(0);
    QCOMPARE(r.value("reached").toBool(), code == 0);
    const double target = args.at(1).toDouble();
    // 0.05 A is the program's tolerance when none is given, repeated here and in the expected
    // time-out message.
    const double tolerance = args.contains("--tolerance") ? args.at(args.indexOf("--tolerance") + 1).toDouble() : 0.05;
    // Holds in both directions: the reported current lies within the tolerance when the run
    // succeeded and outside it when it failed.
    QCOMPARE(std::abs(r.value("current_A").toDouble() - target) <= tolerance, code == 0);
    QVERIFY2(run.err.contains(QLatin1String("waiting: readback")), qPrintable(run.err));
    if (code == 0) {
        // The ramp can go on after the last reading, so the simulator's own current is held
        // against the tolerance too, with 0.01 A to spare.
        QVERIFY(std::abs(host->state().current_a - target) <= tolerance + 0.01);
        const CliRun human = run_cli(args + QStringList{"-a", "127.0.162.15"});
        CHECK_CODE(human, 0);
        QVERIFY2(human.out.contains(said), qPrintable(human.out));
    } else {
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        // Giving up before the 1.5 s of the option had passed would be a failure as well.
        QVERIFY(r.value("waited_s").toDouble() >= 1.5);
    }
}

// Names under "invalid" are reserved and do not resolve anywhere, so the failing rows do not
// depend on the network. Such a name is well formed and therefore counts as a missing link, 3, and
// not as refused input.
void TestCli::host_names_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    QTest::newRow("localhost") << QStringList{"on", "-a", "localhost"} << 0 << "";
    QTest::newRow("in an address file") << QStringList{"off", "--address-file",
        write_file("names.txt", "localhost # the bench supply\n")}
                                        << 0 << "";
    QTest::newRow("does not resolve") << QStringList{"on", "-a", "no-such-supply.invalid"} << 3
                                      << "the name \"no-such-supply.invalid\" does not resolve";
    // The name that fails does not hold up the other supply: the reset still has to arrive at
    // "localhost", and the exit code reports the failure.
    QTest::newRow("one resolves, one does not")
        << QStringList{"reset", "-a", "localhost", "-a", "psu-9.invalid"} << 3 << "\"psu-9.invalid\" does not resolve";
}

// Lets the names go through the system's resolver and checks that results carry the name as given
// and not the IP address found for it.
void TestCli::host_names()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);

    // The simulator where "localhost" points, on a port of this test's own.
    sim::Options o = options_at(QStringLiteral("127.0.0.1"));
    o.port = 10935;
    auto host = started(o);
    QVERIFY(host);
    const CliRun run = run_cli(args + QStringList{"--port", "10935", "--json"});
    CHECK_CODE(run, code);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    const QList<QJsonObject> json = run.json();
    QVERIFY(!json.isEmpty());
    // Each supply is named as it was given.
    QCOMPARE(json.first().value("address").toString(),
        args.at(1) == QLatin1String("-a") ? args.at(2) : QStringLiteral("localhost"));
    if (code == 3) {
        // In both failing rows the name that does not resolve is the last address given, so its
        // result is the last one.
        const QJsonObject &failed = json.last();
        QCOMPARE(failed.value("exit").toInt(), 3);
        QCOMPARE(
            failed.value("errors").toArray().first().toObject().value("outcome").toString(), QStringLiteral("no-link"));
    }
    const QString word = args.first() == QLatin1String("on") ? QStringLiteral("MON")
        : args.first() == QLatin1String("off")               ? QStringLiteral("MOFF")
                                                             : QStringLiteral("MRESET");
    // Only the supply that "localhost" names was reached.
    QCOMPARE(commands_seen(*host), args.contains("localhost") || code == 0 ? QStringList{word} : QStringList());
}

// Written out by hand, where Qt Test has a macro for it, because the settings folder has to be
// redirected before the application object exists and before anything opens a settings store. The
// core application is enough: the tests need no window, just processes and the network.
int main(int argc, char *argv[])
{
    // The settings store of this test and of every program it starts.
    kt::use_settings_folder(settings_dir()->path());
    QCoreApplication app(argc, argv);
    TestCli tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_cli.moc"
