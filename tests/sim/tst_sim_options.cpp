/*
 * Checks the option parser, the help text and the text helpers by calling them directly, without
 * starting a simulator. Each data function fills a table and the function of the same name without
 * _data runs once per row. A row of the big parse table names one field of the result, and field()
 * turns that field into text, so options of different types share one string column. Error rows
 * name a field as well and so fix what a failed parse leaves behind. Two further tests hold the
 * help text and the parser against each other, one in each direction.
 */
#include <QtTest>

#include <QRegularExpression>

#include "sim_options.h"

// Lets the enum travel in a QVariant, which test table columns are built on. It has to stand at
// global scope, ahead of the first addColumn() that uses the type.
Q_DECLARE_METATYPE(sim::ParseResult)

// The simulator's command line and the small text helpers behind it.
class TestSimOptions : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void errors_say_which_option_data();
    void errors_say_which_option();
    void error_texts_data();
    void error_texts();
    void usage_documents_every_option_data();
    void usage_documents_every_option();
    void usage_and_parser_agree();
    void status_bits_data();
    void status_bits();
    void cell_list_data();
    void cell_list();
    void escapes_data();
    void escapes();
};

// One option of the result, as text, so that a table can name what it expects.
static QString field(const sim::Options &o, const QString &name)
{
    auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    // QString::number() gives at most six significant digits and no trailing zeros, so the tables
    // must write 2.5 and 50, not 2.50 or 50.0.
    auto d = [](double v) { return QString::number(v); };
    if (name == "address")
        return o.address.toString();
    if (name == "port")
        return QString::number(o.port);
    // Both switches in one text, so that a row for --tcp-only checks that TCP stays on as well as
    // that UDP goes off.
    if (name == "tcp/udp")
        return b(o.tcp) + "/" + b(o.udp);
    if (name == "module")
        return b(o.module);
    if (name == "menu_port")
        return QString::number(o.menu_port);
    if (name == "command_port")
        return QString::number(o.command_port);
    if (name == "reboot_ms")
        return QString::number(o.reboot_ms);
    if (name == "cr_only")
        return b(o.cr_only);
    if (name == "baud")
        return QString::number(o.baud);
    if (name == "password")
        return o.password;
    if (name == "model")
        return o.model;
    if (name == "firmware")
        return o.firmware;
    if (name == "load_r")
        return d(o.load_r_ohm);
    if (name == "load_l")
        return d(o.load_l_henry);
    if (name == "hysteresis")
        return d(o.hysteresis_a);
    if (name == "current_limit")
        return d(o.current_limit_a);
    if (name == "voltage_limit")
        return d(o.voltage_limit_v);
    if (name == "slew")
        return d(o.slew_a_per_s);
    if (name == "max_slew")
        return d(o.max_slew_a_per_s);
    if (name == "dc_link")
        return d(o.dc_link_v);
    if (name == "ambient")
        return d(o.ambient_c);
    if (name == "noise")
        return d(o.noise);
    if (name == "seed")
        return QString::number(o.seed);
    if (name == "memory_file")
        return o.memory_file;
    if (name == "silent")
        return b(o.silent);
    if (name == "delay_ms")
        return QString::number(o.delay_ms);
    if (name == "probe_delay_ms")
        return QString::number(o.probe_delay_ms);
    if (name == "split")
        return QStringLiteral("%1:%2").arg(o.split_pieces).arg(o.split_gap_ms);
    if (name == "no_cr")
        return b(o.no_cr);
    if (name == "nul")
        return b(o.nul_in_reply);
    // A set has no fixed order. The cells are sorted as numbers before they become text, because
    // as text "13" would come before "5".
    if (name == "nak_cells") {
        QList<int> cells = o.nak_cells.values();
        std::sort(cells.begin(), cells.end());
        QStringList t;
        for (int c : cells)
            t << QString::number(c);
        return t.join(',');
    }
    if (name == "drop_after")
        return QString::number(o.drop_after);
    // Lower-case hexadecimal without padding, so the tables expect 0xc0, 0x1 and 0x0.
    if (name == "status_on")
        return QStringLiteral("0x") + QString::number(o.status_on, 16);
    if (name == "status_off")
        return QStringLiteral("0x") + QString::number(o.status_off, 16);
    if (name == "module_silent")
        return b(o.module_silent);
    // Shown as hexadecimal because the line may hold a NUL or other bytes that would be hard to
    // compare or read as text.
    if (name == "unsolicited")
        return QString::fromLatin1(o.unsolicited_line.toHex());
    if (name == "unsolicited_every")
        return QString::number(o.unsolicited_every_ms);
    if (name == "garbage")
        return QStringLiteral("%1/%2").arg(o.garbage_bytes).arg(o.garbage_every_ms);
    if (name == "verbose")
        return b(o.verbose);
    // A misspelt name in a table yields a text that no row expects, so the row fails and prints
    // the name.
    return QStringLiteral("<no such field %1>").arg(name);
}

