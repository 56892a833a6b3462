#include "sim_engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

namespace sim {

namespace {

// The record is for tests and for watching a session; a console left polling
// for days must not fill the memory with it.
constexpr int MAX_WIRE_ENTRIES = 200000;
constexpr int MAX_MENU_BYTES = 1 << 20;
// A "line" that never ends is cut at this length and answered like any other.
constexpr int MAX_LINE = 4096;
constexpr int MAX_UDP_PEERS = 32;
constexpr int PHYSICS_TICK_MS = 20;
constexpr int RELISTEN_RETRY_MS = 200;

// Drops the oldest tenth at once, rather than shifting the list on every append.
template <class T>
void trim_front(QList<T> &list, int max)
{
    if (list.size() > max + max / 10)
        list.erase(list.begin(), list.begin() + (list.size() - max));
}

// NUL at the end of field 1: before the second ':', or at the end of the text.
QByteArray insert_nul(const QByteArray &body)
{
    QByteArray out = body;
    const int first = out.indexOf(':');
    const int second = first < 0 ? -1 : out.indexOf(':', first + 1);
    out.insert(second < 0 ? out.size() : second, '\0');
    return out;
}

// Splits a chunk into lines. CR LF is the normal end; a CR or an LF alone
// ends a line as well, for clients typed by hand.
QList<QByteArray> split_lines(QByteArray *buffer, bool *skip_lf, bool flush)
{
    QList<QByteArray> lines;
    int start = 0;
    const QByteArray &in = *buffer;
    int i = 0;
    if (*skip_lf && !in.isEmpty()) {
        if (in.at(0) == '\n')
            start = i = 1;
        *skip_lf = false;
    }
    for (; i < in.size(); ++i) {
        const char c = in.at(i);
        if (c != '\r' && c != '\n')
            continue;
        lines << in.mid(start, i - start);
        if (c == '\r') {
            if (i + 1 < in.size()) {
                if (in.at(i + 1) == '\n')
                    ++i;
            } else {
                *skip_lf = true;
            }
        }
        start = i + 1;
    }
    QByteArray rest = in.mid(start);
    if (flush || rest.size() > MAX_LINE) {
        if (!rest.isEmpty())
            lines << rest;
        rest.clear();
    }
    *buffer = rest;
    return lines;
}

} // namespace

Shared::Shared(const Options &o) : options(o), model(o)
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

void Shared::record(const char *channel, int connection, const QByteArray &data)
{
    WireEntry e;
    e.ms = now_ms();
    e.channel = QLatin1String(channel);
    e.connection = connection;
    e.data = data;
    wire.append(e);
    trim_front(wire, MAX_WIRE_ENTRIES);
    if (e.channel == QLatin1String("tcp") || e.channel == QLatin1String("udp")) {
        lines.append(data);
        trim_front(lines, MAX_WIRE_ENTRIES);
    } else if (e.channel == QLatin1String("menu")) {
        menu += data;
        if (menu.size() > MAX_MENU_BYTES + MAX_MENU_BYTES / 10)
            menu.remove(0, menu.size() - MAX_MENU_BYTES);
    } else if (e.channel == QLatin1String("command")) {
        commands.append(data);
        trim_front(commands, MAX_WIRE_ENTRIES);
    }
}

bool Shared::save_cells(QString *error)
{
    if (options.memory_file.isEmpty()) {
        if (error)
            *error = QStringLiteral("no memory file was given");
        return false;
    }
    std::lock_guard<std::mutex> file_lock(file_mutex);
    QStringList cells;
    {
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

void Shared::log(const QString &text) const
{
    if (!verbose)
        return;
    const QByteArray out = QStringLiteral("%1 %2\n").arg(now_ms() / 1000.0, 10, 'f', 3).arg(text).toLocal8Bit();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stderr);
    std::fflush(stderr);
}

Engine::Engine(Shared *shared) : s_(shared), rng_(shared->options.seed ? shared->options.seed + 1 : QRandomGenerator::global()->generate()) {}

Engine::~Engine()
{
    close();
}

bool Engine::open(QString *error)
{
    pump_timer_ = new QTimer(this);
    pump_timer_->setSingleShot(true);
    pump_timer_->setTimerType(Qt::PreciseTimer);
    connect(pump_timer_, &QTimer::timeout, this, &Engine::pump);

    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(PHYSICS_TICK_MS);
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
        connect(supply_server_, &QTcpServer::newConnection, this, &Engine::accept_supply);
        if (!supply_server_->listen(o.address, port))
            return fail(QStringLiteral("supply TCP port %1").arg(port), supply_server_->errorString());
        port = supply_server_->serverPort();
    }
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
            connect(menu_server_, &QTcpServer::newConnection, this, &Engine::accept_menu);
            if (!menu_server_->listen(o.address, menu_port))
                return fail(QStringLiteral("module menu port %1").arg(menu_port), menu_server_->errorString());
            menu_port = menu_server_->serverPort();
        }
        if (!command_server_) {
            command_server_ = new QTcpServer(this);
            connect(command_server_, &QTcpServer::newConnection, this, &Engine::accept_command);
            if (!command_server_->listen(o.address, command_port))
                return fail(QStringLiteral("module command port %1").arg(command_port),
                            command_server_->errorString());
            command_port = command_server_->serverPort();
        }
    }
    {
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

void Engine::accept_supply()
{
    while (supply_server_ && supply_server_->hasPendingConnections()) {
        QTcpSocket *socket = supply_server_->nextPendingConnection();
        socket->setParent(this);
        // Replies and their pieces leave when written, as a device sends them.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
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
            QMetaObject::invokeMethod(this, [this, id] { tcp_peers_.erase(id); }, Qt::QueuedConnection);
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
}

void Engine::read_supply(Peer *peer)
{
    peer->in += peer->socket->readAll();
    const QList<QByteArray> lines = split_lines(&peer->in, &peer->skip_lf, false);
    for (const QByteArray &line : lines) {
        // A line may end the connection (drop-after): the rest is not read.
        if (peer->gone || peer->closing)
            return;
        take_line(peer, line);
    }
}

Engine::Peer *Engine::udp_peer(const QHostAddress &address, quint16 port)
{
    for (auto &entry : udp_peers_) {
        if (entry.second->port == port && entry.second->address.isEqual(address))
            return entry.second.get();
    }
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
        last_udp_id_ = peer->id;
        // A datagram ends its last line even without a line end.
        QByteArray data = datagram.data();
        bool skip_lf = false;
        const QList<QByteArray> lines = split_lines(&data, &skip_lf, true);
        for (const QByteArray &line : lines)
            take_line(peer, line);
    }
}

void Engine::take_line(Peer *peer, const QByteArray &raw)
{
    // White space around a typed command is forgiven, but a written value or
    // a password keeps its spaces: they are part of what the console sent.
    int start = 0;
    while (start < raw.size() && std::isspace(static_cast<unsigned char>(raw.at(start))))
        ++start;
    const QByteArray command = raw.mid(start);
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
        auto exact = f.replies.constFind(word);
        if (exact != f.replies.constEnd()) {
            reply = exact.value();
        } else {
            reply = f.nul_in_reply ? insert_nul(body) : body;
            if (!f.no_cr)
                reply += reply_line_end(word, s_->options.cr_only);
        }
        silent = f.silent;
        delay = f.delay_ms + (word == "TEST" ? f.probe_delay_ms : 0);
        pieces = f.split_pieces;
        gap = f.split_gap_ms;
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
        peer->close_when_flushed = true;
        peer->closing = true;
        pump();
    }
}

