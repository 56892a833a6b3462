#include "sim_control.h"

#include <QStringList>

#include "sim_host.h"
#include "sim_supply.h"

namespace sim {

namespace {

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

bool parse_count(const QString &text, int low, int high, int *out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok || v < low || v > high)
        return false;
    *out = v;
    return true;
}

QString state_text(const State &s)
{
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

} // namespace

QString control_help()
{
    return QStringLiteral("Commands:\n"
                          "  help                     this list\n"
                          "  state                    output, measurements, status word, module settings\n"
                          "  faults                   the fault injection in force\n"
                          "  field                    the magnet's field and the current it follows\n"
                          "  silent on|off            receive, but never answer\n"
                          "  delay MS                 delay every reply (0: off)\n"
                          "  probedelay MS            delay the answer to the probe (TEST) alone, on top (0: off)\n"
                          "  split PIECES [GAP_MS]    send each reply in pieces (1: whole)\n"
                          "  nocr on|off              replies without their line end\n"
                          "  nul on|off               a NUL byte after field 1 of every reply\n"
                          "  unsolicited LINE         push LINE to the client now\n"
                          "  garbage BYTES            push a burst of random bytes without line ends now\n"
                          "  nak CELLS|none           refuse MWG of these cells, e.g. nak 5,13\n"
                          "  dropafter N              drop the TCP connection after N more commands (0: off)\n"
                          "  drop                     drop the TCP clients now\n"
                          "  bit BITS on|off|real     force status bits on or off, or let them show the real state\n"
                          "  trip BITS                latch faults as if detected: output off until MRESET\n"
                          "  reply WORD [TEXT]        answer command WORD with exactly TEXT (no TEXT: no answer)\n"
                          "  replies clear            answer every command normally again\n"
                          "  modulesilent on|off      the module menu accepts but never answers\n"
                          "  cell N VALUE             store VALUE in parameter cell N\n"
                          "  cells                    list the parameter cells\n"
                          "  wire [N]                 the last N items received (default 20)\n"
                          "  clearwire                forget the wire record\n"
                          "  verbose on|off           print every line received and sent\n"
                          "  save                     save the cells to the memory file\n"
                          "  quit                     stop the simulator\n"
                          "\n"
                          "BITS: output, bulk, dclink, mosfet, shunt, magnet, overcurrent, crowbar,\n"
                          "joined with commas, or a mask such as 0x48. LINE and TEXT take the escapes\n"
                          "\\r \\n \\t \\0 \\\\ and \\xHH; unsolicited adds the line end itself, reply does not.\n");
}

QString run_control(Host &host, const QString &line, bool *quit)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return QString();
    const int space = trimmed.indexOf(QLatin1Char(' '));
    const QString command = (space < 0 ? trimmed : trimmed.left(space)).toLower();
    const QString rest = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();
    const QStringList args = rest.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString usage = QStringLiteral("usage: see \"help\"");
    bool on = false;
    int n = 0;

