/*
 * Plays a power supply and its network module over Qt sockets: supply commands on TCP or UDP, a
 * text menu and a binary command port beside them. Bytes pass through a line reader to take_line,
 * which asks the shared model for an answer, applies the configured faults and hands the reply to
 * queue_reply; pump then sends whatever has fallen due. State in Shared is touched under its
 * mutex, which must be released before save_cells or notice is called, since both lock it
 * themselves. Disconnected clients are first marked or looked up, and erased from their maps later
 * through the event loop, so pointers held by a running handler stay valid.
 */
#include "sim_engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace sim {

namespace {

// The record is for tests and for watching a session; a console left polling
// for days must not fill the memory with it, nor do thousands of supplies.
constexpr int MAX_WIRE_ENTRIES = 200000;
// Takes the place of the larger limit when more than one supply is simulated and the options set
// no limit of their own.
constexpr int MAX_WIRE_ENTRIES_MANY = 2000;
// Bounds the menu bytes kept by record, which counts bytes here rather than entries.
constexpr int MAX_MENU_BYTES = 1 << 20;
// A line longer than this is refused whole with a NAK once it ends; what
// comes before its end is not kept.
constexpr int MAX_LINE = 4096;
// A client that sends and never reads: replies waiting for it beyond this
// end its connection, rather than the simulator's memory.
constexpr qint64 MAX_PENDING_OUTPUT = 1 << 20;
// Commands waiting for a serial line beyond this end the connection too.
constexpr qint64 MAX_PENDING_INPUT = 1 << 16;
// Read from a client at most this much at a time, so that one that floods
// cannot hold up the others.
constexpr qint64 READ_CHUNK = 1 << 16;
// Accepting again after a failed accept (the descriptor limit): first after
// this, then twice as long each time, at most the second.
constexpr int ACCEPT_RETRY_FIRST_MS = 50;
// With the first wait of 50 ms the waits run 50, 100, 200, 400, 800 and then 1000 ms, until an
// accepted connection sets them back.
constexpr int ACCEPT_RETRY_MAX_MS = 1000;
constexpr int MAX_NOTICES = 1000;
// UDP has no disconnect that would remove a peer, so the table needs a bound; udp_peer evicts an
// entry when it is full.
constexpr int MAX_UDP_PEERS = 32;
// The wait between attempts to listen again when a reboot ends and a port cannot be taken.
constexpr int RELISTEN_RETRY_MS = 200;

// Drops the oldest tenth at once, rather than shifting the list on every append.
template <class T> void trim_front(QList<T> &list, int max)
{
    // With a max of 2000 nothing happens up to 2200 entries; the 2201st brings the list back to
    // 2000. A list may therefore run up to a tenth over its limit between trims.
    if (list.size() > max + max / 10)
        list.erase(list.begin(), list.begin() + (list.size() - max));
}

// NUL at the end of field 1: before the second ':', or at the end of the text.
QByteArray insert_nul(const QByteArray &body)
{
    // "A:B:C" becomes "A:B", NUL, ":C", while "A:B" gets the NUL as its last byte. take_line calls
    // this before it adds the line end, so the NUL stays inside the reply line.
    QByteArray out = body;
    const int first = out.indexOf(':');
    const int second = first < 0 ? -1 : out.indexOf(':', first + 1);
    out.insert(second < 0 ? out.size() : second, '\0');
    return out;
}

// The reply to a line over MAX_LINE: the echo of its command word, when its
// start holds one, and NAK.
QByteArray overlong_reply(const QByteArray &head)
{
    const int colon = head.indexOf(':');
    const QByteArray word = colon < 0 ? QByteArray() : head.left(colon).trimmed();
    // Only 1 to 16 capital letters count as a command word, so arbitrary input is not echoed.
    // "TEST:" followed by a long tail gives "#TEST:NAK:LENGTH"; a head without a colon gives
    // "NAK:LENGTH" alone.
    const bool is_word = !word.isEmpty() && word.size() <= 16
        && std::all_of(word.cbegin(), word.cend(), [](char c) { return c >= 'A' && c <= 'Z'; });
    return (is_word ? "#" + word + ":" : QByteArray()) + "NAK:LENGTH";
}

} // namespace

// Cuts a chunk at its line ends and keeps the unfinished tail in rest_ for the next call, so a
// command may arrive in any number of parts. Empty lines are returned too; take_line ignores them.
// With flush set, what remains at the end counts as a complete line.
QList<Engine::Line> Engine::LineReader::feed(const QByteArray &chunk, bool flush)
{
    // CR LF is the normal end; a CR or an LF alone ends a line as well, for
    // clients typed by hand.
    QList<Line> lines;
    int i = 0;
    // The chunk before ended in CR, so an LF at the start of this one belongs to that same line
    // end. "A\r" followed by "\nB\r\n" gives A and B, not an empty line between them. An empty
    // chunk leaves the question open for the next call.
    if (skip_lf_ && !chunk.isEmpty()) {
        if (chunk.at(0) == '\n')
            i = 1;
        skip_lf_ = false;
    }
    int start = i;
    for (; i < chunk.size(); ++i) {
        const char c = chunk.at(i);
        if (c != '\r' && c != '\n')
            continue;
        end_line(&lines, chunk.mid(start, i - start));
        if (c == '\r') {
            if (i + 1 < chunk.size()) {
                if (chunk.at(i + 1) == '\n')
                    ++i;
            } else {
                // Whether an LF follows is not known yet; the next chunk decides.
                skip_lf_ = true;
            }
        }
        start = i + 1;
    }
    add(chunk.mid(start));
    // A datagram ends its last line even without a line end.
    if (flush && (overlong_ || !rest_.isEmpty()))
        end_line(&lines, QByteArray());
    return lines;
}

// A line of exactly 4096 bytes passes; at 4097 the first 4096 move to head_ and the rest is
// dropped until end_line resets the state. Memory held for an endless line thus stays bounded,
// while the head still serves to name the command in the refusal.
void Engine::LineReader::add(const QByteArray &bytes)
{
    if (overlong_)
        return;
    rest_ += bytes;
    if (rest_.size() > MAX_LINE) {
        head_ = rest_.left(MAX_LINE);
        rest_.clear();
        overlong_ = true;
    }
}