void Engine::queue_reply(Peer *peer, const QByteArray &bytes, int delay_ms, int pieces, int gap_ms)
{
    const qint64 now = s_->now_ms();
    pieces = std::clamp(pieces, 1, std::max(1, static_cast<int>(bytes.size())));
    if (delay_ms <= 0 && pieces == 1 && peer->out.empty()) {
        write_now(peer, bytes);
        return;
    }
    // Replies keep their order: a reply never overtakes the one before it.
    qint64 due = std::max(now + std::max(0, delay_ms), peer->last_due_ms);
    const int size = static_cast<int>(bytes.size());
    int start = 0;
    for (int k = 0; k < pieces; ++k) {
        const int end = static_cast<int>(static_cast<qint64>(size) * (k + 1) / pieces);
        peer->out.push_back(Piece{due, bytes.mid(start, end - start)});
        start = end;
        if (k + 1 < pieces)
            due += std::max(0, gap_ms);
    }
    peer->last_due_ms = due;
    pump();
}

void Engine::write_now(Peer *peer, const QByteArray &bytes)
{
    if (peer->gone)
        return;
    if (peer->socket) {
        // Written at once: Qt drops what is still buffered when the client
        // half-closes its side (as nc does at the end of its input).
        peer->socket->write(bytes);
        peer->socket->flush();
    } else if (udp_) {
        udp_->writeDatagram(bytes, peer->address, peer->port);
    }
}

