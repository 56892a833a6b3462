/*
 * Simulates the setup menu and the command messages of a network module as pure byte exchanges,
 * without any socket work. ModuleMenu::feed() turns input into single characters for yes/no
 * questions and edited lines for the others; take_char() and take_line() then update pending_,
 * move ask_ on and append the next prompt. Edits gather in pending_ until the session ends, and
 * saved() tells whether they count. ModuleCommandSession is independent of the menu and follows a
 * three-message sequence across calls. describe_changes() puts the difference between two
 * configurations into words.
 */
#include "sim_module.h"

#include <utility>

#include <QHostAddress>

namespace sim {

namespace {

enum class ChannelKey {
    Baud,
    IfMode,
    Flow,
    Port,
    ConnectMode,
    DatagramType,
    RemoteIp,
    RemotePort,
    DisconnMode,
    FlushMode,
    DisconnTime,
    PackControl,
    SendChar1,
    SendChar2
};

struct ChannelQuestion
{
    ChannelKey key;
    const char *text;
};

// The questions of channel 1 in the module's order; UDP has fewer of them
// after the connect mode.
QList<ChannelQuestion> channel_questions(bool udp)
{
    QList<ChannelQuestion> q = {
        {ChannelKey::Baud, "Baudrate"},
        {ChannelKey::IfMode, "I/F Mode"},
        {ChannelKey::Flow, "Flow"},
        {ChannelKey::Port, "Port No"},
        {ChannelKey::ConnectMode, "ConnectMode"},
    };
    // Both lists share their first five entries, so a change of `udp` at the connect mode (index
    // 4) leaves the step index valid. After that they differ, 11 questions for UDP and 12 for TCP,
    // and an index means something only together with the current `udp`.
    if (udp) {
        q << ChannelQuestion{ChannelKey::DatagramType, "Datagram Type"}
          << ChannelQuestion{ChannelKey::RemoteIp, "Remote IP Address"}
          << ChannelQuestion{ChannelKey::RemotePort, "Remote Port"}
          << ChannelQuestion{ChannelKey::PackControl, "Pack Cntrl"}
          << ChannelQuestion{ChannelKey::SendChar1, "SendChar 1"}
          << ChannelQuestion{ChannelKey::SendChar2, "SendChar 2"};
    } else {
        q << ChannelQuestion{ChannelKey::RemoteIp, "Remote IP Address"}
          << ChannelQuestion{ChannelKey::RemotePort, "Remote Port"}
          << ChannelQuestion{ChannelKey::DisconnMode, "DisConnMode"}
          << ChannelQuestion{ChannelKey::FlushMode, "FlushMode"}
          << ChannelQuestion{ChannelKey::DisconnTime, "DisConnTime"}
          << ChannelQuestion{ChannelKey::SendChar1, "SendChar 1"}
          << ChannelQuestion{ChannelKey::SendChar2, "SendChar 2"};
    }
    return q;
}

// Pads to two digits: 0 gives "00" and 0xC0 gives "C0".
QByteArray hex2(int v)
{
    return QByteArray::number(v, 16).toUpper().rightJustified(2, '0');
}

// Writes *out only on success, so a caller's value survives a refused text. "CC" gives 204; "1CC"
// is refused for its length.
bool parse_hex2(const QByteArray &text, int *out)
{
    if (text.isEmpty() || text.size() > 2)
        return false;
    bool ok = false;
    const int v = text.toInt(&ok, 16);
    if (!ok)
        return false;
    *out = v;
    return true;
}

// Dotted IPv4 address, four fields of 0 to 255.
bool parse_ipv4(const QByteArray &text, QString *out)
{
    // split() keeps empty parts, so "1..2.3" passes the count of four and is refused by the empty
    // field check below.
    const QList<QByteArray> parts = text.split('.');
    if (parts.size() != 4)
        return false;
    QStringList fields;
    for (const QByteArray &p : parts) {
        const QByteArray t = p.trimmed();
        if (t.isEmpty() || t.size() > 3)
            return false;
        bool ok = false;
        const int v = t.toInt(&ok, 10);
        if (!ok || v < 0 || v > 255)
            return false;
        fields << QString::number(v);
    }
    *out = fields.join(QLatin1Char('.'));
    return true;
}

QByteArray octets(const QString &ip)
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    QByteArray out;
    for (int i = 0; i < 4; ++i) {
        if (i)
            out += " .";
        out += "(" + QByteArray::number(parts.value(i).toInt()).rightJustified(3, '0') + ")";
    }
    return out;
}

QString netmask_text(int host_bits)
{
    // 8 host bits give 0xFFFFFF00, that is 255.255.255.0. Shifting a 32-bit value by 32 or more is
    // undefined, hence the separate case.
    const quint32 mask = host_bits >= 32 ? 0 : ~((quint32(1) << host_bits) - 1);
    return QHostAddress(mask).toString();
}

} // namespace

