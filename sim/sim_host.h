#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "sim_options.h"

class QThread;

namespace sim {

// One item received by the simulator.
struct WireEntry
{
    qint64 ms = 0; // since the host was created
    QString channel; // "tcp", "udp": a supply line without its line end;
                     // "menu": a chunk as read on the module menu port;
                     // "command": one 9-byte message of the module command port
    int connection = 0; // numbers every TCP connection and every UDP peer, from 1 on
    QByteArray data;
};

struct State
{
    bool output_on = false;
    double setpoint_a = 0.0;
    double current_a = 0.0; // exact model values, without measurement noise
    double voltage_v = 0.0;
    double slew_a_per_s = 0.0;
    quint32 status_word = 0; // as MST reports it, forced bits included
    bool password_ok = false;
    QStringList cells; // 31
    bool module_udp = false;
    QString module_ip;
    bool rebooting = false;

    bool ramp_mode = false;
    double ramp_position_a = 0.0;
    double temp_mosfet_c = 0.0;
    double temp_shunt_c = 0.0;
    double dc_link_v = 0.0;
    double field_t = 0.0; // the magnet's field, which follows the current with a history
    quint32 latched_faults = 0;
    double model_time_s = 0.0; // the model's clock at which these values hold
    int tcp_clients = 0;
    int tcp_connections = 0; // TCP clients taken since the start, gone ones included
    int reboots = 0;
    int accept_retries = 0; // accepts tried again after one failed (the descriptor limit)
    QString module_gateway; // empty while none is set
    int module_host_bits = 8;
    int module_connect_mode = 0xC0;
    int module_datagram_type = 0;
};

// Runs one simulated supply with its network module on a thread of its own.
// Every method is thread-safe and returns promptly, so a test may call them
// from its GUI thread while the console blocks that thread in its own waits.
class Host
{
public:
    explicit Host(const Options &options = {});
    // A host whose engine runs on a thread that the caller owns, starts and
    // ends (after stopping the host), so that many supplies share a few threads.
    Host(const Options &options, QThread *shared_thread);
    ~Host(); // stops, and joins its own thread
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Blocks until every listener is up, or one of them failed (then nothing runs).
    bool start(QString *error = nullptr);
    void stop();
    bool is_running() const;

    Options options() const;
    // The ports really in use (they differ from the options when those ask for 0).
    quint16 port() const;
    quint16 menu_port() const;
    quint16 command_port() const;

    // Wire record.
    QList<WireEntry> wire() const;
    void clear_wire(); // clears lines(), menu_bytes() and command_messages() too
    QList<QByteArray> lines() const; // supply lines received, TCP and UDP, in order, line end stripped
    QByteArray menu_bytes() const; // everything received on the menu port, in order
    QList<QByteArray> command_messages() const; // 9-byte messages received on the command port

    // Fault injection.
    void set_silent(bool on); // receive, but never answer
    void set_delay_ms(int ms); // every reply this much later
    void set_probe_delay_ms(int ms); // the answer to "TEST" this much later again
    void set_split(int pieces, int gap_ms); // each reply in this many pieces, gap_ms apart (1 = whole)
    void set_no_cr(bool on); // replies without their line end
    void set_nul_in_reply(bool on); // a NUL byte at the end of field 1 of each reply
    void send_unsolicited(
        const QByteArray &line); // pushed now, with the line end, to the TCP clients and the last UDP peer
    void send_garbage(int bytes); // a burst of random bytes without CR or LF, to the same
    void set_nak_cells(const QSet<int> &cells); // "MWG" of these cells answered with NAK
    void set_drop_after(int commands); // close the TCP connection after answering N more commands (0 = off); once
    void drop_client(); // close every TCP client now
    void set_status_bits(quint32 mask, bool on); // force these bits of the status word on, or off
    void release_status_bits(quint32 mask); // these bits report the supply's real state again
    void trip(quint32 bits); // latch faults as if detected: output off until MRESET
    // Answers this command word (the text before the first ':', e.g. "MRI",
    // "MRG") with exactly these bytes; an empty reply means no answer. The
    // command still takes effect.
    void set_reply(const QByteArray &command_word, const QByteArray &exact_reply);
    void clear_replies();
    void set_module_silent(bool on); // menu port accepts but never answers
    void set_verbose(bool on);

    State state() const;
    // What the simulator refused or gave up, oldest first (it prints them too).
    QStringList notices() const;
    void set_cell(int row, const QString &value);
    bool save_cells(QString *error = nullptr) const; // to the memory file, if one is set
    QString status_text() const; // the fault settings in force, for the control console

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace sim
