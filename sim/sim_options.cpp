/*
 * Turns the simulator's command line into an Options object and converts between text and the
 * values that faults are described with. One static table holds each option's name, help text and
 * setter; parse_options feeds it to Qt's parser and then runs the setters, while usage_text prints
 * the same rows, so parsing and help cannot drift apart. Checks that involve several options run
 * after the last setter, because the options may come in any order. For several supplies,
 * supply_addresses works out the address range and supply_options derives each supply's own copy
 * of the options. The file system is looked at separately, in check_paths, which parse_options
 * does not call.
 */
#include "sim_options.h"

#include <cmath>
#include <functional>
#include <vector>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace sim {

namespace {

using Setter = std::function<bool(const QString &value, Options *o, QString *error)>;

// One row of the option table. The setter contract is that `set` returns true after storing the
// value, or returns false with `*error` filled and the Options left as they were; parse_options
// puts the option's name in front of that error text.
struct OptionEntry
{
    const char *name; // without the leading "--"
    // Also decides how the parser reads the option: with a name here the next word, or the text
    // after '=', is taken as its value; with nullptr the setter receives an empty string.
    const char *value_name; // nullptr for a flag
    const char *help;
    Setter set;
};

// Accepts decimal only, with blanks around it allowed: "010" is 10 and "0x10" is refused. Both
// bounds are inclusive, and `*out` is written on success alone, which the setters rely on to keep
// the old value after an error.
bool to_int(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < low || v > high)
        return false;
    *out = v;
    return true;
}

bool to_double(const QString &text, double low, double high, double *out)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// Builds a setter for one int field. The pointer to member names the field without an object, so
// the table can be built once and applied to whatever Options the caller passes later.
Setter int_setter(int Options::*field, int low, int high)
{
    // Captures by value: the lambda lives in the static table long after this function's
    // parameters are gone.
    return [=](const QString &value, Options *o, QString *error) {
        if (to_int(value, low, high, &(o->*field)))
            return true;
        *error = QStringLiteral("expects a whole number from %1 to %2").arg(low).arg(high);
        return false;
    };
}

// Same scheme for the 16-bit port fields. A `low` of 0 admits the "pick a free port" value, which
// the port comparison in parse_options then exempts.
Setter port_setter(quint16 Options::*field, int low)
{
    return [=](const QString &value, Options *o, QString *error) {
        int v = 0;
        // The range is checked on an int before the cast to quint16; otherwise 70000 would wrap to
        // port 4464 without an error.
        if (!to_int(value, low, 65535, &v)) {
            *error = QStringLiteral("expects a port number from %1 to 65535").arg(low);
            return false;
        }
        o->*field = static_cast<quint16>(v);
        return true;
    };
}

Setter double_setter(double Options::*field, double low, double high)
{
    return [=](const QString &value, Options *o, QString *error) {
        if (to_double(value, low, high, &(o->*field)))
            return true;
        *error = QStringLiteral("expects a number from %1 to %2").arg(low).arg(high);
        return false;
    };
}

// The stored value is fixed when the table is built, so a flag can also switch something off:
// "no-module" stores false in `module`. The text argument is ignored.
Setter flag_setter(bool Options::*field, bool value)
{
    return [=](const QString &, Options *o, QString *) {
        o->*field = value;
        return true;
    };
}

// `may_be_empty` tells a deliberate empty text from a mistake: `--password=` is accepted, while
// `--memory-file=` is refused.
Setter text_setter(QString Options::*field, bool may_be_empty)
{
    return [=](const QString &value, Options *o, QString *error) {
        if (!may_be_empty && value.isEmpty()) {
            *error = QStringLiteral("expects a text");
            return false;
        }
        o->*field = value;
        return true;
    };
}

// Model and firmware end up as fields of a ':'-separated reply.
Setter field_setter(QString Options::*field)
{
    return [=](const QString &value, Options *o, QString *error) {
        // A ':' inside the text would add a field to the reply and shift those after it, and a CR
        // or LF would end the reply line early.
        if (value.isEmpty() || value.contains(QLatin1Char(':')) || value.contains(QLatin1Char('\r'))
            || value.contains(QLatin1Char('\n'))) {
            *error = QStringLiteral("expects a text without ':' and line ends");
            return false;
        }
        o->*field = value;
        return true;
    };
}

