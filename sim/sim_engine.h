#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QRandomGenerator>

#include "sim_host.h"
#include "sim_module.h"
#include "sim_supply.h"

class QTcpServer;
class QTcpSocket;
class QTimer;
class QUdpSocket;

namespace sim {

struct Faults
{
    bool silent = false;
    int delay_ms = 0;
    int probe_delay_ms = 0;
    int split_pieces = 1;
    int split_gap_ms = 0;
    bool no_cr = false;
    bool nul_in_reply = false;
    int drop_after = 0;
    bool module_silent = false;
    QHash<QByteArray, QByteArray> replies; // command word -> exact reply
};

// Everything the host's callers and the engine's thread share, behind one mutex.
struct Shared
{
    explicit Shared(const Options &o);

    double now_s() const { return clock.nsecsElapsed() / 1e9; }
    qint64 now_ms() const { return clock.elapsed(); }
    // Both with the mutex held.
    void record(const char *channel, int connection, const QByteArray &data);
    // Printed on standard error when verbose.
    void log(const QString &text) const;
    // Printed on standard error always, and kept: what the simulator refused
    // or gave up (a dropped client, a failed accept, an over-long line).
    // Without the mutex held.
    void notice(const QString &text);
    // Writes the cells to the memory file, if one is set; without the mutex held.
    bool save_cells(QString *error = nullptr);

    mutable std::mutex mutex;
    std::mutex file_mutex; // one writer of the memory file at a time, snapshots in order
    const Options options;
    const int wire_limit;
    QElapsedTimer clock;
    SupplyModel model;
    ModuleConfig module;
    Faults faults;
    QList<WireEntry> wire;
    QList<QByteArray> lines;
    QByteArray menu;
    QList<QByteArray> commands;
    bool rebooting = false;
    int reboots = 0;
    int tcp_clients = 0;
    int tcp_connections = 0; // TCP clients taken since the start
    int accept_retries = 0;
    QStringList notices;
    quint16 port = 0;
    quint16 menu_port = 0;
    quint16 command_port = 0;
    std::atomic<bool> verbose{false};
};

// Owns the sockets; lives on the host's thread and is only called there.
class Engine : public QObject
{
    Q_OBJECT
public:
    explicit Engine(Shared *shared);
    ~Engine() override;

    bool open(QString *error);
    void close();
    void send_unsolicited(const QByteArray &line);
    void send_garbage(int bytes);
    void drop_clients();

private:
    // One line received from a client, its line end stripped; an over-long
    // line keeps only its first bytes.
    struct Line
    {
        QByteArray bytes;
        bool overlong = false;
    };
    // Splits what a client sends into lines, across reads.
    class LineReader
    {
    public:
        // With `flush` the last line ends with the chunk (a datagram).
        QList<Line> feed(const QByteArray &chunk, bool flush);

    private:
        void add(const QByteArray &bytes);
        void end_line(QList<Line> *lines, const QByteArray &tail);

        QByteArray rest_;
        QByteArray head_;
        bool skip_lf_ = false;
        bool overlong_ = false;
    };
    struct Piece
    {
        qint64 due_ms;
        QByteArray bytes;
    };
    struct Peer
    {
        int id = 0;
        QTcpSocket *socket = nullptr; // null for a UDP peer
        QHostAddress address;
        quint16 port = 0;
        LineReader reader;
        std::deque<Piece> out;
        qint64 out_bytes = 0;
        std::deque<Line> waiting; // commands not yet taken by a serial line
        qint64 waiting_bytes = 0;
        qint64 last_due_ms = 0;
        bool close_when_flushed = false;
        bool closing = false; // no further line is taken
        bool gone = false; // disconnected; removed once the current event is done
    };
    struct MenuClient
    {
        int id = 0;
        std::unique_ptr<ModuleMenu> menu;
    };
    struct CommandClient
    {
        int id = 0;
        QByteArray in;
        ModuleCommandSession session;
    };

    bool listen_all(QString *error);
    void close_listeners();
    // A client accepted on the supply port, the menu port, the command port.
    void take_supply(QTcpSocket *socket);
    void take_menu(QTcpSocket *socket);
    void take_command(QTcpSocket *socket);
    void read_supply(Peer *peer);
    void read_udp();
    void read_menu(QTcpSocket *socket);
    void read_command(QTcpSocket *socket);
    // Accepts the server's clients for `take`, backing off while accepts fail.
    void watch_accepts(QTcpServer *server, void (Engine::*take)(QTcpSocket *));
    // A client's socket as every port keeps it.
    void adopt(QTcpSocket *socket);
    void retry_accepts_later(quint16 port, const QString &why);
    void accept_line(Peer *peer, const Line &line);
    void serve_waiting(Peer *peer);
    void drop_peer(Peer *peer, const QString &why);
    // Writes to a module client; one that leaves more than the bound unread
    // is dropped (false).
    bool write_bounded(QTcpSocket *socket, const QByteArray &bytes, const QString &name);
    void take_line(Peer *peer, const Line &taken);
    void take_overlong(Peer *peer, const QByteArray &head);
    void queue_reply(Peer *peer, const QByteArray &bytes, int delay_ms, int pieces, int gap_ms);
    void write_now(Peer *peer, const QByteArray &bytes);
    void pump();
    void tick();
    void begin_reboot();
    void end_reboot();
    QList<Peer *> push_targets();
    QByteArray line_end() const;
    Peer *udp_peer(const QHostAddress &address, quint16 port);
    int next_id() { return ++last_id_; }

    Shared *s_;
    QTcpServer *supply_server_ = nullptr;
    QUdpSocket *udp_ = nullptr;
    QTcpServer *menu_server_ = nullptr;
    QTcpServer *command_server_ = nullptr;
    QTimer *pump_timer_ = nullptr;
    QTimer *tick_timer_ = nullptr;
    QTimer *unsolicited_timer_ = nullptr;
    QTimer *garbage_timer_ = nullptr;
    QTimer *reboot_timer_ = nullptr;
    std::map<int, std::unique_ptr<Peer>> tcp_peers_;
    std::map<int, std::unique_ptr<Peer>> udp_peers_;
    int last_udp_id_ = 0;
    std::map<QTcpSocket *, MenuClient> menu_clients_;
    std::map<QTcpSocket *, CommandClient> command_clients_;
    QRandomGenerator rng_;
    int last_id_ = 0;
    int accept_retry_ms_ = 0;
    bool listened_ = false;
};

} // namespace sim