void TestSimOptions::parse_data()
{
    // args is the command line without the program name; name selects the field to look at and
    // value is its text as field() writes it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<sim::ParseResult>("result");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    using R = sim::ParseResult;

    // Rows with no arguments pin the defaults, which the error rows further down rely on.
    QTest::newRow("nothing: default address") << QStringList{} << R::Run << "address"
                                              << "127.0.0.1";
    QTest::newRow("nothing: default port") << QStringList{} << R::Run << "port"
                                           << "10001";
    QTest::newRow("nothing: both transports") << QStringList{} << R::Run << "tcp/udp"
                                              << "1/1";
    QTest::newRow("nothing: default password") << QStringList{} << R::Run << "password"
                                               << "orvex";
    QTest::newRow("nothing: module ports") << QStringList{} << R::Run << "menu_port"
                                           << "9999";
    QTest::newRow("nothing: command port") << QStringList{} << R::Run << "command_port"
                                           << "30704";
    QTest::newRow("address") << QStringList{"--address", "127.0.50.9"} << R::Run << "address"
                             << "127.0.50.9";
    QTest::newRow("address with =") << QStringList{"--address=127.1.2.3"} << R::Run << "address"
                                    << "127.1.2.3";
    QTest::newRow("port") << QStringList{"--port", "10002"} << R::Run << "port"
                          << "10002";
    QTest::newRow("port 0") << QStringList{"--port=0"} << R::Run << "port"
                            << "0";
    // A repeated option is no error; the later value replaces the earlier one.
    QTest::newRow("last one wins") << QStringList{"--port", "1", "--port", "2"} << R::Run << "port"
                                   << "2";
    QTest::newRow("tcp only") << QStringList{"--tcp-only"} << R::Run << "tcp/udp"
                              << "1/0";
    QTest::newRow("udp only") << QStringList{"--udp-only"} << R::Run << "tcp/udp"
                              << "0/1";
    QTest::newRow("no module") << QStringList{"--no-module"} << R::Run << "module"
                               << "0";
    QTest::newRow("menu port") << QStringList{"--menu-port", "19999"} << R::Run << "menu_port"
                               << "19999";
    QTest::newRow("command port") << QStringList{"--command-port", "30705"} << R::Run << "command_port"
                                  << "30705";
    // 9999 is the default menu port. It is free for the supply here because the module is off,
    // while the same port without --no-module is refused near the end of this table. Since
    // --no-module comes second, the clash can be judged only after the whole line has been read.
    QTest::newRow("supply on the menu port without module")
        << QStringList{"--port", "9999", "--no-module"} << R::Run << "port"
        << "9999";
    QTest::newRow("reboot time") << QStringList{"--reboot-ms", "500"} << R::Run << "reboot_ms"
                                 << "500";
    QTest::newRow("cr only") << QStringList{"--cr-only"} << R::Run << "cr_only"
                             << "1";
    // 0 stands for no serial line, and it is also what the refused rates below leave in place.
    QTest::newRow("nothing: no serial line") << QStringList{} << R::Run << "baud"
                                             << "0";
    QTest::newRow("serial line") << QStringList{"--baud", "2000"} << R::Run << "baud"
                                 << "2000";
    QTest::newRow("slowest serial line") << QStringList{"--baud=50"} << R::Run << "baud"
                                         << "50";
    // 0 is accepted although it lies below the slowest rate of 50, so an earlier rate can be taken
    // back.
    QTest::newRow("serial line off") << QStringList{"--baud", "9600", "--baud", "0"} << R::Run << "baud"
                                     << "0";
    // 49 is just under the slowest accepted rate. The field keeps its default, so a refused value
    // is not stored.
    QTest::newRow("baud below the range") << QStringList{"--baud", "49"} << R::Error << "baud"
                                          << "0";
    QTest::newRow("baud above the range") << QStringList{"--baud", "4000001"} << R::Error << "baud"
                                          << "0";
    QTest::newRow("baud not a number") << QStringList{"--baud", "fast"} << R::Error << "baud"
                                       << "0";
    // A colon is fine in a password, whereas a model name with one is refused below.
    QTest::newRow("password") << QStringList{"--password", "s3cr:et"} << R::Run << "password"
                              << "s3cr:et";
    // An equals sign with nothing after it gives an empty value. That differs from --password as
    // the last word, which is an error because the value is missing.
    QTest::newRow("empty password") << QStringList{"--password="} << R::Run << "password"
                                    << "";
    QTest::newRow("model") << QStringList{"--model", "PS-1"} << R::Run << "model"
                           << "PS-1";
    QTest::newRow("firmware") << QStringList{"--firmware", "9.9"} << R::Run << "firmware"
                              << "9.9";
    QTest::newRow("load resistance") << QStringList{"--load-r", "1.5"} << R::Run << "load_r"
                                     << "1.5";
    // Zero is a valid inductance, as it is for hysteresis and noise, while a voltage limit of zero
    // is refused below.
    QTest::newRow("no inductance") << QStringList{"--load-l", "0"} << R::Run << "load_l"
                                   << "0";
    QTest::newRow("hysteresis") << QStringList{"--hysteresis", "0.25"} << R::Run << "hysteresis"
                                << "0.25";
    QTest::newRow("no hysteresis") << QStringList{"--hysteresis", "0"} << R::Run << "hysteresis"
                                   << "0";
    QTest::newRow("current limit") << QStringList{"--current-limit", "30"} << R::Run << "current_limit"
                                   << "30";
    QTest::newRow("voltage limit") << QStringList{"--voltage-limit", "24"} << R::Run << "voltage_limit"
                                   << "24";
    QTest::newRow("slew") << QStringList{"--slew", "2.5"} << R::Run << "slew"
                          << "2.5";
    QTest::newRow("max slew") << QStringList{"--max-slew", "50"} << R::Run << "max_slew"
                              << "50";
    QTest::newRow("dc link") << QStringList{"--dc-link", "60"} << R::Run << "dc_link"
                             << "60";
    // The word after an option that needs a value is taken as that value even if it begins with a
    // dash.
    QTest::newRow("ambient") << QStringList{"--ambient", "-5"} << R::Run << "ambient"
                             << "-5";
    QTest::newRow("no noise") << QStringList{"--noise", "0"} << R::Run << "noise"
                              << "0";
    // Larger than 2147483647, the greatest signed 32-bit number, so the seed must be read as
    // unsigned or wider.
    QTest::newRow("seed") << QStringList{"--seed", "4000000000"} << R::Run << "seed"
                          << "4000000000";
    QTest::newRow("memory file") << QStringList{"--memory-file", "/tmp/a.EP5"} << R::Run << "memory_file"
                                 << "/tmp/a.EP5";
    QTest::newRow("silent") << QStringList{"--silent"} << R::Run << "silent"
                            << "1";
    QTest::newRow("delay") << QStringList{"--delay-ms", "250"} << R::Run << "delay_ms"
                           << "250";
    QTest::newRow("probe delay") << QStringList{"--probe-delay-ms", "1200"} << R::Run << "probe_delay_ms"
                                 << "1200";
    // Naming only the pieces brings in a gap of 10, while without the option the field reads 1:0.
    QTest::newRow("split, default gap") << QStringList{"--split", "3"} << R::Run << "split"
                                        << "3:10";
    QTest::newRow("split with gap") << QStringList{"--split=4:25"} << R::Run << "split"
                                    << "4:25";
    QTest::newRow("no cr") << QStringList{"--no-cr"} << R::Run << "no_cr"
                           << "1";
    QTest::newRow("nul") << QStringList{"--nul"} << R::Run << "nul"
                         << "1";
    // Given out of order on purpose; field() sorts the cells, so only membership is compared.
    QTest::newRow("nak cells") << QStringList{"--nak-cells", "13,5"} << R::Run << "nak_cells"
                               << "5,13";
    QTest::newRow("drop after") << QStringList{"--drop-after", "4"} << R::Run << "drop_after"
                                << "4";
    // Names are combined bit by bit: 0x40 for overcurrent and 0x80 for crowbar make 0xc0.
    QTest::newRow("status bits by name") << QStringList{"--status-bits", "overcurrent,crowbar"} << R::Run << "status_on"
                                         << "0xc0";
    QTest::newRow("status bits by number") << QStringList{"--status-bits", "0x48"} << R::Run << "status_on"
                                           << "0x48";
    QTest::newRow("status bits off") << QStringList{"--status-off", "output"} << R::Run << "status_off"
                                     << "0x1";
    QTest::newRow("module silent") << QStringList{"--module-silent"} << R::Run << "module_silent"
                                   << "1";
    // The doubled backslash is C++ spelling; the parser gets a backslash and a zero, and turns the
    // two into one NUL byte: 23 41 00 42.
    QTest::newRow("unsolicited with escapes") << QStringList{"--unsolicited", "#A\\0B"} << R::Run << "unsolicited"
                                              << "23410042";
    QTest::newRow("unsolicited period") << QStringList{"--unsolicited-every", "100"} << R::Run << "unsolicited_every"
                                        << "100";
    QTest::newRow("garbage") << QStringList{"--garbage", "16", "--garbage-every", "50"} << R::Run << "garbage"
                             << "16/50";
    QTest::newRow("verbose") << QStringList{"--verbose"} << R::Run << "verbose"
                             << "1";
    QTest::newRow("-v") << QStringList{"-v"} << R::Run << "verbose"
                        << "1";
    QTest::newRow("help") << QStringList{"--help"} << R::Help << "port"
                          << "10001";
    // Options ahead of -h are still stored, so the port is 5 even though the result is Help.
    QTest::newRow("-h among others") << QStringList{"--port", "5", "-h"} << R::Help << "port"
                                     << "5";
    QTest::newRow("version") << QStringList{"--version"} << R::Version << "port"
                             << "10001";
    // Short flags may share one dash. They are taken from left to right, so verbose is set before
    // h asks for help.
    QTest::newRow("-v and -h run together") << QStringList{"-vh"} << R::Help << "verbose"
                                            << "1";
    QTest::newRow("-- ends the options") << QStringList{"--port", "5", "--"} << R::Run << "port"
                                         << "5";
    // Behind the double dash nothing is read as an option, so --port counts as a stray word and
    // the port keeps its default.
    QTest::newRow("a word after --") << QStringList{"--", "--port", "5"} << R::Error << "port"
                                     << "10001";
    // The first fault decides: parsing stops at --bogus and does not get as far as --help.
    QTest::newRow("help after an unknown option") << QStringList{"--bogus", "--help"} << R::Error << "port"
                                                  << "10001";
    // Because the value is taken as it stands, --help becomes the password and no help is asked
    // for.
    QTest::newRow("value that looks like an option") << QStringList{"--password", "--help"} << R::Run << "password"
                                                     << "--help";
    QTest::newRow("-v with a value") << QStringList{"-v=1"} << R::Error << "verbose"
                                     << "0";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << R::Error << "port"
                                    << "10001";
    QTest::newRow("stray word") << QStringList{"stray"} << R::Error << "port"
                                << "10001";
    QTest::newRow("single dash") << QStringList{"-"} << R::Error << "port"
                                 << "10001";
    QTest::newRow("port missing") << QStringList{"--port"} << R::Error << "port"
                                  << "10001";
    QTest::newRow("port too big") << QStringList{"--port", "70000"} << R::Error << "port"
                                  << "10001";
    QTest::newRow("port not a number") << QStringList{"--port", "ten"} << R::Error << "port"
                                       << "10001";
    // Only numeric addresses are taken; a host name is not looked up.
    QTest::newRow("host name for an address") << QStringList{"--address", "localhost"} << R::Error << "address"
                                              << "127.0.0.1";
    QTest::newRow("flag with a value") << QStringList{"--silent=1"} << R::Error << "silent"
                                       << "0";
    QTest::newRow("negative resistance") << QStringList{"--load-r", "-1"} << R::Error << "load_r"
                                         << "0.5";
    QTest::newRow("negative hysteresis") << QStringList{"--hysteresis", "-1"} << R::Error << "hysteresis"
                                         << "1";
    QTest::newRow("zero voltage limit") << QStringList{"--voltage-limit", "0"} << R::Error << "voltage_limit"
                                        << "15";
    // Qt's number conversion accepts "inf" as a number, so the parser has to refuse it separately.
    QTest::newRow("infinite limit") << QStringList{"--current-limit", "inf"} << R::Error << "current_limit"
                                    << "20";
    QTest::newRow("negative delay") << QStringList{"--delay-ms", "-5"} << R::Error << "delay_ms"
                                    << "0";
    QTest::newRow("probe delay not a number") << QStringList{"--probe-delay-ms", "late"} << R::Error << "probe_delay_ms"
                                              << "0";
    QTest::newRow("split into none") << QStringList{"--split", "0"} << R::Error << "split"
                                     << "1:0";
    // The valid piece count 2 is not stored either: both halves are accepted together or the field
    // stays at 1:0.
    QTest::newRow("split gap not a number") << QStringList{"--split", "2:x"} << R::Error << "split"
                                            << "1:0";
    QTest::newRow("split with two gaps") << QStringList{"--split", "2:3:4"} << R::Error << "split"
                                         << "1:0";
    // The last cell is 30, so 31 is the first number outside.
    QTest::newRow("nak cell outside the memory") << QStringList{"--nak-cells", "31"} << R::Error << "nak_cells"
                                                 << "";
    QTest::newRow("nak cells with an empty place") << QStringList{"--nak-cells", "1,,2"} << R::Error << "nak_cells"
                                                   << "";
    QTest::newRow("unknown status bit") << QStringList{"--status-bits", "bogus"} << R::Error << "status_on"
                                        << "0x0";
    QTest::newRow("empty memory file") << QStringList{"--memory-file", ""} << R::Error << "memory_file"
                                       << "";
    QTest::newRow("model with a colon") << QStringList{"--model", "A:B"} << R::Error << "model"
                                        << "ORVEX-2048-SIM";
    // Unlike a refused value, a clashing port stays stored and reads 9999, because the ports are
    // compared only after the options have been taken in.
    QTest::newRow("supply port on the menu port") << QStringList{"--port", "9999"} << R::Error << "port"
                                                  << "9999";
    // 30704 is the default command port, so one given port can clash with another that was not
    // mentioned at all.
    QTest::newRow("menu port on the command port") << QStringList{"--menu-port", "30704"} << R::Error << "menu_port"
                                                   << "30704";
}