// Built on the first call and kept for the life of the program, so references to its rows stay
// valid. The row order is the order of the help text, and parse_options uses the row index as the
// option's identity.
const std::vector<OptionEntry> &option_table()
{
    static const std::vector<OptionEntry> table = {
        {"address", "ADDR", "address to listen on, TCP and UDP (default 127.0.0.1)",
            [](const QString &value, Options *o, QString *error) {
                QHostAddress a;
                // setAddress parses numeric addresses and does no name lookup, so "localhost" is
                // refused. IPv6 passes here; supply_addresses turns it down when several supplies
                // are asked for.
                if (!a.setAddress(value.trimmed())) {
                    *error = QStringLiteral("expects a numeric IP address");
                    return false;
                }
                o->address = a;
                return true;
            }},
        {"port", "N", "supply port, TCP and UDP (default 10001; 0 picks a free one)", port_setter(&Options::port, 0)},
        {"tcp-only", nullptr, "offer TCP only: no UDP endpoint",
            [](const QString &, Options *o, QString *) {
                // Both flags are written, here and in "udp-only", so giving both options leaves
                // exactly one transport on instead of switching both off.
                o->tcp = true;
                o->udp = false;
                return true;
            }},
        {"udp-only", nullptr, "offer UDP only: TCP connections are refused",
            [](const QString &, Options *o, QString *) {
                o->tcp = false;
                o->udp = true;
                return true;
            }},
        {"no-module", nullptr, "no network module ports (menu and command port)", flag_setter(&Options::module, false)},
        {"menu-port", "N", "network module configuration menu, TCP (default 9999)",
            port_setter(&Options::menu_port, 0)},
        {"command-port", "N", "network module command port, TCP (default 30704)",
            port_setter(&Options::command_port, 0)},
        {"reboot-ms", "MS", "how long a module reboot keeps the supply unreachable (default 3000)",
            int_setter(&Options::reboot_ms, 0, 600000)},
        {"cr-only", nullptr, "end replies with CR only instead of CR LF", flag_setter(&Options::cr_only, true)},
        {"baud", "N",
            "serial line at N baud (50 to 4000000, 0 for none): one command at a time, reply bytes paced at the line "
            "rate",
            [](const QString &value, Options *o, QString *error) {
                int baud = 0;
                // One range cannot express "0 or at least 50", hence the second test: 30 passes
                // to_int but is refused here. The local variable keeps the refused number out of
                // the Options.
                if (to_int(value, 0, 4000000, &baud) && (baud == 0 || baud >= 50)) {
                    o->baud = baud;
                    return true;
                }
                *error = QStringLiteral("expects 0 (no serial line) or a whole number from 50 to 4000000");
                return false;
            }},
        {"password", "TEXT", "access password that unlocks the protected cells (default \"orvex\")",
            text_setter(&Options::password, true)},
        {"model", "TEXT", "model reported by MVER (default ORVEX-2048-SIM)", field_setter(&Options::model)},
        {"firmware", "TEXT", "firmware version reported by MVER (default 2.4.1)", field_setter(&Options::firmware)},
        {"load-r", "OHM", "load resistance (default 0.5)", double_setter(&Options::load_r_ohm, 0.0, 1e6)},
        {"load-l", "HENRY", "load inductance (default 0.1)", double_setter(&Options::load_l_henry, 0.0, 1e3)},
        {"hysteresis", "A", "width of the magnet's hysteresis in amperes, 0 for none (default 1)",
            double_setter(&Options::hysteresis_a, 0.0, 1e3)},
        {"current-limit", "A", "supply's current limit; set-points beyond it are refused (default 20)",
            double_setter(&Options::current_limit_a, 0.0, 1e5)},
        {"voltage-limit", "V", "supply's compliance voltage (default 15)",
            double_setter(&Options::voltage_limit_v, 0.001, 1e5)},
        {"slew", "A/S", "ramp rate at power-up (default 10)", double_setter(&Options::slew_a_per_s, 0.0, 1e6)},
        {"max-slew", "A/S", "highest ramp rate MWSR accepts (default 1000)",
            double_setter(&Options::max_slew_a_per_s, 0.0, 1e6)},
        {"dc-link", "V", "nominal DC link voltage (default 48)", double_setter(&Options::dc_link_v, 0.0, 1e5)},
        {"ambient", "C", "ambient temperature (default 25)", double_setter(&Options::ambient_c, -100.0, 300.0)},
        {"noise", "FACTOR", "scale of the measurement noise, 0 for exact readings (default 1)",
            double_setter(&Options::noise, 0.0, 1000.0)},
        {"seed", "N", "seed of the noise and garbage generator (default: a new one each run)",
            [](const QString &value, Options *o, QString *error) {
                bool ok = false;
                // Read as unsigned, since to_int would stop at 2147483647, half of the seed's
                // range.
                const uint v = value.trimmed().toUInt(&ok, 10);
                if (!ok) {
                    *error = QStringLiteral("expects a whole number from 0 to 4294967295");
                    return false;
                }
                o->seed = v;
                return true;
            }},
        {"memory-file", "PATH", "load the parameter cells from this file and save every change to it",
            text_setter(&Options::memory_file, false)},
        {"silent", nullptr, "fault: accept and receive, but never answer", flag_setter(&Options::silent, true)},
        {"delay-ms", "MS", "fault: delay every reply", int_setter(&Options::delay_ms, 0, 600000)},
        {"probe-delay-ms", "MS", "fault: delay the answer to the probe (TEST) alone, on top of --delay-ms",
            int_setter(&Options::probe_delay_ms, 0, 600000)},
        {"split", "N[:GAP]", "fault: send each reply in N pieces, GAP ms apart (default gap 10)",
            [](const QString &value, Options *o, QString *error) {
                const QStringList parts = value.split(QLatin1Char(':'));
                int pieces = 1;
                int gap = 10;
                // "4" gives 4 pieces with the default gap of 10 ms, "4:25" sets both, and "4:" is
                // refused because its second part is empty. Nothing is stored until both parts are
                // valid, so a bad gap does not leave a new piece count behind.
                if (parts.size() > 2 || !to_int(parts.value(0), 1, 1000, &pieces)
                    || (parts.size() == 2 && !to_int(parts.value(1), 0, 60000, &gap))) {
                    *error = QStringLiteral("expects PIECES (1 to 1000) or PIECES:GAP_MS");
                    return false;
                }
                o->split_pieces = pieces;
                o->split_gap_ms = gap;
                return true;
            }},
        {"no-cr", nullptr, "fault: replies without their CR (and LF)", flag_setter(&Options::no_cr, true)},
        {"nul", nullptr, "fault: a NUL byte after field 1 of every reply", flag_setter(&Options::nul_in_reply, true)},
        {"nak-cells", "LIST", "fault: refuse MWG of these cells with NAK, e.g. 5,13",
            [](const QString &value, Options *o, QString *error) {
                // The list replaces the previous one: after `--nak-cells 5 --nak-cells 13` only
                // cell 13 is refused. The status bit options work the same way.
                if (parse_cell_list(value, &o->nak_cells))
                    return true;
                *error = QStringLiteral("expects cell numbers from 0 to 30, separated by commas");
                return false;
            }},
        {"drop-after", "N", "fault: drop the TCP connection after N commands",
            int_setter(&Options::drop_after, 0, 1000000000)},
        {"status-bits", "BITS", "fault: force these status bits on (names or a number, see below)",
            [](const QString &value, Options *o, QString *error) {
                if (parse_status_bits(value, &o->status_on))
                    return true;
                *error = QStringLiteral("expects status bit names or a number");
                return false;
            }},
        {"status-off", "BITS", "fault: force these status bits off",
            [](const QString &value, Options *o, QString *error) {
                if (parse_status_bits(value, &o->status_off))
                    return true;
                *error = QStringLiteral("expects status bit names or a number");
                return false;
            }},
        {"module-silent", nullptr, "fault: the module menu accepts but never answers",
            flag_setter(&Options::module_silent, true)},
        {"unsolicited", "LINE", "fault: a line pushed to the client unasked (with --unsolicited-every)",
            [](const QString &value, Options *o, QString *) {
                // Lets the shell pass control characters: `\r`, `\n`, `\0` or `\x1b` typed as text
                // become single bytes. Every text is accepted, since unescape keeps sequences it
                // does not know.
                o->unsolicited_line = unescape(value);
                return true;
            }},
        {"unsolicited-every", "MS", "push the unsolicited line this often",
            int_setter(&Options::unsolicited_every_ms, 0, 3600000)},
        {"garbage", "BYTES", "fault: size of a burst of random non-line bytes (with --garbage-every)",
            int_setter(&Options::garbage_bytes, 0, 65536)},
        {"garbage-every", "MS", "push a garbage burst this often", int_setter(&Options::garbage_every_ms, 0, 3600000)},
        {"verbose", nullptr, "print every line received and sent, with time and connection",
            flag_setter(&Options::verbose, true)},
        {"supplies", "N",
            "host N supplies, on --address and the N-1 addresses after it, each with its own state, memory, faults "
            "and wire record (default 1)",
            int_setter(&Options::supplies, 1, MAX_SUPPLIES)},
        {"threads", "N", "with --supplies: the threads the supplies share (default: one per 250 supplies, at most 8)",
            int_setter(&Options::threads, 1, 256)},
        {"wire-limit", "N", "items each wire record keeps (default 200000, or 2000 with --supplies)",
            int_setter(&Options::wire_limit, 1, 10000000)},
    };
    return table;
}

} // namespace

