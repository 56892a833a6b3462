/*
 * Turns one typed line into calls on the simulator host and a text to print. run_control splits
 * the line into a command word and the rest, finds the word in a static table and runs that
 * entry's action, which parses its arguments, works on the host and builds the reply. An action
 * answers with a normal text, with the usage hint, or with no value, which run_control turns into
 * the message about an unknown or incomplete command. The help is built from the same table, so a
 * new entry shows up in both places.
 */
#include "sim_control.h"

#include <functional>
#include <optional>
#include <vector>

#include <QStringList>

#include "sim_host.h"
#include "sim_supply.h"

namespace sim {

namespace {

// Case and surrounding spaces do not matter, so " Yes " counts as on. Other text gives false and
// leaves *on as it was, which lets the caller tell a bad word from a switch to off.
bool parse_on_off(const QString &text, bool *on)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("on") || t == QLatin1String("1") || t == QLatin1String("yes")) {
        *on = true;
        return true;
    }
    if (t == QLatin1String("off") || t == QLatin1String("0") || t == QLatin1String("no")) {
        *on = false;
        return true;
    }
    return false;
}

// Takes a decimal number from low to high, both included. The base is fixed at 10, so "0x10" is
// refused and "010" is ten. Empty text fails too, which is how a command typed without its number
// is turned away. On failure *out keeps its value, so a caller can put a default there first.
bool parse_count(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < low || v > high)
        return false;
    *out = v;
    return true;
}

// The first three lines carry their line end and the last does not, so text appended to the result
// would run on in the module line.
QString state_text(const State &s)
{
    // The ramp text has a %1 of its own, which is filled before the result goes into the outer
    // text as %3.
    QString text = QStringLiteral("output %1, set-point %2 A (%3), current %4 A, voltage %5 V, slew %6 A/s\n")
                       .arg(s.output_on ? QStringLiteral("ON") : QStringLiteral("OFF"))
                       .arg(s.setpoint_a, 0, 'f', 4)
                       .arg(s.ramp_mode ? QStringLiteral("ramp at %1 A").arg(s.ramp_position_a, 0, 'f', 4)
                                        : QStringLiteral("immediate"))
                       .arg(s.current_a, 0, 'f', 4)
                       .arg(s.voltage_v, 0, 'f', 3)
                       .arg(s.slew_a_per_s, 0, 'f', 1);
    text += QStringLiteral("MOSFET %1 C, shunt %2 C, DC link %3 V, magnet field %4 T\n")
                .arg(s.temp_mosfet_c, 0, 'f', 1)
                .arg(s.temp_shunt_c, 0, 'f', 1)
                .arg(s.dc_link_v, 0, 'f', 2)
                .arg(s.field_t, 0, 'f', 6);
    // The status word is hexadecimal, padded to at least two digits: 8 is shown as 08 and 0x48 as
    // 48. A wider word is not cut.
    text += QStringLiteral("status word %1 (%2), latched %3, password %4, TCP clients %5\n")
                .arg(QString::number(s.status_word, 16).toUpper().rightJustified(2, QLatin1Char('0')))
                .arg(status_bits_text(s.status_word), status_bits_text(s.latched_faults),
                    s.password_ok ? QStringLiteral("accepted") : QStringLiteral("locked"))
                .arg(s.tcp_clients);
    text += QStringLiteral("module: %1, address %2, gateway %3, %4 host bits%5")
                .arg(s.module_udp ? QStringLiteral("UDP") : QStringLiteral("TCP"), s.module_ip,
                    s.module_gateway.isEmpty() ? QStringLiteral("none") : s.module_gateway)
                .arg(s.module_host_bits)
                .arg(s.rebooting ? QStringLiteral(", rebooting") : QString());
    return text;
}

// What the operator typed after the command word: the rest of the line, the
// same split at spaces, and where to ask for the stop.
struct Typed
{
    // rest and args refer to locals of run_control, so an action must not keep a Typed beyond its
    // call. quit may be null.
    const QString &rest;
    const QStringList &args;
    bool *quit;
};

// The text to print, or nothing when the line does not have the command's form
// (the operator is then told that the command is unknown or incomplete).
using Reply = std::optional<QString>;
using Action = std::function<Reply(Host &host, const Typed &typed)>;

// One row of the command table. name and alias must be lower case, because run_control lowers the
// typed word before comparing. alias may be nullptr but arguments may not: control_help reads its
// first character without a check.
struct ControlEntry
{
    const char *name;
    const char *alias; // another word for the same command, or nullptr
    const char *arguments; // as the help shows them, "" for none
    const char *help;
    Action run;
};

// The answer to a command whose words are there but do not parse.
QString usage()
{
    return QStringLiteral("usage: see \"help\"");
}