void TestSimOptions::parse()
{
    QFETCH(QStringList, args);
    QFETCH(sim::ParseResult, result);
    QFETCH(QString, name);
    QFETCH(QString, value);
    // Fresh for each row, so a field that the arguments do not touch shows its default.
    sim::Options o;
    QString error;
    QCOMPARE(sim::parse_options(args, &o, &error), result);
    // The error text is filled exactly when the result is Error; Help and Version leave it empty.
    QCOMPARE(error.isEmpty(), result != sim::ParseResult::Error);
    QCOMPARE(field(o, name), value);
}

void TestSimOptions::errors_say_which_option_data()
{
    // These rows ask only that the offending word appears in the message; the full wording is
    // pinned in error_texts_data().
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("bad value") << QStringList{"--delay-ms", "soon"} << "--delay-ms";
    QTest::newRow("missing value") << QStringList{"--password"} << "--password";
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << "--frobnicate";
    QTest::newRow("stray") << QStringList{"extra"} << "extra";
}

void TestSimOptions::errors_say_which_option()
{
    QFETCH(QStringList, args);
    QFETCH(QString, mentions);
    sim::Options o;
    QString error;
    QCOMPARE(sim::parse_options(args, &o, &error), sim::ParseResult::Error);
    // The message itself is printed on failure, which shows what was said instead.
    QVERIFY2(error.contains(mentions), qPrintable(error));
}