// The tail goes through add first, because the last part of a line can be what takes it over the
// limit. Both branches leave the reader empty for the next line.
void Engine::LineReader::end_line(QList<Line> *lines, const QByteArray &tail)
{
    add(tail);
    if (overlong_) {
        lines->append(Line{head_, true});
        head_.clear();
        overlong_ = false;
    } else {
        lines->append(Line{rest_, false});
        rest_.clear();
    }
}

// The faults are copied out of the options because they change while running: take_line counts
// drop_after down in this copy. split_pieces is raised to at least 1, so a zero or negative option
// means an unsplit reply.
Shared::Shared(const Options &o)
    : options(o)
    , wire_limit(o.wire_limit > 0 ? o.wire_limit
              : o.supplies > 1    ? MAX_WIRE_ENTRIES_MANY
                                  : MAX_WIRE_ENTRIES)
    , model(o)
{
    clock.start();
    module.ip = o.address.toString();
    module.udp = !o.tcp && o.udp;
    module.connect_mode = module.udp ? 0xCC : 0xC0;
    module.port = o.port;
    faults.silent = o.silent;
    faults.delay_ms = o.delay_ms;
    faults.probe_delay_ms = o.probe_delay_ms;
    faults.split_pieces = std::max(1, o.split_pieces);
    faults.split_gap_ms = o.split_gap_ms;
    faults.no_cr = o.no_cr;
    faults.nul_in_reply = o.nul_in_reply;
    faults.drop_after = o.drop_after;
    faults.module_silent = o.module_silent;
    verbose = o.verbose;
    model.advance_to(now_s());
}

// Appends one entry to the wire record and files the same bytes by channel: tcp and udp in lines,
// menu as one running byte string, command in commands. The caller must hold the mutex, as this
// method does not lock it. Every list is trimmed after its append, so memory stays bounded however
// long a session lasts.
void Shared::record(const char *channel, int connection, const QByteArray &data)
{
    // One copy of each channel's name, shared by every entry.
    static const QString names[]
        = {QStringLiteral("tcp"), QStringLiteral("udp"), QStringLiteral("menu"), QStringLiteral("command")};
    WireEntry e;
    e.ms = now_ms();
    const auto named = std::find_if(
        std::begin(names), std::end(names), [channel](const QString &n) { return n == QLatin1String(channel); });
    e.channel = named != std::end(names) ? *named : QString::fromLatin1(channel);
    e.connection = connection;
    e.data = data;
    wire.append(e);
    trim_front(wire, wire_limit);
    if (e.channel == QLatin1String("tcp") || e.channel == QLatin1String("udp")) {
        lines.append(data);
        trim_front(lines, wire_limit);
    } else if (e.channel == QLatin1String("menu")) {
        menu += data;
        if (menu.size() > MAX_MENU_BYTES + MAX_MENU_BYTES / 10)
            menu.remove(0, menu.size() - MAX_MENU_BYTES);
    } else if (e.channel == QLatin1String("command")) {
        commands.append(data);
        trim_front(commands, wire_limit);
    }
}

// Must be called without the mutex held, since it locks it for the snapshot. Returns false with a
// reason when no file is configured or the write fails; a failed write is also reported on
// standard error, even for a caller that passes no error pointer, as take_line does.
bool Shared::save_cells(QString *error)
{
    if (options.memory_file.isEmpty()) {
        if (error)
            *error = QStringLiteral("no memory file was given");
        return false;
    }
    // Held over both the snapshot and the write, so that two savers cannot finish in the wrong
    // order and leave an older snapshot in the file.
    std::lock_guard<std::mutex> file_lock(file_mutex);
    QStringList cells;
    {
        // Only the copy is made under the state mutex; the slow file write happens after it is
        // released and does not hold up commands or ticks.
        std::lock_guard<std::mutex> lock(mutex);
        cells = model.cells();
    }
    QString why;
    if (write_cell_file(options.memory_file, cells, &why))
        return true;
    if (error)
        *error = why;
    const QByteArray out = (QStringLiteral("kestrane-sim: ") + why + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
    return false;
}

// Keeps the text in the bounded notices list and prints it whether or not verbose is set, unlike
// log. It locks the mutex, so a caller that already holds it would deadlock.
void Shared::notice(const QString &text)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        notices.append(text);
        trim_front(notices, MAX_NOTICES);
    }
    const QByteArray out = QStringLiteral("%1 %2%3\n")
                               .arg(now_ms() / 1000.0, 10, 'f', 3)
                               .arg(options.label.isEmpty() ? QString() : options.label + QLatin1Char(' '), text)
                               .toLocal8Bit();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
    std::fflush(stderr);
}

// Prints only when verbose is set and stores nothing. It does not lock the mutex, so it may be
// called with or without it.
void Shared::log(const QString &text) const
{
    if (!verbose)
        return;
    const QByteArray out = QStringLiteral("%1 %2%3\n")
                               .arg(now_ms() / 1000.0, 10, 'f', 3)
                               .arg(options.label.isEmpty() ? QString() : options.label + QLatin1Char(' '), text)
                               .toLocal8Bit();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
    std::fflush(stderr);
}

// A non-zero seed makes the garbage bytes repeat from run to run; zero draws a fresh seed each
// time.
Engine::Engine(Shared *shared)
    : s_(shared)
    , rng_(shared->options.seed ? shared->options.seed + 1 : QRandomGenerator::global()->generate())
{
}

Engine::~Engine()
{
    close();
}