// "WORD on|off": the setter gets the switch, the reply repeats what was typed.
Action switch_action(void (Host::*set)(bool), const char *shown)
{
    // The lambda outlives this call, so it holds copies of set and shown. Only the pointer in
    // shown is copied, so the text must live as long as the table, as a literal does.
    return [=](Host &host, const Typed &typed) -> Reply {
        bool on = false;
        // The whole rest must be one switch word: "silent on off" fails here and is reported as
        // unknown or incomplete.
        if (!parse_on_off(typed.rest, &on))
            return std::nullopt;
        (host.*set)(on);
        return QStringLiteral("%1 %2").arg(QLatin1String(shown), typed.rest);
    };
}

// "WORD N" with N from low to high.
Action count_action(int low, int high, const std::function<QString(Host &host, int n)> &apply)
{
    // apply comes in by reference but is captured as a copy, which the entry in the static table
    // needs after the argument has gone.
    return [=](Host &host, const Typed &typed) -> Reply {
        int n = 0;
        if (!parse_count(typed.rest, low, high, &n))
            return std::nullopt;
        return apply(host, n);
    };
}

// The text after the first argument, or an empty one.
QString after_first(const QString &rest)
{
    // Cuts at the first space alone, so "5 a b" gives "a b", and in "5  x" the second space stays
    // as part of the value.
    const int at = rest.indexOf(QLatin1Char(' '));
    return at < 0 ? QString() : rest.mid(at + 1);
}