// Every field of ModuleConfig is compared, so an empty list means the two are equal. A field added
// there needs its own test here.
QStringList describe_changes(const ModuleConfig &before, const ModuleConfig &after)
{
    QStringList out;
    if (before.udp != after.udp)
        out << QStringLiteral("data channel %1 -> %2")
                   .arg(QLatin1String(before.udp ? "UDP" : "TCP"), QLatin1String(after.udp ? "UDP" : "TCP"));
    if (before.connect_mode != after.connect_mode)
        out << QStringLiteral("connect mode %1 -> %2")
                   .arg(QString::fromLatin1(hex2(before.connect_mode)), QString::fromLatin1(hex2(after.connect_mode)));
    if (before.datagram_type != after.datagram_type)
        out << QStringLiteral("datagram type %1 -> %2")
                   .arg(
                       QString::fromLatin1(hex2(before.datagram_type)), QString::fromLatin1(hex2(after.datagram_type)));
    if (before.ip != after.ip)
        out << QStringLiteral("address %1 -> %2").arg(before.ip, after.ip);
    if (before.gateway_set != after.gateway_set || before.gateway != after.gateway)
        out << QStringLiteral("gateway %1 -> %2")
                   .arg(before.gateway_set ? before.gateway : QStringLiteral("none"),
                       after.gateway_set ? after.gateway : QStringLiteral("none"));
    if (before.host_bits != after.host_bits)
        out << QStringLiteral("netmask %1 -> %2").arg(netmask_text(before.host_bits), netmask_text(after.host_bits));
    if (before.port != after.port)
        out << QStringLiteral("port %1 -> %2").arg(before.port).arg(after.port);
    if (before.baud != after.baud)
        out << QStringLiteral("baud rate %1 -> %2").arg(before.baud, after.baud);
    // Only the fact of the change is reported; the password itself stays out of the text.
    if (before.telnet_password != after.telnet_password)
        out << QStringLiteral("telnet password changed");
    // The two-argument arg() fills both places in one pass, so a typed name containing "%2" is not
    // expanded itself.
    if (before.dhcp_name != after.dhcp_name)
        out << QStringLiteral("DHCP name \"%1\" -> \"%2\"").arg(before.dhcp_name, after.dhcp_name);
    return out;
}

ModuleMenu::ModuleMenu(ModuleConfig config)
    : pending_(std::move(config))
{
}

QByteArray ModuleMenu::banner() const
{
    return "*** Orvex network module (simulated) ***\r\n"
           "MAC address 00204A5E1D07\r\n"
           "Software version V6.10.0.2 (kestrane-sim)\r\n"
           "\r\n"
           "Press Enter for Setup Mode \r\n";
}

QByteArray ModuleMenu::settings_text() const
{
    QByteArray s = "\r\n*** basic parameters\r\n"
                   "Hardware: Ethernet TPI\r\n"
                   "IP addr "
        + pending_.ip.toLatin1();
    s += pending_.gateway_set ? ", gateway " + pending_.gateway.toLatin1() : QByteArray(", no gateway set");
    s += ", netmask " + netmask_text(pending_.host_bits).toLatin1() + "\r\n";
    s += "\r\n*** Channel 1\r\n"
         "Baudrate "
        + pending_.baud.toLatin1() + ", I/F Mode 4C, Flow 00\r\n";
    s += "Port " + QByteArray::number(pending_.port).rightJustified(5, '0') + "\r\n";
    s += "Connect Mode : " + hex2(pending_.connect_mode) + (pending_.udp ? "  (UDP)" : "  (TCP)") + "\r\n";
    if (pending_.udp)
        s += "Datagram Type " + hex2(pending_.datagram_type) + "\r\n";
    return s;
}