// Creates the timers, then the listeners, and starts the periodic work only once listening has
// succeeded. On failure the TCP servers are closed again, the reason is in *error and the tick
// timer has not been started.
bool Engine::open(QString *error)
{
    pump_timer_ = new QTimer(this);
    pump_timer_->setSingleShot(true);
    // Reply delays and byte times are a few milliseconds; Qt's default coarse timer may be off by
    // about 5 percent, which would blur longer delays.
    pump_timer_->setTimerType(Qt::PreciseTimer);
    connect(pump_timer_, &QTimer::timeout, this, &Engine::pump);

    tick_timer_ = new QTimer(this);
    // The interval is at least 1 ms, as a zero interval would make the timer fire on every pass of
    // the event loop.
    tick_timer_->setInterval(std::max(1, s_->options.physics_tick_ms));
    connect(tick_timer_, &QTimer::timeout, this, &Engine::tick);

    reboot_timer_ = new QTimer(this);
    reboot_timer_->setSingleShot(true);
    connect(reboot_timer_, &QTimer::timeout, this, &Engine::end_reboot);

    const Options &o = s_->options;
    if (!listen_all(error)) {
        close_listeners();
        return false;
    }
    tick_timer_->start();

    if (o.unsolicited_every_ms > 0 && !o.unsolicited_line.isEmpty()) {
        unsolicited_timer_ = new QTimer(this);
        unsolicited_timer_->setInterval(o.unsolicited_every_ms);
        connect(unsolicited_timer_, &QTimer::timeout, this, [this] { send_unsolicited(s_->options.unsolicited_line); });
        unsolicited_timer_->start();
    }
    if (o.garbage_every_ms > 0 && o.garbage_bytes > 0) {
        garbage_timer_ = new QTimer(this);
        garbage_timer_->setInterval(o.garbage_every_ms);
        connect(garbage_timer_, &QTimer::timeout, this, [this] { send_garbage(s_->options.garbage_bytes); });
        garbage_timer_->start();
    }

    QStringList what;
    if (supply_server_)
        what << QStringLiteral("TCP");
    if (udp_)
        what << QStringLiteral("UDP");
    quint16 port = 0;
    quint16 menu_port = 0;
    quint16 command_port = 0;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        port = s_->port;
        menu_port = s_->menu_port;
        command_port = s_->command_port;
    }
    s_->log(QStringLiteral("supply on %1:%2 (%3)")
                .arg(o.address.toString())
                .arg(port)
                .arg(what.isEmpty() ? QStringLiteral("no transport") : what.join(QStringLiteral(", "))));
    if (menu_server_)
        s_->log(QStringLiteral("module menu on port %1, command port %2").arg(menu_port).arg(command_port));
    return true;
}

// Opens whichever endpoints the options ask for and writes the port numbers actually obtained to
// Shared. Serves both the first start and the return from a reboot; listened_ is set only at the
// very end, so a failed first attempt still counts as first.
bool Engine::listen_all(QString *error)
{
    const Options &o = s_->options;
    // The first start takes the ports the options ask for (0: any free one);
    // a restart after a reboot takes the same ones again.
    const bool first = !listened_;
    quint16 port = o.port;
    quint16 menu_port = o.menu_port;
    quint16 command_port = o.command_port;
    if (!first) {
        std::lock_guard<std::mutex> lock(s_->mutex);
        port = s_->port;
        menu_port = s_->menu_port;
        command_port = s_->command_port;
    }
    auto fail = [&](const QString &what, const QString &why) {
        if (error)
            *error = QStringLiteral("%1 on %2: %3").arg(what, o.address.toString(), why);
        return false;
    };
    if (o.tcp && !supply_server_) {
        supply_server_ = new QTcpServer(this);
        if (!supply_server_->listen(o.address, port))
            return fail(QStringLiteral("supply TCP port %1").arg(port), supply_server_->errorString());
        watch_accepts(supply_server_, &Engine::take_supply);
        // With port 0 the system picks a number here, and the UDP bind below then asks for that
        // same number, so both transports of the supply share one port.
        port = supply_server_->serverPort();
    }
    // After a reboot udp_ still exists, because close_listeners leaves it bound, and the bind is
    // skipped.
    if (o.udp && !udp_) {
        udp_ = new QUdpSocket(this);
        connect(udp_, &QUdpSocket::readyRead, this, &Engine::read_udp);
        if (!udp_->bind(o.address, port, QAbstractSocket::DontShareAddress))
            return fail(QStringLiteral("supply UDP port %1").arg(port), udp_->errorString());
        port = udp_->localPort();
    }
    if (o.module) {
        if (!menu_server_) {
            menu_server_ = new QTcpServer(this);
            if (!menu_server_->listen(o.address, menu_port))
                return fail(QStringLiteral("module menu port %1").arg(menu_port), menu_server_->errorString());
            watch_accepts(menu_server_, &Engine::take_menu);
            menu_port = menu_server_->serverPort();
        }
        if (!command_server_) {
            command_server_ = new QTcpServer(this);
            if (!command_server_->listen(o.address, command_port))
                return fail(QStringLiteral("module command port %1").arg(command_port), command_server_->errorString());
            watch_accepts(command_server_, &Engine::take_command);
            command_port = command_server_->serverPort();
        }
    }
    {
        // Published together under the mutex once everything is open; a restart reads them back
        // from here, so clients find the same ports after a reboot.
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (o.tcp || o.udp)
            s_->port = port;
        if (o.module) {
            s_->menu_port = menu_port;
            s_->command_port = command_port;
        }
    }
    listened_ = true;
    return true;
}