// The messages say what is wrong with which word, as the program prints them.
void TestSimOptions::error_texts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    // Compared letter for letter, so a change of wording in the parser has to be made here too.
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << "unknown option \"--frobnicate\" (see --help)";
    QTest::newRow("unknown letter") << QStringList{"-x"} << "unknown option \"-x\" (see --help)";
    QTest::newRow("stray word") << QStringList{"--silent", "extra"} << "unexpected argument \"extra\" (see --help)";
    // --split is the last word and has nothing to take. The message names the form of the value,
    // with the optional gap in brackets.
    QTest::newRow("missing value") << QStringList{"--silent", "--split"} << "option --split needs a value N[:GAP]";
    QTest::newRow("flag with a value") << QStringList{"--nul=yes"} << "option --nul takes no value";
    QTest::newRow("bad value") << QStringList{"--delay-ms", "soon"}
                               << "option --delay-ms: expects a whole number from 0 to 600000";
    // Only the first bad value is reported; --port y is not reached.
    QTest::newRow("first bad value of two") << QStringList{"--reboot-ms", "x", "--port", "y"}
                                            << "option --reboot-ms: expects a whole number from 0 to 600000";
    // 10001 is the default supply port, so this clash is between a given port and a default. The
    // message names no single option because either side could be changed.
    QTest::newRow("port clash") << QStringList{"--command-port", "10001"}
                                << "the supply port and the module ports must differ";
}