// Works in stages: unknown options, missing values, values given to flags and stray words are
// refused first, then the setters run, then the combined checks. Setters write straight into
// `*options`, so after Error, Help or Version it may hold some of the values already; use it after
// Run alone. `options` must not be null, whereas `error` may be.
ParseResult parse_options(const QStringList &args, Options *options, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    const auto &table = option_table();

    // The parser reads the words; the table's setters read the values, in the
    // order given, so that the last of two clashing options wins.
    QCommandLineParser parser;
    // Makes "-vh" mean "-v -h". A long name therefore needs two dashes: "-port" is read as a row
    // of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    QHash<QString, int> entry_of; // option name as the parser reports it -> row of the table
    for (int row = 0; row < static_cast<int>(table.size()); ++row) {
        const OptionEntry &entry = table[static_cast<size_t>(row)];
        QStringList names{QLatin1String(entry.name)};
        // "v" and "verbose" lead to the same row, so either spelling runs the same setter.
        if (names.constFirst() == QLatin1String("verbose"))
            names.prepend(QStringLiteral("v"));
        parser.addOption(entry.value_name ? QCommandLineOption(names, QString(), QLatin1String(entry.value_name))
                                          : QCommandLineOption(names));
        for (const QString &name : names)
            entry_of.insert(name, row);
    }
    const QStringList help_names{QStringLiteral("h"), QStringLiteral("help")};
    const QStringList version_names{QStringLiteral("version")};
    parser.addOption(QCommandLineOption(help_names));
    parser.addOption(QCommandLineOption(version_names));

    // Qt takes the first word as the program name and skips it. `args` comes without one, so a
    // name is put in front; otherwise the first real argument would be lost.
    const bool parsed = parser.parse(QStringList{QStringLiteral("kestrane-sim")} + args);
    // Tested before `parsed`, as parse() fails for unknown options too, and this branch can name
    // the culprit. It also comes before the help check, so `--help --bogus` is an error.
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().constFirst();
        *error = QStringLiteral("unknown option \"%1%2\" (see --help)")
                     .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
        return ParseResult::Error;
    }
    // A value option that ends the line has no value: it is named once more
    // than it has values.
    QHash<int, int> seen;
    // Help and version are not in the table, so they are counted together under row -1, which the
    // loop below skips.
    for (const QString &name : parser.optionNames())
        ++seen[entry_of.value(name, -1)];
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.key() < 0)
            continue;
        const OptionEntry &entry = table[static_cast<size_t>(it.key())];
        // For `--port 1 --port` the option is named twice but has one value, and 1 < 2 reports it.
        // In `--port --verbose` the parser takes "--verbose" as the value, so that case gets past
        // here and is refused by the port setter.
        if (entry.value_name && parser.values(QLatin1String(entry.name)).size() < it.value()) {
            *error = QStringLiteral("option --%1 needs a value %2")
                         .arg(QLatin1String(entry.name), QLatin1String(entry.value_name));
            return ParseResult::Error;
        }
    }
    if (!parsed) {
        // What is left is a value given to an option that takes none; the
        // parser's message quotes that option as it was written.
        const QString text = parser.errorText();
        const int open = text.indexOf(QLatin1Char('\''));
        // Without an opening quote `open` is -1 and the search starts at 0; the test below then
        // falls back to the parser's own message.
        const int close = text.indexOf(QLatin1Char('\''), open + 1);
        *error = open >= 0 && close > open
            ? QStringLiteral("option %1 takes no value").arg(text.mid(open + 1, close - open - 1))
            : text;
        return ParseResult::Error;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error
            = QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().constFirst());
        return ParseResult::Error;
    }

    QHash<int, int> used; // values taken so far, per row of the table
    // optionNames() lists every occurrence in the order typed, so this loop also decides between
    // help and errors: `--help --port x` shows the help, `--port x --help` reports the bad port.
    for (const QString &name : parser.optionNames()) {
        if (help_names.contains(name))
            return ParseResult::Help;
        if (version_names.contains(name))
            return ParseResult::Version;
        const int row = entry_of.value(name);
        const OptionEntry &entry = table[static_cast<size_t>(row)];
        QString value;
        // `used` pairs the n-th occurrence of an option with its n-th value. With `--port 1 --port
        // 2` the first pass stores 1 and the second stores 2, which remains.
        if (entry.value_name)
            value = parser.values(QLatin1String(entry.name)).value(used[row]++);
        QString why;
        if (!entry.set(value, options, &why)) {
            *error = QStringLiteral("option --%1: %2").arg(QLatin1String(entry.name), why);
            return ParseResult::Error;
        }
    }
    // The module ports are TCP, so a supply offering UDP alone may share their number. Two zeros
    // do not clash either, since each 0 asks for a free port of its own.
    if (options->module && options->tcp
        && (options->port == options->menu_port || options->port == options->command_port) && options->port != 0) {
        *error = QStringLiteral("the supply port and the module ports must differ");
        return ParseResult::Error;
    }
    if (options->module && options->menu_port == options->command_port && options->menu_port != 0) {
        *error = QStringLiteral("the menu port and the command port must differ");
        return ParseResult::Error;
    }
    if (options->supplies > 1) {
        QList<QHostAddress> addresses;
        QString why;
        // A trial run: the list is dropped, and the call serves to report a range that does not
        // fit while the command line is still being checked.
        if (!supply_addresses(options->address, options->supplies, &addresses, &why)) {
            *error = QStringLiteral("option --supplies: ") + why;
            return ParseResult::Error;
        }
    }
    return ParseResult::Run;
}