QByteArray ModuleMenu::menu_text() const
{
    return "\r\nChange Setup:\r\n"
           "  0 Server\r\n"
           "  1 Channel 1\r\n"
           "  5 Expert\r\n"
           "  6 Security\r\n"
           "  7 Defaults\r\n"
           "  8 Exit without save\r\n"
           "  9 Save and exit            Your choice ? ";
}

// Shows the stored value in brackets where there is one. Returns nothing once channel_step_ is
// past the last question.
QByteArray ModuleMenu::channel_prompt() const
{
    const auto q = channel_questions(pending_.udp);
    if (channel_step_ >= q.size())
        return {};
    const ChannelQuestion &question = q.at(channel_step_);
    QByteArray current;
    switch (question.key) {
    case ChannelKey::Baud:
        current = pending_.baud.toLatin1();
        break;
    case ChannelKey::IfMode:
        current = "4C";
        break;
    case ChannelKey::Port:
        current = QByteArray::number(pending_.port).rightJustified(5, '0');
        break;
    case ChannelKey::ConnectMode:
        current = hex2(pending_.connect_mode);
        break;
    case ChannelKey::DatagramType:
        current = hex2(pending_.datagram_type);
        break;
    case ChannelKey::RemoteIp:
        return "Remote IP Address : (000) .(000) .(000) .(000) ";
    case ChannelKey::RemotePort:
        current = "0";
        break;
    case ChannelKey::DisconnTime:
        current = "00:00";
        break;
    // Answers to these questions are not kept, so the prompt shows 00 again whatever was typed
    // before.
    default:
        current = "00";
        break;
    }
    return QByteArray(question.text) + " (" + current + ") ? ";
}

// Depends only on ask_, channel_step_ and pending_, so it must be called after the answer has been
// applied and ask_ moved on.
QByteArray ModuleMenu::prompt() const
{
    switch (ask_) {
    case Ask::Enter:
        return {};
    case Ask::Choice:
        return menu_text();
    case Ask::Ip:
        return "IP Address : " + octets(pending_.ip) + " ";
    case Ask::GatewayYn:
        return QByteArray("Set Gateway IP Address (") + (pending_.gateway_set ? "Y" : "N") + ") ? ";
    case Ask::Gateway:
        return "Gateway IP addr " + octets(pending_.gateway) + " ";
    case Ask::HostBits:
        return "Netmask: Number of Bits for Host Part (0=default) (" + QByteArray::number(pending_.host_bits) + ") ";
    case Ask::PasswordYn:
        return "Change telnet config password (N) ? ";
    case Ask::Password:
        return "Enter new Password : ";
    case Ask::DhcpYn:
        return "Change DHCP device name (N) ? ";
    case Ask::DhcpName:
        return "Enter new DHCP device Name : ";
    case Ask::Channel:
        return channel_prompt();
    case Ask::Done:
        return {};
    }
    return {};
}

// line_ and skip_lf_ outlive the call, so a line may arrive in several chunks, and one chunk may
// answer several questions. With "0\r\n" at the menu, the 0 is echoed, CR runs take_line("0"), and
// LF is swallowed.
QByteArray ModuleMenu::feed(const QByteArray &bytes)
{
    QByteArray out;
    for (const char c : bytes) {
        // Whatever follows the 8 or 9 line in the same chunk is dropped.
        if (finished_)
            break;
        // Without this the LF of a CR LF would answer the next question too, as an empty line or
        // as a "no". The flag covers just the next byte, even if that comes in a later chunk.
        if (skip_lf_) {
            skip_lf_ = false;
            if (c == '\n')
                continue;
        }
        // Worked out anew for each byte, because the previous one may have moved ask_ on.
        const bool yes_no = ask_ == Ask::GatewayYn || ask_ == Ask::PasswordYn || ask_ == Ask::DhcpYn;
        if (yes_no) {
            // Enter alone counts as "no". After a "Y", on the other hand, a line end already
            // belongs to the next question: "Y\r" at the gateway question also submits an empty
            // gateway address.
            if (c == '\r')
                skip_lf_ = true;
            out += take_char(c);
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\r')
                skip_lf_ = true;
            out += "\r\n";
            const QByteArray line = line_;
            line_.clear();
            // Trimming applies to all line answers, so a password or name loses blanks at its
            // ends.
            out += take_line(line.trimmed());
        } else if (c == '\b' || c == 0x7F) {
            // On an empty line nothing is sent, so the prompt itself cannot be rubbed out.
            if (!line_.isEmpty()) {
                line_.chop(1);
                out += "\b \b";
            }
        } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
            // Characters past the 80th are neither stored nor echoed; the line can still be ended
            // or shortened.
            if (line_.size() < 80) {
                line_ += c;
                out += c;
            }
        }
    }
    return out;
}

