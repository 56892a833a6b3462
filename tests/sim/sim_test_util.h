#pragma once

#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QStringList>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include "../support/quiet_sim.h"
#include "sim_host.h"

// Helpers for talking to the simulator from a test, with blocking socket
// calls on the test's own thread (the simulator runs on another one).
namespace simtest {

// Long enough never to be reached on a loaded machine.
constexpr int TIMEOUT_MS = 10000;

// A quiet supply with its network module, whose reboot is short.
inline sim::Options options_at(const char *address)
{
    sim::Options o = kt::quiet_supply(QLatin1String(address), true);
    o.reboot_ms = 600;
    return o;
}

// A started host; the test fails if it cannot start.
inline std::unique_ptr<sim::Host> start_host(const sim::Options &o)
{
    return kt::start_quiet(o);
}

// The supply lines a simulator received, as text, without the connect probe.
inline QStringList commands_seen(const sim::Host &host)
{
    QStringList seen;
    for (const QByteArray &line : host.lines())
        if (line != "TEST")
            seen << QString::fromUtf8(line);
    return seen;
}

inline std::unique_ptr<QTcpSocket> connect_tcp(const QHostAddress &address, quint16 port)
{
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(address, port);
    if (!s->waitForConnected(TIMEOUT_MS))
        return nullptr;
    return s;
}

// Reads until `end` has arrived (the result includes it), or the time-out.
inline QByteArray read_until(QIODevice &device, const QByteArray &end, int timeout_ms = TIMEOUT_MS)
{
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (!data.contains(end)) {
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0)
            break;
        if (device.bytesAvailable() == 0 && !device.waitForReadyRead(static_cast<int>(left)))
            break;
        data += device.readAll();
    }
    return data;
}

// Reads exactly `count` bytes, or what came before the time-out.
inline QByteArray read_count(QIODevice &device, int count, int timeout_ms = TIMEOUT_MS)
{
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    while (data.size() < count) {
        const qint64 left = timeout_ms - clock.elapsed();
        if (left <= 0)
            break;
        if (device.bytesAvailable() == 0 && !device.waitForReadyRead(static_cast<int>(left)))
            break;
        data += device.read(count - data.size());
    }
    return data;
}

// How the reply to `command` ends when replies end with `mode_end`: a
// memory read always ends with CR alone.
inline QByteArray end_for(const QByteArray &command, const QByteArray &mode_end = "\r\n")
{
    return command.startsWith("MRG") ? QByteArray("\r") : mode_end;
}

// Sends one command line ended by CR LF and returns the reply up to and
// including `end` (by default the end that the command's reply has).
inline QByteArray exchange(QTcpSocket &s, const QByteArray &line, const QByteArray &end = QByteArray())
{
    s.write(line + "\r\n");
    s.flush();
    return read_until(s, end.isEmpty() ? end_for(line) : end);
}

// One UDP client in connected mode, as the console uses it.
struct UdpClient
{
    QUdpSocket socket;

    bool connect_to(const QHostAddress &address, quint16 port)
    {
        socket.connectToHost(address, port);
        return socket.waitForConnected(TIMEOUT_MS);
    }

    QByteArray exchange(const QByteArray &line, const QByteArray &end = QByteArray())
    {
        socket.write(line + "\r\n");
        return read_until(socket, end.isEmpty() ? end_for(line) : end);
    }
};

// Either transport behind one call, for tests that run over both.
struct Client
{
    std::unique_ptr<QTcpSocket> tcp;
    std::unique_ptr<UdpClient> udp;

    bool open(bool use_udp, const QHostAddress &address, quint16 port)
    {
        if (use_udp) {
            udp = std::make_unique<UdpClient>();
            return udp->connect_to(address, port);
        }
        tcp = connect_tcp(address, port);
        return tcp != nullptr;
    }

    QIODevice &device() { return tcp ? static_cast<QIODevice &>(*tcp) : static_cast<QIODevice &>(udp->socket); }

    void send(const QByteArray &bytes)
    {
        device().write(bytes);
        if (tcp)
            tcp->flush();
    }

    QByteArray exchange(const QByteArray &line, const QByteArray &end = QByteArray())
    {
        send(line + "\r\n");
        return read_until(device(), end.isEmpty() ? end_for(line) : end);
    }
};

// One simulator started for a test and one TCP connection to its supply, for
// the tests that talk to one supply at a time (their fixture derives from it).
struct TcpSession
{
    std::unique_ptr<sim::Host> host_;
    std::unique_ptr<QTcpSocket> tcp_;

    // Ends the simulator before, starts one with `o` and connects to it.
    bool open(const sim::Options &o)
    {
        close();
        host_ = start_host(o);
        if (!host_)
            return false;
        tcp_ = connect_tcp(o.address, o.port);
        return tcp_ != nullptr;
    }
    void close()
    {
        tcp_.reset();
        host_.reset();
    }
    QByteArray ask(const QByteArray &command) { return exchange(*tcp_, command); }
};

// The value field of a reply: text after the first ':' up to the line end.
inline QByteArray field1(const QByteArray &reply)
{
    QByteArray r = reply;
    while (r.endsWith('\n') || r.endsWith('\r'))
        r.chop(1);
    const QList<QByteArray> fields = r.split(':');
    return fields.value(1);
}

inline double value_of(const QByteArray &reply, bool *ok = nullptr)
{
    return field1(reply).toDouble(ok);
}

} // namespace simtest