// Routes each new connection on the server through adopt and then the given take method. When
// accepting fails, it is suspended for accept_retry_ms_ and then resumed, so a persistent failure
// costs a few attempts a second at most.
void Engine::watch_accepts(QTcpServer *server, void (Engine::*take)(QTcpSocket *))
{
#ifdef Q_OS_LINUX
    // Accepted here rather than by the server: at the descriptor limit it
    // can take a failed accept for one to try again at once, and spin.
    server->pauseAccepting();
    // A child of the server, so it goes when close_listeners deletes the server. It is also the
    // context of the retry timer below, which therefore cannot fire on a deleted notifier.
    auto *notifier = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, server);
    connect(notifier, &QSocketNotifier::activated, this, [this, server, notifier, take] {
        for (;;) {
            // The listening socket is non-blocking, so the loop takes all waiting connections and
            // leaves with EAGAIN once there are none. SOCK_CLOEXEC keeps the descriptor from
            // leaking into programs started with exec.
            const int descriptor
                = ::accept4(static_cast<int>(notifier->socket()), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (descriptor >= 0) {
                auto *socket = new QTcpSocket(this);
                if (socket->setSocketDescriptor(descriptor)) {
                    adopt(socket);
                    (this->*take)(socket);
                } else {
                    // The socket did not take the descriptor over, so it must be closed by hand
                    // here.
                    delete socket;
                    ::close(descriptor);
                }
                continue;
            }
            // An interrupted call or a client that gave up before being accepted says nothing
            // about the listener; the next connection is tried at once.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            // The pending connection keeps the listening socket readable, so a notifier left
            // enabled would fire again immediately and spin. retry_accepts_later must run before
            // the timer is set, because it computes the wait the timer uses.
            notifier->setEnabled(false);
            retry_accepts_later(server->serverPort(), why);
            QTimer::singleShot(accept_retry_ms_, notifier, [notifier] { notifier->setEnabled(true); });
            return;
        }
    });
#else
    connect(server, &QTcpServer::newConnection, this, [this, server, take] {
        while (server->hasPendingConnections()) {
            QTcpSocket *socket = server->nextPendingConnection();
            adopt(socket);
            (this->*take)(socket);
        }
    });
    connect(server, &QTcpServer::acceptError, this, [this, server] {
        server->pauseAccepting();
        retry_accepts_later(server->serverPort(), server->errorString());
        QTimer::singleShot(accept_retry_ms_, server, [server] { server->resumeAccepting(); });
    });
#endif
}

// Runs for every accepted connection before its take method.
void Engine::adopt(QTcpSocket *socket)
{
    // One success ends the run of failures, so the next failure starts again at 50 ms.
    accept_retry_ms_ = 0;
    // A socket from nextPendingConnection belongs to its server and would be deleted with it.
    // Owned by the engine, the command connection that asks for a reboot outlives the servers and
    // can still carry the answer.
    socket->setParent(this);
    socket->setReadBufferSize(READ_CHUNK);
    // Replies and their pieces leave when written, as a device sends them.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

// Computes the next wait into accept_retry_ms_, counts the failure and reports it. The callers
// start the timer themselves with the new value.
void Engine::retry_accepts_later(quint16 port, const QString &why)
{
    // Out of descriptors (or memory): try again later, less often the longer it lasts.
    accept_retry_ms_
        = accept_retry_ms_ > 0 ? std::min(2 * accept_retry_ms_, ACCEPT_RETRY_MAX_MS) : ACCEPT_RETRY_FIRST_MS;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->accept_retries;
    }
    s_->notice(QStringLiteral("cannot accept a connection on port %1 (%2); trying again in %3 ms")
                   .arg(port)
                   .arg(why)
                   .arg(accept_retry_ms_));
}

void Engine::close_listeners()
{
    // The UDP endpoint stays bound through a reboot (so that nobody else takes
    // the port); datagrams are ignored meanwhile.
    for (QTcpServer **server : {&supply_server_, &menu_server_, &command_server_}) {
        if (*server) {
            (*server)->close();
            delete *server;
            *server = nullptr;
        }
    }
}

// Ends all connections and listeners. Runs from the destructor, and can run again or without open
// having been called: pointers are tested and set to null, and the maps are left empty.
void Engine::close()
{
    if (tick_timer_)
        tick_timer_->stop();
    close_listeners();
    if (udp_) {
        delete udp_;
        udp_ = nullptr;
    }
    // Sockets are children of the engine; forget them before they go.
    for (auto &entry : tcp_peers_) {
        if (entry.second->socket) {
            // Disconnected first, because abort emits the disconnected signal at once and its
            // handler would work on the maps being cleared here.
            entry.second->socket->disconnect(this);
            entry.second->socket->abort();
        }
    }
    tcp_peers_.clear();
    udp_peers_.clear();
    for (auto &entry : menu_clients_) {
        entry.first->disconnect(this);
        entry.first->abort();
    }
    menu_clients_.clear();
    for (auto &entry : command_clients_) {
        entry.first->disconnect(this);
        entry.first->abort();
    }
    command_clients_.clear();
}

QByteArray Engine::line_end() const
{
    return s_->options.cr_only ? QByteArray("\r") : QByteArray("\r\n");
}

// Registers the connection as a peer and wires its signals. The handlers capture the id rather
// than the pointer and look it up each time, so a signal that arrives after the peer was erased
// finds nothing and does no harm.
void Engine::take_supply(QTcpSocket *socket)
{
    auto peer = std::make_unique<Peer>();
    peer->id = next_id();
    peer->socket = socket;
    peer->address = socket->peerAddress();
    peer->port = socket->peerPort();
    Peer *p = peer.get();
    const int id = p->id;
    tcp_peers_[id] = std::move(peer);
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        ++s_->tcp_clients;
        ++s_->tcp_connections;
    }
    s_->log(QStringLiteral("tcp#%1 connected from %2:%3").arg(id).arg(p->address.toString()).arg(p->port));
    connect(socket, &QTcpSocket::readyRead, this, [this, id] {
        auto it = tcp_peers_.find(id);
        if (it != tcp_peers_.end())
            read_supply(it->second.get());
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, id, socket] {
        auto it = tcp_peers_.find(id);
        if (it == tcp_peers_.end() || it->second->gone)
            return;
        // A write can end the connection while its caller still holds the
        // peer, so the peer is only marked here and removed afterwards.
        it->second->gone = true;
        it->second->out.clear();
        it->second->out_bytes = 0;
        it->second->waiting.clear();
        QMetaObject::invokeMethod(
            this, [this, id] { tcp_peers_.erase(id); }, Qt::QueuedConnection);
        // Deleted later, not here: this handler runs inside a signal of that very socket.
        socket->deleteLater();
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            --s_->tcp_clients;
            // A session ends with the connection: the next one starts locked.
            if (s_->tcp_clients == 0)
                s_->model.lock_password();
        }
        s_->log(QStringLiteral("tcp#%1 disconnected").arg(id));
    });
}