// Answers a yes/no question: Y or y is yes, any other character is no.
QByteArray ModuleMenu::take_char(char c)
{
    const bool yes = c == 'Y' || c == 'y';
    QByteArray out = (c == '\r' || c == '\n') ? QByteArray("\r\n") : QByteArray(1, c) + "\r\n";
    switch (ask_) {
    case Ask::GatewayYn:
        if (yes) {
            ask_ = Ask::Gateway;
        } else {
            // The address stays in pending_.gateway, so a later "yes" offers it again.
            pending_.gateway_set = false;
            ask_ = Ask::HostBits;
        }
        break;
    case Ask::PasswordYn:
        ask_ = yes ? Ask::Password : Ask::DhcpYn;
        break;
    case Ask::DhcpYn:
        if (yes) {
            ask_ = Ask::DhcpName;
        } else {
            ask_ = Ask::Choice;
        }
        break;
    default:
        break;
    }
    return out + prompt();
}

// Applies one complete line to the current question. Choice 0 leads through Ip, GatewayYn,
// HostBits, PasswordYn and DhcpYn back to Choice, with Gateway, Password and DhcpName put in after
// a "yes". A refused value is not asked for again: the old one stays and the dialogue moves on.
QByteArray ModuleMenu::take_line(const QByteArray &line)
{
    QByteArray out;
    switch (ask_) {
    case Ask::Enter:
        // The content of the line does not matter here; any line end opens the menu.
        ask_ = Ask::Choice;
        out += settings_text();
        break;
    case Ask::Choice:
        if (line.isEmpty()) {
            // An empty choice shows the menu again.
        } else if (line == "0") {
            ask_ = Ask::Ip;
        } else if (line == "1") {
            ask_ = Ask::Channel;
            channel_step_ = 0;
        } else if (line == "7") {
            // Everything except address and port goes back to the defaults, including the gateway,
            // the password and the TCP data channel. As with other edits, this counts only after
            // 9.
            const QString ip = pending_.ip;
            const int port = pending_.port;
            pending_ = ModuleConfig();
            pending_.ip = ip;
            pending_.port = port;
            out += "Defaults restored (address kept)\r\n";
        } else if (line == "8") {
            out += "Exit without save\r\n";
            // saved_ stays false, but config() still returns the abandoned edits, so saved() has
            // to be checked first.
            finished_ = true;
            ask_ = Ask::Done;
            return out;
        } else if (line == "9") {
            out += "Parameters stored ...\r\n";
            finished_ = true;
            saved_ = true;
            ask_ = Ask::Done;
            return out;
        } else if (line == "5" || line == "6") {
            out += "Not available on this module\r\n";
        } else {
            out += "?\r\n";
        }
        break;
    case Ask::Ip: {
        QString ip;
        if (line.isEmpty()) {
        } else if (parse_ipv4(line, &ip)) {
            pending_.ip = ip;
        } else {
            out += "Invalid address, kept " + pending_.ip.toLatin1() + "\r\n";
        }
        ask_ = Ask::GatewayYn;
        break;
    }
    case Ask::Gateway: {
        QString ip;
        // An empty line accepts the address shown and switches the gateway on. An invalid one
        // changes neither address nor flag, so a gateway that was off stays off despite the "yes".
        if (line.isEmpty()) {
            pending_.gateway_set = true;
        } else if (parse_ipv4(line, &ip)) {
            pending_.gateway = ip;
            pending_.gateway_set = true;
        } else {
            out += "Invalid address, gateway kept\r\n";
        }
        ask_ = Ask::HostBits;
        break;
    }
    case Ask::HostBits: {
        bool ok = false;
        const int bits = line.toInt(&ok, 10);
        if (line.isEmpty()) {
        } else if (ok && bits >= 0 && bits <= 30) {
            // 0 selects the default of 8 host bits, so 0 itself is never stored.
            pending_.host_bits = bits == 0 ? 8 : bits;
        } else {
            out += "Invalid number of bits, kept\r\n";
        }
        ask_ = Ask::PasswordYn;
        break;
    }
    case Ask::Password:
        // Unlike the address questions, an empty line is stored here and clears the password; the
        // DHCP name below works the same way.
        pending_.telnet_password = QString::fromLatin1(line);
        ask_ = Ask::DhcpYn;
        break;
    case Ask::DhcpName:
        pending_.dhcp_name = QString::fromLatin1(line);
        ask_ = Ask::Choice;
        break;
    case Ask::Channel:
        out += take_channel_answer(line);
        break;
    default:
        break;
    }
    return out + prompt();
}