void TestSimOptions::error_texts()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    sim::Options o;
    QString got;
    QCOMPARE(sim::parse_options(args, &o, &got), sim::ParseResult::Error);
    QCOMPARE(got, error);
}

void TestSimOptions::usage_documents_every_option_data()
{
    QTest::addColumn<QString>("option");
    // Listed by hand and not read from the help text, so that an option dropped from the help
    // fails its own row.
    for (const char *name :
        {"--address", "--port", "--tcp-only", "--udp-only", "--no-module", "--menu-port", "--command-port",
            "--reboot-ms", "--cr-only", "--password", "--model", "--firmware", "--load-r", "--load-l", "--hysteresis",
            "--current-limit", "--voltage-limit", "--slew", "--max-slew", "--dc-link", "--ambient", "--noise", "--seed",
            "--memory-file", "--silent", "--delay-ms", "--probe-delay-ms", "--split", "--no-cr", "--nul", "--nak-cells",
            "--drop-after", "--status-bits", "--status-off", "--module-silent", "--unsolicited", "--unsolicited-every",
            "--garbage", "--garbage-every", "--verbose", "--version", "--help"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestSimOptions::usage_documents_every_option()
{
    QFETCH(QString, option);
    const QString usage = sim::usage_text();
    // Matches a line that starts with two spaces, an optional short form such as "-v, " and the
    // option, with something more after it on the same line. MultilineOption lets ^ match at every
    // line start and not only at the start of the whole text.
    const QRegularExpression line(
        QStringLiteral("^  (-\\w, )?") + QRegularExpression::escape(option) + QStringLiteral("\\b.*\\S"),
        QRegularExpression::MultilineOption);
    QVERIFY2(line.match(usage).hasMatch(), qPrintable(option));
}

// Every option that the help text names is one the parser takes.
void TestSimOptions::usage_and_parser_agree()
{
    const QString usage = sim::usage_text();
    // Capture 1 is the option and capture 2 its placeholder in capitals, if it has one: "  --split
    // N[:GAP]" gives "--split" and " N[:GAP]". The group for the short form does not capture, so
    // these numbers hold with or without it.
    QRegularExpression option(
        QStringLiteral("^  (?:-\\w, )?(--[a-z-]+)( [A-Z/\\[\\]:]+)?"), QRegularExpression::MultilineOption);
    int seen = 0;
    for (auto it = option.globalMatch(usage); it.hasNext();) {
        const auto m = it.next();
        QStringList args{m.captured(1)};
        // A placeholder means that the option needs a value. Whether 1 suits it does not matter
        // here, since any complaint other than an unknown option is let through.
        if (!m.captured(2).isEmpty())
            args << QStringLiteral("1");
        sim::Options o;
        QString error;
        // The result is ignored on purpose: --help does not return Run, and some options may
        // refuse the value.
        sim::parse_options(args, &o, &error);
        QVERIFY2(!error.contains(QStringLiteral("unknown option")), qPrintable(error));
        ++seen;
    }
    // Guards the test itself. If the layout of the help changed and the pattern matched nothing,
    // the loop would pass without checking a single option.
    QVERIFY(seen > 30);
}

void TestSimOptions::status_bits_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("bits");
    // The bits column is the combined mask; a row with ok false expects 0 there.
    QTest::newRow("one name") << "overcurrent" << true << quint32(0x40);
    // Case is ignored, and the next row shows that a space separates names as well as a comma
    // does.
    QTest::newRow("names, any case") << "MOSFET,Shunt" << true << quint32(0x18);
    QTest::newRow("names with spaces") << "dclink magnet" << true << quint32(0x24);
    QTest::newRow("hex") << "0x82" << true << quint32(0x82);
    QTest::newRow("decimal") << "64" << true << quint32(0x40);
    // Names and numbers mix in one list: 0x01 for output and 0x80 make 0x81.
    QTest::newRow("name and number") << "output,0x80" << true << quint32(0x81);
    // All eight bits, so the status fits in one byte.
    QTest::newRow("all") << "all" << true << quint32(0xFF);
    QTest::newRow("none") << "none" << true << quint32(0);
    QTest::newRow("unknown name") << "overheat" << false << quint32(0);
    // No bits at all must be asked for with "none"; an empty text is an error.
    QTest::newRow("empty") << "" << false << quint32(0);
    QTest::newRow("bad hex") << "0xZZ" << false << quint32(0);
}

void TestSimOptions::status_bits()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(quint32, bits);
    // Starts at 0, which is also what the failing rows expect, so bits left behind by a text that
    // was refused would show.
    quint32 got = 0;
    QCOMPARE(sim::parse_status_bits(text, &got), ok);
    QCOMPARE(got, bits);
    // Turns the bits back into text and parses that again. The text may differ from the one typed,
    // as 64 and overcurrent do, but the bits must be the same. Zero and failed rows are left out.
    if (ok && bits)
        QVERIFY(sim::parse_status_bits(sim::status_bits_text(bits), &got) && got == bits);
}

void TestSimOptions::cell_list_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QList<int>>("cells");
    QTest::newRow("one") << "5" << true << QList<int>{5};
    QTest::newRow("commas") << "0,13,30" << true << QList<int>{0, 13, 30};
    // Repeated cells collapse into one, and a run of spaces counts as a single separator.
    QTest::newRow("spaces and repeats") << "27 27  4" << true << QList<int>{4, 27};
    QTest::newRow("none") << "none" << true << QList<int>{};
    // 30 is accepted two rows up, so this is the first cell past the end.
    QTest::newRow("outside the memory") << "31" << false << QList<int>{};
    QTest::newRow("negative") << "-1" << false << QList<int>{};
    QTest::newRow("not a number") << "five" << false << QList<int>{};
    // As with the status bits, an empty list has to be written as "none".
    QTest::newRow("empty") << "" << false << QList<int>{};
    QTest::newRow("comma and spaces") << "1, 2 ,3" << true << QList<int>{1, 2, 3};
    QTest::newRow("empty place") << "1,,2" << false << QList<int>{};
    // Spaces around a comma are harmless, but they do not fill the place between two commas, so
    // this is refused while "1, 2 ,3" is taken.
    QTest::newRow("empty place between spaces") << "1, ,2" << false << QList<int>{};
    // A comma promises another cell, so one at either end of the text is an error too.
    QTest::newRow("trailing comma") << "5," << false << QList<int>{};
    QTest::newRow("leading comma") << ",5" << false << QList<int>{};
    QTest::newRow("comma alone") << "," << false << QList<int>{};
}