// The peer stays valid through the loop even if a line ends the connection, since its removal is
// queued for the event loop.
void Engine::read_supply(Peer *peer)
{
    const QList<Line> lines = peer->reader.feed(peer->socket->readAll(), false);
    for (const Line &line : lines) {
        // A line may end the connection (drop-after): the rest is not read.
        if (peer->gone || peer->closing)
            return;
        accept_line(peer, line);
    }
}

// Without a baud rate a line is answered immediately, and replies that have to wait keep their
// order in the output queue. With one, lines queue up in waiting and are taken one at a time.
void Engine::accept_line(Peer *peer, const Line &line)
{
    if (s_->options.baud <= 0) {
        take_line(peer, line);
        return;
    }
    // A serial line takes the next command once the reply before has gone out.
    peer->waiting.push_back(line);
    peer->waiting_bytes += line.bytes.size();
    if (peer->waiting_bytes > MAX_PENDING_INPUT) {
        drop_peer(
            peer, QStringLiteral("more than %1 bytes of commands waiting for the serial line").arg(MAX_PENDING_INPUT));
        return;
    }
    serve_waiting(peer);
}

// Taking a line normally fills out, which stops the loop until pump has sent the reply. A line
// that produces no output, such as an empty one or any line under the silent fault, leaves out
// empty, and the loop goes straight on to the next. Without that, later commands would wait for a
// pump that never comes.
void Engine::serve_waiting(Peer *peer)
{
    while (!peer->gone && !peer->closing && peer->out.empty() && !peer->waiting.empty()) {
        // A copy, because pop_front destroys the element before the line is used.
        const Line line = peer->waiting.front();
        peer->waiting.pop_front();
        peer->waiting_bytes -= line.bytes.size();
        take_line(peer, line);
    }
}

// Throws away all queued input and output. A TCP peer is also aborted, and closing is set first so
// that callers further up stop handing it lines. A UDP peer has no connection to end: it stays in
// the table with empty queues and may go on sending.
void Engine::drop_peer(Peer *peer, const QString &why)
{
    if (peer->gone)
        return;
    const char *channel = peer->socket ? "tcp" : "udp";
    s_->notice(QStringLiteral("%1#%2 dropped: %3").arg(QLatin1String(channel)).arg(peer->id).arg(why));
    peer->out.clear();
    peer->out_bytes = 0;
    peer->waiting.clear();
    peer->waiting_bytes = 0;
    if (peer->socket) {
        peer->closing = true;
        peer->socket->abort();
    }
}

Engine::Peer *Engine::udp_peer(const QHostAddress &address, quint16 port)
{
    for (auto &entry : udp_peers_) {
        // isEqual treats an IPv4 address and its IPv4-mapped IPv6 form as the same, so such a
        // client is not entered twice.
        if (entry.second->port == port && entry.second->address.isEqual(address))
            return entry.second.get();
    }
    // Makes room by giving up the first entry, along with any replies still queued for it. Should
    // that client send again, it gets a new peer with a new id.
    if (static_cast<int>(udp_peers_.size()) >= MAX_UDP_PEERS)
        udp_peers_.erase(udp_peers_.begin());
    auto peer = std::make_unique<Peer>();
    peer->id = next_id();
    peer->address = address;
    peer->port = port;
    Peer *p = peer.get();
    udp_peers_[p->id] = std::move(peer);
    s_->log(QStringLiteral("udp#%1 is %2:%3").arg(p->id).arg(address.toString()).arg(port));
    return p;
}

void Engine::read_udp()
{
    while (udp_ && udp_->hasPendingDatagrams()) {
        // Received before the reboot check, so that datagrams sent during a reboot are consumed
        // and lost instead of being answered when it is over.
        const QNetworkDatagram datagram = udp_->receiveDatagram();
        if (!datagram.isValid())
            continue;
        bool rebooting = false;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            rebooting = s_->rebooting;
        }
        if (rebooting)
            continue;
        Peer *peer = udp_peer(datagram.senderAddress(), static_cast<quint16>(datagram.senderPort()));
        // Unsolicited lines and garbage go to this peer, the last one heard from.
        last_udp_id_ = peer->id;
        // Each datagram is read on its own.
        LineReader reader;
        const QList<Line> lines = reader.feed(datagram.data(), true);
        for (const Line &line : lines)
            accept_line(peer, line);
    }
}

// The refused line never reaches the model, and only its head is recorded. Of the faults only
// silent applies: the refusal goes out without delay or split, and the line does not count towards
// drop_after.
void Engine::take_overlong(Peer *peer, const QByteArray &head)
{
    const char *channel = peer->socket ? "tcp" : "udp";
    bool silent = false;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->record(channel, peer->id, head);
        silent = s_->faults.silent;
    }
    s_->notice(QStringLiteral("%1#%2 sent a line of more than %3 bytes: refused")
                   .arg(QLatin1String(channel))
                   .arg(peer->id)
                   .arg(MAX_LINE));
    if (silent)
        return;
    const QByteArray reply = overlong_reply(head);
    queue_reply(peer, reply + reply_line_end(QByteArray(), s_->options.cr_only), 0, 1, 0);
}