// Advances one question per line, whether or not the value was accepted. Only a bad connect mode
// gets a message; other unusable values are passed over silently.
QByteArray ModuleMenu::take_channel_answer(const QByteArray &line)
{
    QByteArray out;
    const auto questions = channel_questions(pending_.udp);
    if (channel_step_ >= questions.size()) {
        ask_ = Ask::Choice;
        return out;
    }
    int v = 0;
    bool ok = false;
    switch (questions.at(channel_step_).key) {
    case ChannelKey::Baud:
        // An empty line fails the conversion, so Enter alone keeps the current rate.
        v = line.toInt(&ok, 10);
        if (ok && v > 0)
            pending_.baud = QString::number(v);
        break;
    case ChannelKey::Port:
        v = line.toInt(&ok, 10);
        if (ok && v > 0 && v < 65536)
            pending_.port = v;
        break;
    case ChannelKey::ConnectMode:
        if (parse_hex2(line, &v)) {
            // Both fields must change together, since `udp` selects the question list and the
            // wording of the settings: CC gives UDP, and any other accepted value, such as C0,
            // gives TCP.
            pending_.connect_mode = v;
            pending_.udp = v == 0xCC;
        } else if (!line.isEmpty()) {
            out += "Invalid connect mode, kept\r\n";
        }
        break;
    case ChannelKey::DatagramType:
        if (parse_hex2(line, &v))
            pending_.datagram_type = v;
        break;
    default:
        // Accepted and not kept: nothing of the simulation depends on it.
        break;
    }
    // The connect mode decides which questions follow it.
    ++channel_step_;
    // The list is fetched again because `udp` may just have changed. Going from C0 to CC at step 4
    // makes step 5 "Datagram Type" instead of "Remote IP Address".
    if (channel_step_ >= channel_questions(pending_.udp).size())
        ask_ = Ask::Choice;
    return out;
}

// expected_ carries the progress from call to call, so the three messages must reach the same
// object in order. To store: 0x19 with parameter 7 sets it to 1, 0x1A with 0 sets it to 2, and
// 0x1B with 3 yields Store and returns it to 0.
QByteArray ModuleCommandSession::handle(const QByteArray &message, Action *action)
{
    *action = Action::None;
    // Pads a short message with zeros and cuts a long one, so the fixed indexes below exist and
    // the reply has exactly 9 bytes.
    QByteArray reply = message.leftJustified(MODULE_MESSAGE_SIZE, '\0', true);
    const auto code = static_cast<unsigned char>(reply.at(0));
    const bool framed = reply.at(1) == 0x07;
    const int parameter = static_cast<unsigned char>(reply.at(5));
    // A wrong second byte or an unknown code breaks off a sequence in progress and is answered
    // with 0xFF in front of the otherwise unchanged message.
    if (!framed || code < 0x19 || code > 0x1B) {
        expected_ = 0;
        reply[0] = static_cast<char>(0xFF);
        return reply;
    }
    const int position = code - 0x19;
    // 0x19 with parameter 7 starts afresh from any position, even in the middle of a sequence.
    if (position == 0)
        expected_ = parameter == 0x07 ? 1 : 0;
    else if (position == 1 && expected_ == 1 && parameter == 0x00)
        expected_ = 2;
    else if (position == 2 && expected_ == 2) {
        // Another parameter triggers nothing but still uses up the sequence, so the next attempt
        // needs all three messages again.
        if (parameter == 0x07)
            *action = Action::Reboot;
        else if (parameter == 0x03)
            *action = Action::Store;
        expected_ = 0;
    } else {
        // A message out of order is acknowledged like a good one; only *action tells the caller
        // that nothing came of it.
        expected_ = 0;
    }
    // Acknowledged: the code with its high bit set, the rest as received.
    reply[0] = static_cast<char>(code | 0x80);
    return reply;
}

} // namespace sim