void TestSimOptions::cell_list()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QList<int>, cells);
    // Failing rows expect it to stay empty, so "1,,2" must not leave the 1 behind.
    QSet<int> got;
    QCOMPARE(sim::parse_cell_list(text, &got), ok);
    // Sorted because the set's order is not fixed; the cells column therefore has to be in
    // ascending order.
    QList<int> sorted = got.values();
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, cells);
}

void TestSimOptions::escapes_data()
{
    // typed is what a user would enter, with each backslash doubled for C++, and bytes is what
    // must come out.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("plain") << "#MST:04" << QByteArray("#MST:04");
    QTest::newRow("line ends") << "a\\r\\nb" << QByteArray("a\r\nb");
    // The length is given because a QByteArray made from a plain C string would stop at the NUL
    // and hold only "x".
    QTest::newRow("nul") << "x\\0y" << QByteArray("x\0y", 3);
    // Hexadecimal digits may be of either case, even mixed within one byte. The row also covers a
    // byte above 0x7F.
    QTest::newRow("hex") << "\\x01\\xfF" << QByteArray("\x01\xff", 2);
    QTest::newRow("backslash") << "a\\\\b" << QByteArray("a\\b");
    QTest::newRow("tab") << "\\t" << QByteArray("\t");
}

void TestSimOptions::escapes()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QCOMPARE(sim::unescape(typed), bytes);
    // The round trip starts from the bytes and not from the typed text, since escape() may spell a
    // byte differently, such as \x00 for \0. Only the bytes have to survive.
    QCOMPARE(sim::unescape(sim::escape(bytes)), bytes);
}

// No application object is created, which is enough here because these tests use neither sockets
// nor an event loop. The moc file below belongs to the Q_OBJECT class defined in this source file.
QTEST_APPLESS_MAIN(TestSimOptions)
#include "tst_sim_options.moc"