// Built on the first call and kept for the life of the program. The help entry calls control_help,
// which reads this table again; that works because the lambda runs after the table is complete,
// not while it is being built.
const std::vector<ControlEntry> &control_table()
{
    static const std::vector<ControlEntry> table = {
        {"help", "?", "", "this list", [](Host &, const Typed &) -> Reply { return control_help(); }},
        {"state", "status", "", "output, measurements, status word, module settings",
            [](Host &host, const Typed &) -> Reply { return state_text(host.state()); }},
        {"faults", nullptr, "", "the fault injection in force",
            [](Host &host, const Typed &) -> Reply { return host.status_text(); }},
        {"field", nullptr, "", "the magnet's field and the current it follows",
            [](Host &host, const Typed &) -> Reply {
                // One snapshot supplies both figures, so the field and the current come from the
                // same call to the host.
                const State s = host.state();
                return QStringLiteral("field %1 T at %2 A").arg(s.field_t, 0, 'f', 6).arg(s.current_a, 0, 'f', 4);
            }},
        {"silent", nullptr, "on|off", "receive, but never answer", switch_action(&Host::set_silent, "silent")},
        {"delay", nullptr, "MS", "delay every reply (0: off)",
            count_action(0, 600000,
                [](Host &host, int n) {
                    host.set_delay_ms(n);
                    return QStringLiteral("replies delayed by %1 ms").arg(n);
                })},
        {"probedelay", nullptr, "MS", "delay the answer to the probe (TEST) alone, on top (0: off)",
            count_action(0, 600000,
                [](Host &host, int n) {
                    host.set_probe_delay_ms(n);
                    return QStringLiteral("probe answered %1 ms later").arg(n);
                })},
        {"split", nullptr, "PIECES [GAP_MS]", "send each reply in pieces (1: whole)",
            [](Host &host, const Typed &typed) -> Reply {
                int pieces = 0;
                // A missing or bad PIECES makes the line incomplete, while a bad GAP_MS below gets
                // the usage hint.
                if (typed.args.isEmpty() || typed.args.size() > 2 || !parse_count(typed.args.at(0), 1, 1000, &pieces))
                    return std::nullopt;
                // The gap when none is typed: "split 3" sends three pieces 10 ms apart, "split 3
                // 0" sends them without a pause.
                int gap = 10;
                if (typed.args.size() == 2 && !parse_count(typed.args.at(1), 0, 60000, &gap))
                    return usage();
                host.set_split(pieces, gap);
                return QStringLiteral("replies in %1 piece(s), %2 ms apart").arg(pieces).arg(gap);
            }},
        {"nocr", nullptr, "on|off", "replies without their line end", switch_action(&Host::set_no_cr, "no-cr")},
        {"nul", nullptr, "on|off", "a NUL byte after field 1 of every reply",
            switch_action(&Host::set_nul_in_reply, "nul")},
        {"unsolicited", nullptr, "LINE", "push LINE to the client now",
            [](Host &host, const Typed &typed) -> Reply {
                if (typed.rest.isEmpty())
                    return std::nullopt;
                host.send_unsolicited(unescape(typed.rest));
                return QStringLiteral("pushed");
            }},
        {"garbage", nullptr, "BYTES", "push a burst of random bytes without line ends now",
            count_action(1, 65536,
                [](Host &host, int n) {
                    host.send_garbage(n);
                    return QStringLiteral("pushed %1 bytes").arg(n);
                })},
        {"nak", nullptr, "CELLS|none", "refuse MWG of these cells, e.g. nak 5,13",
            [](Host &host, const Typed &typed) -> Reply {
                QSet<int> cells;
                // An empty set is a valid result and means that no cell is refused; a list that
                // does not parse leaves the host's present set in force.
                if (!parse_cell_list(typed.rest, &cells))
                    return usage();
                host.set_nak_cells(cells);
                return cells.isEmpty() ? QStringLiteral("no cell refused")
                                       : QStringLiteral("refusing MWG of %1").arg(typed.rest);
            }},
        {"dropafter", nullptr, "N", "drop the TCP connection after N more commands (0: off)",
            count_action(0, 1000000000,
                [](Host &host, int n) {
                    // The engine counts this down and acts when it reaches 0 from above, so
                    // setting 0 turns the fault off.
                    host.set_drop_after(n);
                    return n ? QStringLiteral("dropping the connection after %1 more command(s)").arg(n)
                             : QStringLiteral("drop-after off");
                })},
        {"drop", nullptr, "", "drop the TCP clients now",
            [](Host &host, const Typed &) -> Reply {
                host.drop_client();
                return QStringLiteral("dropped");
            }},
        {"bit", nullptr, "BITS on|off|real", "force status bits on or off, or let them show the real state",
            [](Host &host, const Typed &typed) -> Reply {
                // BITS must be a single word: "bit mosfet, shunt on" splits into three arguments
                // and is turned away, "bit mosfet,shunt on" is accepted.
                if (typed.args.size() != 2)
                    return std::nullopt;
                quint32 bits = 0;
                if (!parse_status_bits(typed.args.at(0), &bits))
                    return usage();
                const QString how = typed.args.at(1).toLower();
                // Checked before parse_on_off, which does not know "real" and would reject it.
                if (how == QLatin1String("real")) {
                    host.release_status_bits(bits);
                    return QStringLiteral("%1 real").arg(status_bits_text(bits));
                }
                bool on = false;
                if (!parse_on_off(how, &on))
                    return usage();
                host.set_status_bits(bits, on);
                return QStringLiteral("%1 forced %2").arg(status_bits_text(bits), how);
            }},
        {"trip", nullptr, "BITS", "latch faults as if detected: output off until MRESET",
            [](Host &host, const Typed &typed) -> Reply {
                if (typed.rest.isEmpty())
                    return std::nullopt;
                quint32 bits = 0;
                // The whole rest is parsed here, not the first argument, so spaces inside the list
                // reach parse_status_bits.
                if (!parse_status_bits(typed.rest, &bits))
                    return usage();
                host.trip(bits);
                return QStringLiteral("tripped: %1").arg(status_bits_text(bits));
            }},
        {"reply", nullptr, "WORD [TEXT]", "answer command WORD with exactly TEXT (no TEXT: no answer)",
            [](Host &host, const Typed &typed) -> Reply {
                if (typed.args.isEmpty())
                    return std::nullopt;
                // The case is kept as typed. The engine looks replies up by the exact word it
                // receives, so "reply test X" does not affect the command TEST.
                const QString &word = typed.args.at(0);
                // Without TEXT this is empty, and the engine sends nothing when the reply it finds
                // is empty. The host still gets the entry, since it is what replaces the normal
                // answer.
                const QByteArray text = unescape(after_first(typed.rest));
                host.set_reply(word.toUtf8(), text);
                return text.isEmpty() ? QStringLiteral("%1 gets no answer").arg(word)
                                      : QStringLiteral("%1 answered with \"%2\"").arg(word, escape(text));
            }},
        {"replies", nullptr, "clear", "answer every command normally again",
            [](Host &host, const Typed &typed) -> Reply {
                if (typed.rest.toLower() != QLatin1String("clear"))
                    return std::nullopt;
                host.clear_replies();
                return QStringLiteral("normal replies");
            }},
        {"modulesilent", nullptr, "on|off", "the module menu accepts but never answers",
            switch_action(&Host::set_module_silent, "module silent")},
        {"cell", nullptr, "N VALUE", "store VALUE in parameter cell N",
            [](Host &host, const Typed &typed) -> Reply {
                int row = 0;
                // Rows run from 0 to CELL_COUNT - 1; a number outside that range is refused before
                // it reaches the host.
                if (typed.args.isEmpty() || !parse_count(typed.args.at(0), 0, CELL_COUNT - 1, &row))
                    return std::nullopt;
                // Spaces inside the value are kept, while those at the end of the line were cut by
                // run_control. "cell 5" alone stores an empty text.
                const QString value = after_first(typed.rest);
                host.set_cell(row, value);
                return QStringLiteral("cell %1 = \"%2\"").arg(row).arg(value);
            }},
        {"cells", nullptr, "", "list the parameter cells",
            [](Host &host, const Typed &) -> Reply {
                const QStringList cells = host.state().cells;
                QStringList out;
                for (int row = 0; row < cells.size(); ++row)
                    out << QStringLiteral("%1 %2 %3").arg(row, 2).arg(cell_name(row), -24).arg(cells.at(row));
                return out.join(QLatin1Char('\n'));
            }},
        {"wire", nullptr, "[N]", "the last N items received (default 20)",
            [](Host &host, const Typed &typed) -> Reply {
                int count = 20;
                // count keeps its default of 20 when nothing was typed after the word.
                if (!typed.rest.isEmpty() && !parse_count(typed.rest, 1, 1000000, &count))
                    return usage();
                const QList<WireEntry> wire = host.wire();
                QStringList out;
                // Starts count entries before the end: with 50 recorded and 20 asked for, i runs
                // from 30 to 49. When fewer are recorded than asked for, the difference is
                // negative and qMax starts at 0.
                for (int i = qMax(0, wire.size() - count); i < wire.size(); ++i) {
                    const WireEntry &e = wire.at(i);
                    out << QStringLiteral("%1 %2#%3 %4")
                               .arg(e.ms / 1000.0, 10, 'f', 3)
                               .arg(e.channel)
                               .arg(e.connection)
                               .arg(escape(e.data));
                }
                return out.isEmpty() ? QStringLiteral("nothing received") : out.join(QLatin1Char('\n'));
            }},
        {"clearwire", nullptr, "", "forget the wire record",
            [](Host &host, const Typed &) -> Reply {
                host.clear_wire();
                return QStringLiteral("wire record cleared");
            }},
        {"verbose", nullptr, "on|off", "print every line received and sent",
            switch_action(&Host::set_verbose, "verbose")},
        {"save", nullptr, "", "save the cells to the memory file",
            [](Host &host, const Typed &) -> Reply {
                QString error;
                // A failed save is an ordinary reply whose text is the reason, so the operator
                // sees why instead of the unknown-command message.
                return host.save_cells(&error) ? QStringLiteral("saved to %1").arg(host.options().memory_file) : error;
            }},
        {"quit", "exit", "", "stop the simulator",
            [](Host &, const Typed &typed) -> Reply {
                // A caller that cannot be stopped this way may pass a null quit; the reply is the
                // same.
                if (typed.quit)
                    *typed.quit = true;
                return QStringLiteral("stopping");
            }},
    };
    return table;
}

} // namespace

