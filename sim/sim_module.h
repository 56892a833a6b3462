#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sim {

// What the network module stores: its own address and the data channel's settings.
struct ModuleConfig
{
    QString ip = QStringLiteral("127.0.0.1");
    bool gateway_set = false;
    QString gateway = QStringLiteral("0.0.0.0");
    int host_bits = 8; // netmask as the number of host bits
    bool udp = false; // data channel: connect mode CC (UDP) or C0 (TCP)
    int connect_mode = 0xC0;
    int datagram_type = 0x00;
    int port = 10001;
    QString baud = QStringLiteral("9600");
    QString telnet_password;
    QString dhcp_name;
};

// The differences between two configurations, one line each ("data channel TCP -> UDP").
QStringList describe_changes(const ModuleConfig &before, const ModuleConfig &after);

// One session on the module's configuration menu (TCP port 9999). The menu is
// character driven, like the module's: lines end with CR, LF or CR LF, and the
// yes/no questions take a single character without a line end. Every
// character typed is echoed, so each chunk received gets an answer.
class ModuleMenu
{
public:
    explicit ModuleMenu(ModuleConfig config);

    // Shown when a client connects.
    QByteArray banner() const;
    // Takes the bytes received and returns what the module prints in answer.
    QByteArray feed(const QByteArray &bytes);

    // The session asked to leave (8 or 9): the connection is closed.
    bool finished() const { return finished_; }
    // The session left with 9: `config()` is to be stored.
    bool saved() const { return saved_; }
    ModuleConfig config() const { return pending_; }

private:
    enum class Ask {
        Enter, // banner: waits for Enter to go into setup mode
        Choice, // "Your choice ?"
        Ip,
        GatewayYn,
        Gateway,
        HostBits,
        PasswordYn,
        Password,
        DhcpYn,
        DhcpName,
        Channel, // the questions of channel 1, by `channel_step_`
        Done,
    };

    QByteArray settings_text() const;
    QByteArray menu_text() const;
    QByteArray prompt() const;
    QByteArray channel_prompt() const;
    QByteArray take_line(const QByteArray &line);
    QByteArray take_char(char c);
    QByteArray take_channel_answer(const QByteArray &line);

    ModuleConfig pending_;
    Ask ask_ = Ask::Enter;
    int channel_step_ = 0;
    QByteArray line_;
    bool skip_lf_ = false;
    bool finished_ = false;
    bool saved_ = false;
};

// The command port (TCP 30704) takes 9-byte messages:
// [code, 0x07, 0, 0, 0, parameter, 0, 0, 0] with code 0x19, 0x1A or 0x1B.
// 0x19 (parameter 7), 0x1A (parameter 0), 0x1B (parameter 3) stores the
// configuration; the same sequence ending with parameter 7 restarts the module.
constexpr int MODULE_MESSAGE_SIZE = 9;

class ModuleCommandSession
{
public:
    enum class Action { None, Store, Reboot };
    // Answers one message and tells what the module does on it.
    QByteArray handle(const QByteArray &message, Action *action);

private:
    int expected_ = 0; // position in the 0x19, 0x1A, 0x1B sequence
};

} // namespace sim