bool supply_addresses(const QHostAddress &first, int count, QList<QHostAddress> *addresses, QString *error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    bool ipv4 = false;
    const quint32 start = first.toIPv4Address(&ipv4);
    if (!ipv4 || first.protocol() != QAbstractSocket::IPv4Protocol) {
        *error = QStringLiteral("the supplies take consecutive IPv4 addresses; %1 is not one").arg(first.toString());
        return false;
    }
    if (count < 1 || count > MAX_SUPPLIES) {
        *error = QStringLiteral("from 1 to %1 supplies").arg(MAX_SUPPLIES);
        return false;
    }
    const quint64 last = quint64(start) + quint64(count) - 1;
    const bool loopback = (start >> 24) == 127;
    if (last > 0xFFFFFFFFu || (loopback && (last >> 24) != 127)) {
        *error = QStringLiteral("%1 supplies from %2 go beyond %3")
                     .arg(count)
                     .arg(first.toString(),
                         loopback ? QStringLiteral("127.255.255.255") : QStringLiteral("255.255.255.255"));
        return false;
    }
    addresses->clear();
    addresses->reserve(count);
    for (int i = 0; i < count; ++i)
        addresses->append(QHostAddress(start + static_cast<quint32>(i)));
    return true;
}

// Derives the options of the supply at `index`, counted from 0; `address` is expected to be the
// entry of supply_addresses at the same index. With a single supply the options come back
// unchanged, and both arguments are ignored.
Options supply_options(const Options &options, int index, const QHostAddress &address)
{
    Options o = options;
    if (options.supplies <= 1)
        return o;
    o.address = address;
    // Neighbouring supplies get different but repeatable random sequences: seed 100 gives 100,
    // 101, 102. A seed of 0 is passed on as it is.
    if (o.seed != 0)
        o.seed = options.seed + static_cast<quint32>(index);
    // Each supply needs a file of its own, or they would overwrite each other's cells. The number
    // goes before the complete suffix and counts from 1: index 2 turns "mem.txt" into "mem-3.txt"
    // and "mem.tar.gz" into "mem-3.tar.gz", in the same folder.
    if (!o.memory_file.isEmpty()) {
        const QFileInfo file(o.memory_file);
        const QString suffix = file.completeSuffix();
        const QString base
            = suffix.isEmpty() ? file.fileName() : file.fileName().left(file.fileName().size() - suffix.size() - 1);
        const QString name = base + QLatin1Char('-') + QString::number(index + 1)
            + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
        o.memory_file = file.dir().filePath(name);
    }
    o.label = address.toString();
    return o;
}