QString control_help()
{
    QString text = QStringLiteral("Commands:\n");
    for (const ControlEntry &entry : control_table()) {
        QString form = QLatin1String(entry.name);
        // An entry without arguments has "" here, so its first character is the terminator and no
        // space is added.
        if (*entry.arguments)
            form += QLatin1Char(' ') + QLatin1String(entry.arguments);
        // The negative width pads on the right to 24 characters, which lines the help texts up. A
        // longer form is not cut and pushes its help text to the right.
        text += QStringLiteral("  %1 %2\n").arg(form, -24).arg(QLatin1String(entry.help));
    }
    return text
        + QStringLiteral("\n"
                         "BITS: output, bulk, dclink, mosfet, shunt, magnet, overcurrent, crowbar,\n"
                         "joined with commas, or a mask such as 0x48. LINE and TEXT take the escapes\n"
                         "\\r \\n \\t \\0 \\\\ and \\xHH; unsolicited adds the line end itself, reply does not.\n");
}

QString run_control(Host &host, const QString &line, bool *quit)
{
    const QString trimmed = line.trimmed();
    // A blank line gives an empty answer, not an error.
    if (trimmed.isEmpty())
        return {};
    // Only a space separates the command word; a tab typed there becomes part of the word, which
    // then matches no entry.
    const int space = trimmed.indexOf(QLatin1Char(' '));
    const QString command = (space < 0 ? trimmed : trimmed.left(space)).toLower();
    // For "  Split 3  20 " the command is "split", rest is "3  20" and args holds "3" and "20".
    // rest keeps inner spaces for commands that store or send text.
    const QString rest = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();
    const QStringList args = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const ControlEntry &entry : control_table()) {
        if (command != QLatin1String(entry.name) && !(entry.alias && command == QLatin1String(entry.alias)))
            continue;
        // The reply is tested for presence, not for content, so an action may return an empty text
        // and still count as handled.
        if (const Reply reply = entry.run(host, Typed{rest, args, quit}))
            return *reply;
        // The word has been found, so further entries are not tried; a declined line goes on to
        // the message below.
        break;
    }
    return QStringLiteral("unknown or incomplete command \"%1\" (type help)").arg(trimmed);
}

} // namespace sim