// Runs one command from raw bytes to queued reply. The model call and the reading of the faults
// share one locked section, so the reply matches one consistent state; logging, saving and sending
// follow after the unlock. The model handles the command even when the reply is then replaced or
// suppressed, so its effects remain.
void Engine::take_line(Peer *peer, const Line &taken)
{
    if (taken.overlong) {
        take_overlong(peer, taken.bytes);
        return;
    }
    const QByteArray &raw = taken.bytes;
    // White space around a typed command is forgiven, but a written value or
    // a password keeps its spaces: they are part of what the console sent.
    int start = 0;
    while (start < raw.size() && std::isspace(static_cast<unsigned char>(raw.at(start))))
        ++start;
    const QByteArray command = raw.mid(start);
    // " TEST " is taken as "TEST", while " PASSWORD:ab " becomes "PASSWORD:ab " with its trailing
    // space. Leading white space goes in both cases.
    const bool carries_value = command.startsWith("MWG:") || command.startsWith("PASSWORD:");
    const QByteArray line = carries_value ? command : command.trimmed();
    if (line.isEmpty())
        return;
    const char *channel = peer->socket ? "tcp" : "udp";
    QByteArray reply;
    bool silent = false;
    bool drop = false;
    bool save = false;
    int delay = 0;
    int pieces = 1;
    int gap = 0;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->record(channel, peer->id, raw);
        const QByteArray body = s_->model.handle(line, s_->now_s());
        save = s_->model.take_cells_changed() && !s_->options.memory_file.isEmpty();
        const int colon = line.indexOf(':');
        const QByteArray word = colon < 0 ? line : line.left(colon);
        const Faults &f = s_->faults;
        // A configured reply for the command word is sent exactly as given: neither the NUL fault
        // nor a line end is applied to it.
        auto exact = f.replies.constFind(word);
        if (exact != f.replies.constEnd()) {
            reply = exact.value();
        } else {
            reply = f.nul_in_reply ? insert_nul(body) : body;
            if (!f.no_cr)
                reply += reply_line_end(word, s_->options.cr_only);
        }
        silent = f.silent;
        // The extra delay applies to TEST alone and adds to the general one: 100 ms and 400 ms
        // make 500 ms for TEST and 100 ms for the others.
        delay = f.delay_ms + (word == "TEST" ? f.probe_delay_ms : 0);
        pieces = f.split_pieces;
        gap = f.split_gap_ms;
        // The count is shared by all TCP clients, and UDP lines leave it alone. With 3, the third
        // command is still answered and its connection then closed; the count rests at 0, which
        // turns the fault off.
        if (peer->socket && s_->faults.drop_after > 0 && --s_->faults.drop_after == 0)
            drop = true;
    }
    // The log never shows a password that came in.
    const QByteArray shown = line.startsWith("PASSWORD:") ? QByteArray("PASSWORD:(hidden)") : line;
    s_->log(QStringLiteral("%1#%2 < %3").arg(QLatin1String(channel)).arg(peer->id).arg(escape(shown)));
    // Stored before the acknowledgement goes out.
    if (save)
        s_->save_cells();
    if (!silent && !reply.isEmpty()) {
        s_->log(QStringLiteral("%1#%2 > %3").arg(QLatin1String(channel)).arg(peer->id).arg(escape(reply)));
        queue_reply(peer, reply, delay, pieces, gap);
    }
    if (drop) {
        s_->log(QStringLiteral("tcp#%1 dropped after the last command").arg(peer->id));
        // Closing waits for the queue, so a delayed or split reply still goes out whole, while
        // closing stops further lines at once. The pump call is needed for the case where nothing
        // is queued and no timer would run.
        peer->close_when_flushed = true;
        peer->closing = true;
        pump();
    }
}

// Turns a reply into pieces with due times and lets pump send them. With a baud rate the pieces
// follow the line speed and the pieces and gap_ms arguments have no effect; otherwise they follow
// the split settings. It can end in drop_peer, so callers must be ready for a peer that is gone or
// closing.
void Engine::queue_reply(Peer *peer, const QByteArray &bytes, int delay_ms, int pieces, int gap_ms)
{
    const qint64 now = s_->now_ms();
    const int baud = s_->options.baud;
    // Never more pieces than bytes, so no piece is empty.
    pieces = std::clamp(pieces, 1, std::max(1, static_cast<int>(bytes.size())));
    // The direct way is open only while nothing is queued; otherwise this reply would overtake the
    // earlier one.
    if (baud <= 0 && delay_ms <= 0 && pieces == 1 && peer->out.empty()) {
        write_now(peer, bytes);
        return;
    }
    // Replies keep their order: a reply never overtakes the one before it.
    qint64 due = std::max(now + std::max(0, delay_ms), peer->last_due_ms);
    const int size = static_cast<int>(bytes.size());
    if (baud > 0) {
        // Byte by byte at the line rate (start bit, 8 data bits, stop bit);
        // bytes that fall due in the same millisecond leave together.
        const qint64 first = due;
        // Ten bits per byte times 1000 ms. At 9600 baud a byte takes about 1.04 ms, so the first
        // bytes fall due after 2, 3 and 4 ms; at 115200 it takes about 0.087 ms, and the first 11
        // bytes leave together after 1 ms. Times are computed from the start of the reply, so
        // rounding does not add up.
        const double byte_ms = 10000.0 / baud;
        for (int k = 0; k < size; ++k) {
            const qint64 at = first + static_cast<qint64>(std::ceil((k + 1) * byte_ms));
            if (k > 0 && at == due)
                peer->out.back().bytes += bytes.at(k);
            else
                peer->out.push_back(Piece{at, bytes.mid(k, 1)});
            due = at;
        }
    } else {
        int start = 0;
        for (int k = 0; k < pieces; ++k) {
            // Computed from the total each time, so the pieces always add up to the whole: 10
            // bytes in 3 pieces end at 3, 6 and 10. The 64-bit product keeps a large reply from
            // overflowing.
            const int end = static_cast<int>(static_cast<qint64>(size) * (k + 1) / pieces);
            peer->out.push_back(Piece{due, bytes.mid(start, end - start)});
            start = end;
            if (k + 1 < pieces)
                due += std::max(0, gap_ms);
        }
    }
    peer->out_bytes += size;
    // The due time of the last piece; the next reply starts no earlier than this.
    peer->last_due_ms = due;
    // Counts both the pieces not yet due and what the socket has accepted but not sent, as a
    // client that does not read can pile up either.
    if (peer->out_bytes + (peer->socket ? peer->socket->bytesToWrite() : 0) > MAX_PENDING_OUTPUT) {
        drop_peer(peer, QStringLiteral("more than %1 bytes of replies waiting unread").arg(MAX_PENDING_OUTPUT));
        return;
    }
    pump();
}