// Checks the path as given, before supply_options numbers it; the numbered files share its folder.
// A file that does not exist yet is accepted, but its folder must be there. Whether the file can
// be read or written is not tested.
bool check_paths(const Options &options, QString *error)
{
    if (options.memory_file.isEmpty())
        return true;
    const QFileInfo file(options.memory_file);
    const QDir folder = file.absoluteDir();
    QString why;
    if (!folder.exists())
        why = QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(folder.path()));
    else if (file.exists() && !file.isFile())
        why = QStringLiteral("%1 is not a regular file").arg(QDir::toNativeSeparators(file.filePath()));
    if (why.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("option --memory-file: ") + why;
    return false;
}

QString usage_text()
{
    QString text = QStringLiteral("Usage: kestrane-sim [options]\n"
                                  "\n"
                                  "Simulates an Orvex DC current supply driving a magnet load, and its network\n"
                                  "module, so that the Kestrane console can be tried without hardware.\n"
                                  "\n"
                                  "Options:\n");
    for (const auto &s : option_table()) {
        QString left = QStringLiteral("  --") + QLatin1String(s.name);
        if (s.value_name)
            left += QLatin1Char(' ') + QLatin1String(s.value_name);
        // The help text starts at column 26. "  --unsolicited-every MS" has 24 characters and is
        // padded by two; an entry of 26 or more would put its help on the next line, indented to
        // the same column.
        if (left.size() < 26)
            left = left.leftJustified(26);
        else
            left += QStringLiteral("\n") + QString(26, QLatin1Char(' '));
        text += left + QLatin1String(s.help) + QLatin1Char('\n');
    }
    text += QStringLiteral("  -v                      same as --verbose\n"
                           "  --version               print the version and exit\n"
                           "  -h, --help              print this text and exit\n"
                           "\n"
                           "Values may also be given as --option=value.\n"
                           "\n"
                           "Status bits: output (0x01), bulk (0x02), dclink (0x04), mosfet (0x08),\n"
                           "shunt (0x10), magnet (0x20), overcurrent (0x40), crowbar (0x80); several\n"
                           "names are joined with commas, or give the mask as a number (0x48).\n"
                           "\n"
                           "While it runs, commands typed on standard input switch the faults on and\n"
                           "off and raise status bits; type \"help\" there for the list. The end of\n"
                           "standard input leaves it running; \"quit\", Ctrl-C or SIGTERM stop it.\n"
                           "With --supplies, each command first names the supplies it is for: @3,\n"
                           "@10-20, @127.0.0.7 or @all (\"@all silent on\"); \"list\" shows them all.\n");
    return text;
}