void Engine::pump()
{
    const qint64 now = s_->now_ms();
    qint64 next = -1;
    QList<int> to_close;
    auto serve = [&](Peer *peer) {
        while (!peer->out.empty() && peer->out.front().due_ms <= now) {
            write_now(peer, peer->out.front().bytes);
            peer->out.pop_front();
        }
        if (!peer->out.empty()) {
            const qint64 due = peer->out.front().due_ms;
            next = next < 0 ? due : std::min(next, due);
        } else if (peer->close_when_flushed && peer->socket && !peer->gone) {
            to_close << peer->id;
        }
    };
    for (auto &entry : tcp_peers_)
        serve(entry.second.get());
    for (auto &entry : udp_peers_)
        serve(entry.second.get());
    for (int id : to_close) {
        auto it = tcp_peers_.find(id);
        if (it != tcp_peers_.end() && it->second->socket && !it->second->gone) {
            it->second->close_when_flushed = false;
            it->second->socket->disconnectFromHost();
        }
    }
    if (next >= 0)
        pump_timer_->start(static_cast<int>(std::max<qint64>(0, next - now)));
}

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

void Engine::accept_menu()
{
    while (menu_server_ && menu_server_->hasPendingConnections()) {
        QTcpSocket *socket = menu_server_->nextPendingConnection();
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        ModuleConfig config;
        bool silent = false;
        {
            std::lock_guard<std::mutex> lock(s_->mutex);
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
            QMetaObject::invokeMethod(this, [this, socket] { menu_clients_.erase(socket); }, Qt::QueuedConnection);
            socket->deleteLater();
        });
        if (!silent)
            socket->write(client.menu->banner());
    }
}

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
        socket->write(out);
        socket->flush();
    }
    if (!client.menu->finished())
        return;
    if (client.menu->saved()) {
        const ModuleConfig after = client.menu->config();
        ModuleConfig before;
        {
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

void Engine::accept_command()
{
    while (command_server_ && command_server_->hasPendingConnections()) {
        QTcpSocket *socket = command_server_->nextPendingConnection();
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        CommandClient &client = command_clients_[socket];
        client.id = next_id();
        s_->log(QStringLiteral("command#%1 connected").arg(client.id));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_command(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            auto it = command_clients_.find(socket);
            if (it == command_clients_.end())
                return;
            s_->log(QStringLiteral("command#%1 disconnected").arg(it->second.id));
            QMetaObject::invokeMethod(this, [this, socket] { command_clients_.erase(socket); }, Qt::QueuedConnection);
            socket->deleteLater();
        });
    }
}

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
            socket->write(reply);
            socket->flush();
        }
    }
}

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
        s_->rebooting = false;
    }
    s_->log(QStringLiteral("module: back after the reboot"));
}

void Engine::tick()
{
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->model.advance_to(s_->now_s());
}

} // namespace sim