// Sends bytes past the queue. Over UDP each call is one datagram, so a split reply arrives as
// several datagrams.
void Engine::write_now(Peer *peer, const QByteArray &bytes)
{
    if (peer->gone)
        return;
    if (peer->socket) {
        // Written at once: Qt drops what is still buffered when the client
        // half-closes its side (as nc does at the end of its input).
        peer->socket->write(bytes);
        peer->socket->flush();
        if (peer->socket->bytesToWrite() > MAX_PENDING_OUTPUT)
            drop_peer(peer, QStringLiteral("more than %1 bytes of replies waiting unread").arg(MAX_PENDING_OUTPUT));
    } else if (udp_) {
        udp_->writeDatagram(bytes, peer->address, peer->port);
    }
}

// Sends everything due, then sets the single timer for the earliest piece still waiting. Called
// after each queued reply and by that timer. Peers to close or to serve are collected by id and
// handled after the loops, because both steps can change the queues and call pump again.
void Engine::pump()
{
    const qint64 now = s_->now_ms();
    qint64 next = -1;
    QList<int> to_close;
    QList<int> to_serve;
    auto serve = [&](Peer *peer) {
        // gone is tested on each turn, because a write can end the connection and empty the queue.
        while (!peer->gone && !peer->out.empty() && peer->out.front().due_ms <= now) {
            const QByteArray bytes = peer->out.front().bytes;
            peer->out.pop_front();
            peer->out_bytes -= bytes.size();
            write_now(peer, bytes);
        }
        // The order of the cases matters: unsent pieces come first, then a pending close, and only
        // a peer with neither gets its next command.
        if (!peer->out.empty()) {
            const qint64 due = peer->out.front().due_ms;
            next = next < 0 ? due : std::min(next, due);
        } else if (peer->close_when_flushed && peer->socket && !peer->gone) {
            to_close << peer->id;
        } else if (!peer->waiting.empty()) {
            to_serve << peer->id;
        }
    };
    for (auto &entry : tcp_peers_)
        serve(entry.second.get());
    for (auto &entry : udp_peers_)
        serve(entry.second.get());
    for (int id : to_close) {
        auto it = tcp_peers_.find(id);
        if (it != tcp_peers_.end() && it->second->socket && !it->second->gone) {
            // Cleared so that a later pump does not ask for the close again. disconnectFromHost
            // still sends what the socket has buffered.
            it->second->close_when_flushed = false;
            it->second->socket->disconnectFromHost();
        }
    }
    // Starting a running timer replaces its deadline. This must come before the waiting commands
    // are served, or the older deadline would overwrite the one a nested pump has set.
    if (next >= 0)
        pump_timer_->start(static_cast<int>(std::max<qint64>(0, next - now)));
    // The serial line is free again: its next command is taken now (a reply
    // it queues runs the pump again, which sets the timer anew).
    for (int id : to_serve) {
        auto tcp = tcp_peers_.find(id);
        if (tcp != tcp_peers_.end()) {
            serve_waiting(tcp->second.get());
            continue;
        }
        auto udp = udp_peers_.find(id);
        if (udp != udp_peers_.end())
            serve_waiting(udp->second.get());
    }
}

// Unsolicited data goes to each live TCP client and to the UDP peer last heard from, if it is
// still in the table. The pointers are meant for immediate use, before the event loop can erase a
// peer.
QList<Engine::Peer *> Engine::push_targets()
{
    QList<Peer *> targets;
    for (auto &entry : tcp_peers_) {
        if (!entry.second->gone)
            targets << entry.second.get();
    }
    auto udp = udp_peers_.find(last_udp_id_);
    if (udp != udp_peers_.end())
        targets << udp->second.get();
    return targets;
}

// Written past the queue, so the line can land between the pieces of a split or delayed reply. The
// silent fault does not hold it back, and it is not entered in the wire record.
void Engine::send_unsolicited(const QByteArray &line)
{
    const QByteArray bytes = line + line_end();
    for (Peer *peer : push_targets()) {
        s_->log(QStringLiteral("%1#%2 > %3 (unsolicited)")
                    .arg(QLatin1String(peer->socket ? "tcp" : "udp"))
                    .arg(peer->id)
                    .arg(escape(bytes)));
        write_now(peer, bytes);
    }
}

void Engine::send_garbage(int bytes)
{
    if (bytes <= 0)
        return;
    QByteArray junk;
    junk.reserve(bytes);
    while (junk.size() < bytes) {
        const char c = static_cast<char>(rng_.bounded(256));
        // Without line ends the junk does not form a line of its own; a TCP client sees it stuck
        // to the front of whatever comes next. Rejected bytes are drawn again, so the length is
        // exactly the one asked for.
        if (c != '\r' && c != '\n')
            junk += c;
    }
    for (Peer *peer : push_targets()) {
        s_->log(QStringLiteral("%1#%2 > %3 garbage bytes")
                    .arg(QLatin1String(peer->socket ? "tcp" : "udp"))
                    .arg(peer->id)
                    .arg(bytes));
        write_now(peer, junk);
    }
}

// Ends the TCP connections and discards their queued pieces; bytes already handed to the socket
// are still sent before it closes. UDP, menu and command clients are left alone.
void Engine::drop_clients()
{
    QList<QTcpSocket *> sockets;
    for (auto &entry : tcp_peers_) {
        if (entry.second->gone)
            continue;
        entry.second->out.clear();
        sockets << entry.second->socket;
    }
    for (QTcpSocket *socket : sockets) {
        s_->log(QStringLiteral("dropping a TCP client"));
        socket->disconnectFromHost();
    }
}

void Engine::take_menu(QTcpSocket *socket)
{
    ModuleConfig config;
    bool silent = false;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        // Each menu session edits its own copy of the settings. Shared sees the result only when
        // the session finishes with a save, so leaving or losing the connection changes nothing.
        config = s_->module;
        silent = s_->faults.module_silent;
    }
    MenuClient &client = menu_clients_[socket];
    client.id = next_id();
    client.menu = std::make_unique<ModuleMenu>(config);
    s_->log(QStringLiteral("menu#%1 connected").arg(client.id));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_menu(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        auto it = menu_clients_.find(socket);
        if (it == menu_clients_.end())
            return;
        s_->log(QStringLiteral("menu#%1 disconnected").arg(it->second.id));
        QMetaObject::invokeMethod(
            this, [this, socket] { menu_clients_.erase(socket); }, Qt::QueuedConnection);
        socket->deleteLater();
    });
    if (!silent)
        socket->write(client.menu->banner());
}