    if (command == QLatin1String("help") || command == QLatin1String("?"))
        return control_help();
    if (command == QLatin1String("state") || command == QLatin1String("status"))
        return state_text(host.state());
    if (command == QLatin1String("faults"))
        return host.status_text();
    if (command == QLatin1String("field")) {
        const State s = host.state();
        return QStringLiteral("field %1 T at %2 A").arg(s.field_t, 0, 'f', 6).arg(s.current_a, 0, 'f', 4);
    }
    if (command == QLatin1String("silent") && parse_on_off(rest, &on)) {
        host.set_silent(on);
        return QStringLiteral("silent %1").arg(rest);
    }
    if (command == QLatin1String("delay") && parse_count(rest, 0, 600000, &n)) {
        host.set_delay_ms(n);
        return QStringLiteral("replies delayed by %1 ms").arg(n);
    }
    if (command == QLatin1String("probedelay") && parse_count(rest, 0, 600000, &n)) {
        host.set_probe_delay_ms(n);
        return QStringLiteral("probe answered %1 ms later").arg(n);
    }
    if (command == QLatin1String("split") && !args.isEmpty() && args.size() <= 2
        && parse_count(args.at(0), 1, 1000, &n)) {
        int gap = 10;
        if (args.size() == 2 && !parse_count(args.at(1), 0, 60000, &gap))
            return usage;
        host.set_split(n, gap);
        return QStringLiteral("replies in %1 piece(s), %2 ms apart").arg(n).arg(gap);
    }
    if (command == QLatin1String("nocr") && parse_on_off(rest, &on)) {
        host.set_no_cr(on);
        return QStringLiteral("no-cr %1").arg(rest);
    }
    if (command == QLatin1String("nul") && parse_on_off(rest, &on)) {
        host.set_nul_in_reply(on);
        return QStringLiteral("nul %1").arg(rest);
    }
    if (command == QLatin1String("unsolicited") && !rest.isEmpty()) {
        host.send_unsolicited(unescape(rest));
        return QStringLiteral("pushed");
    }
    if (command == QLatin1String("garbage") && parse_count(rest, 1, 65536, &n)) {
        host.send_garbage(n);
        return QStringLiteral("pushed %1 bytes").arg(n);
    }
    if (command == QLatin1String("nak")) {
        QSet<int> cells;
        if (!parse_cell_list(rest, &cells))
            return usage;
        host.set_nak_cells(cells);
        return cells.isEmpty() ? QStringLiteral("no cell refused") : QStringLiteral("refusing MWG of %1").arg(rest);
    }
    if (command == QLatin1String("dropafter") && parse_count(rest, 0, 1000000000, &n)) {
        host.set_drop_after(n);
        return n ? QStringLiteral("dropping the connection after %1 more command(s)").arg(n)
                 : QStringLiteral("drop-after off");
    }
    if (command == QLatin1String("drop")) {
        host.drop_client();
        return QStringLiteral("dropped");
    }
    if (command == QLatin1String("bit") && args.size() == 2) {
        quint32 bits = 0;
        if (!parse_status_bits(args.at(0), &bits))
            return usage;
        const QString how = args.at(1).toLower();
        if (how == QLatin1String("real")) {
            host.release_status_bits(bits);
            return QStringLiteral("%1 real").arg(status_bits_text(bits));
        }
        if (!parse_on_off(how, &on))
            return usage;
        host.set_status_bits(bits, on);
        return QStringLiteral("%1 forced %2").arg(status_bits_text(bits), how);
    }
    if (command == QLatin1String("trip") && !rest.isEmpty()) {
        quint32 bits = 0;
        if (!parse_status_bits(rest, &bits))
            return usage;
        host.trip(bits);
        return QStringLiteral("tripped: %1").arg(status_bits_text(bits));
    }
    if (command == QLatin1String("replies") && rest.toLower() == QLatin1String("clear")) {
        host.clear_replies();
        return QStringLiteral("normal replies");
    }
    if (command == QLatin1String("reply") && !args.isEmpty()) {
        const QByteArray word = args.at(0).toUtf8();
        const int at = rest.indexOf(QLatin1Char(' '));
        const QByteArray text = at < 0 ? QByteArray() : unescape(rest.mid(at + 1));
        host.set_reply(word, text);
        return text.isEmpty() ? QStringLiteral("%1 gets no answer").arg(args.at(0))
                              : QStringLiteral("%1 answered with \"%2\"").arg(args.at(0), escape(text));
    }
    if (command == QLatin1String("modulesilent") && parse_on_off(rest, &on)) {
        host.set_module_silent(on);
        return QStringLiteral("module silent %1").arg(rest);
    }
    if (command == QLatin1String("cell") && !args.isEmpty() && parse_count(args.at(0), 0, CELL_COUNT - 1, &n)) {
        const int at = rest.indexOf(QLatin1Char(' '));
        const QString value = at < 0 ? QString() : rest.mid(at + 1);
        host.set_cell(n, value);
        return QStringLiteral("cell %1 = \"%2\"").arg(n).arg(value);
    }
    if (command == QLatin1String("cells")) {
        const QStringList cells = host.state().cells;
        QStringList out;
        for (int row = 0; row < cells.size(); ++row)
            out << QStringLiteral("%1 %2 %3").arg(row, 2).arg(cell_name(row), -24).arg(cells.at(row));
        return out.join(QLatin1Char('\n'));
    }
    if (command == QLatin1String("wire")) {
        int count = 20;
        if (!rest.isEmpty() && !parse_count(rest, 1, 1000000, &count))
            return usage;
        const QList<WireEntry> wire = host.wire();
        QStringList out;
        for (int i = qMax(0, wire.size() - count); i < wire.size(); ++i) {
            const WireEntry &e = wire.at(i);
            out << QStringLiteral("%1 %2#%3 %4")
                       .arg(e.ms / 1000.0, 10, 'f', 3)
                       .arg(e.channel)
                       .arg(e.connection)
                       .arg(escape(e.data));
        }
        return out.isEmpty() ? QStringLiteral("nothing received") : out.join(QLatin1Char('\n'));
    }
    if (command == QLatin1String("clearwire")) {
        host.clear_wire();
        return QStringLiteral("wire record cleared");
    }
    if (command == QLatin1String("verbose") && parse_on_off(rest, &on)) {
        host.set_verbose(on);
        return QStringLiteral("verbose %1").arg(rest);
    }
    if (command == QLatin1String("save")) {
        QString error;
        return host.save_cells(&error) ? QStringLiteral("saved to %1").arg(host.options().memory_file) : error;
    }
    if (command == QLatin1String("quit") || command == QLatin1String("exit")) {
        if (quit)
            *quit = true;
        return QStringLiteral("stopping");
    }
    return QStringLiteral("unknown or incomplete command \"%1\" (type help)").arg(trimmed);
}

} // namespace sim