namespace {

struct BitName
{
    const char *name;
    quint32 bit;
};

// Read in both directions, by parse_status_bits and status_bit_name. Names must be lower case and
// free of the separators in split_list, because the input is lowered and split before it is
// compared.
constexpr BitName BIT_NAMES[] = {
    {"output", STATUS_OUTPUT_ON},
    {"bulk", STATUS_DC_BULK_WARNING},
    {"dclink", STATUS_DC_LINK_FAULT},
    {"mosfet", STATUS_MOSFET_OVERTEMP},
    {"shunt", STATUS_SHUNT_OVERTEMP},
    {"magnet", STATUS_MAGNET_FAULT},
    {"overcurrent", STATUS_OVER_CURRENT},
    {"crowbar", STATUS_CROWBAR},
};

} // namespace

namespace {

// Treats commas, bars, plus signs and spaces alike and drops empty pieces, so "bulk, mosfet" and
// "bulk|mosfet" give the same two words. The result may be empty.
QStringList split_list(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char(' '));
    t.replace(QLatin1Char('|'), QLatin1Char(' '));
    t.replace(QLatin1Char('+'), QLatin1Char(' '));
    return t.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Combines names and numbers into one mask: "bulk,0x40" gives 0x02 | 0x40 = 0x42. Numbers are
// decimal unless they start with 0x and may set bits that have no name. One bad word fails the
// whole text and leaves `*bits` untouched, and so does an empty text; clearing the mask takes
// "none" or 0.
bool parse_status_bits(const QString &text, quint32 *bits)
{
    const QStringList parts = split_list(text.trimmed().toLower());
    if (parts.isEmpty())
        return false;
    quint32 result = 0;
    for (const QString &part : parts) {
        if (part == QLatin1String("none"))
            continue;
        if (part == QLatin1String("all")) {
            result |= 0xFF;
            continue;
        }
        bool found = false;
        for (const auto &b : BIT_NAMES) {
            if (part == QLatin1String(b.name)) {
                result |= b.bit;
                found = true;
                break;
            }
        }
        if (found)
            continue;
        bool ok = false;
        const uint v = part.startsWith(QLatin1String("0x")) ? part.mid(2).toUInt(&ok, 16) : part.toUInt(&ok, 10);
        if (!ok)
            return false;
        result |= v;
    }
    *bits = result;
    return true;
}

QString status_bit_name(quint32 bit)
{
    for (const auto &b : BIT_NAMES) {
        if (b.bit == bit)
            return QLatin1String(b.name);
    }
    return QStringLiteral("0x") + QString::number(bit, 16);
}

// Lists the bits from lowest to highest, with hex for those without a name: 0x142 becomes
// "bulk,overcurrent,0x100". parse_status_bits reads this form back to the same mask, "none"
// included.
QString status_bits_text(quint32 bits)
{
    if (bits == 0)
        return QStringLiteral("none");
    QStringList names;
    for (int i = 0; i < 32; ++i) {
        const quint32 bit = quint32(1) << i;
        if (bits & bit)
            names << status_bit_name(bit);
    }
    return names.join(QLatin1Char(','));
}

// "none" adds nothing, so alone it yields an empty set, and repeated numbers collapse into one.
// `*cells` is replaced as a whole, and only when every item is valid.
bool parse_cell_list(const QString &text, QSet<int> *cells)
{
    // An empty place in the list ("1,,2", "5,") is a typing error, not "none".
    const QStringList items = text.split(QLatin1Char(','));
    // Has to look at the raw text, since split_list would silently drop the empty places.
    for (const QString &item : items) {
        if (item.trimmed().isEmpty())
            return false;
    }
    const QStringList parts = split_list(text.trimmed().toLower());
    if (parts.isEmpty())
        return false;
    QSet<int> result;
    for (const QString &part : parts) {
        if (part == QLatin1String("none"))
            continue;
        int v = 0;
        if (!to_int(part, 0, CELL_COUNT - 1, &v))
            return false;
        result.insert(v);
    }
    *cells = result;
    return true;
}

// Works on the UTF-8 bytes, so a character outside ASCII comes out as several bytes. A backslash
// at the very end and unknown sequences such as `\q` are kept as typed.
QByteArray unescape(const QString &text)
{
    const QByteArray in = text.toUtf8();
    QByteArray out;
    for (int i = 0; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '\\' || i + 1 >= in.size()) {
            out += c;
            continue;
        }
        const char e = in.at(++i);
        switch (e) {
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case '0':
            out += '\0';
            break;
        case '\\':
            out += '\\';
            break;
        case 'x': {
            bool ok = false;
            const int v = in.mid(i + 1, 2).toInt(&ok, 16);
            // Both digits must be present: `\x41` becomes "A" and the index skips them. With `\x4`
            // at the end of the text, mid() returns the single digit and converts it, so the
            // length test is what rejects it; "\x" is then output and the 4 follows as an ordinary
            // character.
            if (ok && i + 2 < in.size()) {
                out += static_cast<char>(v);
                i += 2;
            } else {
                out += "\\x";
            }
            break;
        }
        default:
            out += '\\';
            out += e;
            break;
        }
    }
    return out;
}

// The reverse of unescape, for showing bytes as plain ASCII. Backslashes are doubled and hex is
// always two digits, so the result is unambiguous and unescape restores the same bytes, even for a
// NUL followed by a digit.
QString escape(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        // Plain char may be signed, which would make bytes from 0x80 up negative; as unsigned,
        // 0xE9 prints as `\xe9`.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\0':
            out += QLatin1String("\\0");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        default:
            if (u >= 0x20 && u < 0x7F)
                out += QLatin1Char(c);
            else
                out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

} // namespace sim