// Feeds typed bytes to the session's menu and sends back what it prints. Under module_silent the
// input still takes effect and only the output is withheld. Bytes that arrive after the menu has
// finished are recorded but not processed.
void Engine::read_menu(QTcpSocket *socket)
{
    auto it = menu_clients_.find(socket);
    if (it == menu_clients_.end())
        return;
    MenuClient &client = it->second;
    const QByteArray chunk = socket->readAll();
    if (chunk.isEmpty())
        return;
    bool silent = false;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->record("menu", client.id, chunk);
        silent = s_->faults.module_silent;
    }
    s_->log(QStringLiteral("menu#%1 < %2").arg(client.id).arg(escape(chunk)));
    if (client.menu->finished())
        return;
    const QByteArray out = client.menu->feed(chunk);
    if (!silent && !out.isEmpty() && socket->state() == QAbstractSocket::ConnectedState) {
        if (!write_bounded(socket, out, QStringLiteral("menu#%1").arg(client.id)))
            return;
    }
    if (!client.menu->finished())
        return;
    if (client.menu->saved()) {
        const ModuleConfig after = client.menu->config();
        ModuleConfig before;
        {
            // The old and new settings are exchanged in one locked step; comparing and logging
            // them needs no lock, as both are copies.
            std::lock_guard<std::mutex> lock(s_->mutex);
            before = s_->module;
            s_->module = after;
        }
        const QStringList changes = describe_changes(before, after);
        if (changes.isEmpty())
            s_->log(QStringLiteral("module: settings stored, nothing changed"));
        for (const QString &change : changes)
            s_->log(QStringLiteral("module: would change %1").arg(change));
    } else {
        s_->log(QStringLiteral("module: left the menu without saving"));
    }
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
}

void Engine::take_command(QTcpSocket *socket)
{
    CommandClient &client = command_clients_[socket];
    client.id = next_id();
    s_->log(QStringLiteral("command#%1 connected").arg(client.id));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_command(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        auto it = command_clients_.find(socket);
        if (it == command_clients_.end())
            return;
        s_->log(QStringLiteral("command#%1 disconnected").arg(it->second.id));
        QMetaObject::invokeMethod(
            this, [this, socket] { command_clients_.erase(socket); }, Qt::QueuedConnection);
        socket->deleteLater();
    });
}

// Messages have a fixed size and no separator, so bytes are collected in client.in and cut off
// MODULE_MESSAGE_SIZE at a time. A partial message stays for the next call, and several that
// arrive together are handled in order.
void Engine::read_command(QTcpSocket *socket)
{
    auto it = command_clients_.find(socket);
    if (it == command_clients_.end())
        return;
    CommandClient &client = it->second;
    client.in += socket->readAll();
    while (client.in.size() >= MODULE_MESSAGE_SIZE) {
        const QByteArray message = client.in.left(MODULE_MESSAGE_SIZE);
        client.in.remove(0, MODULE_MESSAGE_SIZE);
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
            s_->record("command", client.id, message);
        }
        ModuleCommandSession::Action action = ModuleCommandSession::Action::None;
        const QByteArray reply = client.session.handle(message, &action);
        s_->log(QStringLiteral("command#%1 < %2").arg(client.id).arg(escape(message)));
        if (action == ModuleCommandSession::Action::Store)
            s_->log(QStringLiteral("module: configuration stored"));
        // The module goes down as it answers: whoever reads the answer and
        // reconnects at once finds it already unreachable.
        if (action == ModuleCommandSession::Action::Reboot)
            begin_reboot();
        if (socket->state() == QAbstractSocket::ConnectedState) {
            if (!write_bounded(socket, reply, QStringLiteral("command#%1").arg(client.id)))
                return;
        }
    }
}

// Writes for menu and command clients, which have no output queue of their own. Returns false once
// the client has been aborted, and the caller must then stop using the socket; its map entry lives
// on until the event loop runs.
bool Engine::write_bounded(QTcpSocket *socket, const QByteArray &bytes, const QString &name)
{
    socket->write(bytes);
    socket->flush();
    if (socket->bytesToWrite() <= MAX_PENDING_OUTPUT)
        return true;
    s_->notice(QStringLiteral("%1 dropped: more than %2 bytes waiting unread").arg(name).arg(MAX_PENDING_OUTPUT));
    socket->abort();
    return false;
}

// Closes the listeners and aborts the supply's TCP clients for reboot_ms; end_reboot then brings
// the ports back. Menu and command connections stay open, which lets read_command still send its
// answer. A request during a running reboot is ignored and does not prolong it.
void Engine::begin_reboot()
{
    const int ms = s_->options.reboot_ms;
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        if (s_->rebooting)
            return;
        s_->rebooting = true;
        ++s_->reboots;
        s_->model.lock_password();
    }
    s_->log(QStringLiteral("module: rebooting, unreachable for %1 ms").arg(ms));
    close_listeners();
    QList<QTcpSocket *> sockets;
    for (auto &entry : tcp_peers_) {
        if (!entry.second->gone)
            sockets << entry.second->socket;
    }
    // abort runs the disconnected handler inside the call, so the sockets are gathered beforehand
    // and the peer map is not being walked meanwhile.
    for (QTcpSocket *socket : sockets)
        socket->abort();
    reboot_timer_->start(ms);
}

void Engine::end_reboot()
{
    QString error;
    if (!listen_all(&error)) {
        s_->log(QStringLiteral("module: cannot listen again yet (%1), retrying").arg(error));
        reboot_timer_->start(RELISTEN_RETRY_MS);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(s_->mutex);
        // Cleared only after listening has succeeded; until then read_udp keeps discarding
        // datagrams.
        s_->rebooting = false;
    }
    s_->log(QStringLiteral("module: back after the reboot"));
}

// Advances the model between commands, so its state moves on even when nobody asks. It uses the
// same now_s clock as take_line, which keeps ticks and commands on one time line.
void Engine::tick()
{
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->model.advance_to(s_->now_s());
}

} // namespace sim
