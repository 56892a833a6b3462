#include "link/supply_exchanges.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>

#include "link/exchange.h"
#include "link/supply_protocol.h"

void drain_before_line(QAbstractSocket *socket, const ReplyReading &how)
{
    if (how.by == ReplyReading::By::Pieces) {
        drain(socket);
        return;
    }
    QByteArray waiting = socket->readAll();
    for (int round = 0; round < 64 && socket->waitForReadyRead(0); ++round)
        waiting += socket->readAll();
    if (how.tail)
        how.tail->take_from(&waiting);
}

LineReply line_exchange(QAbstractSocket *socket, const QByteArray &line, int waits, const ReplyReading &how)
{
    drain_before_line(socket, how);
    socket->write(line);
    LineReply reply;
    if (how.by == ReplyReading::By::Pieces) {
        reply.text = collect_text_reply(socket, waits, how.wait_ms);
        reply.complete = reply.text.contains(QLatin1Char('\r'));
        return reply;
    }
    socket->flush();
    const ClientReply got
        = collect_client_reply(socket, reply_waits(waits, how.wait_ms), supply::command_word(line), how.tail);
    reply.bytes = got.bytes;
    reply.closed = got.closed;
    reply.text = QString::fromUtf8(before_nul(got.bytes));
    reply.complete = reply.text.contains(QLatin1Char('\r'));
    return reply;
}

LineReply password_exchange(QAbstractSocket *socket, const QString &password, const ReplyReading &how)
{
    return line_exchange(socket, supply::password_command(password), supply::PASSWORD_WAITS, how);
}

CellReply cell_read_exchange(
    QAbstractSocket *socket, int row, const ReplyReading &how, CellSend send, const std::function<void()> &on_data)
{
    // The line leaves right after a drain, so that nothing that came in during
    // the pauses (a late reply to the cell before, an unrequested line) is
    // taken for this cell's value.
    const QByteArray command = supply::read_cell_command(row);
    auto send_line = [&] {
        drain_before_line(socket, how);
        socket->write(command);
        socket->flush();
    };
    drain_before_line(socket, how);
    QThread::msleep(supply::CELL_READ_PAUSE_MS);
    if (send == CellSend::BetweenPauses)
        send_line();
    QThread::msleep(supply::CELL_READ_PAUSE_MS);
    if (send == CellSend::AfterBothPauses)
        send_line();

    CellReply reply;
    if (how.by == ReplyReading::By::Time) {
        // The value must begin within the read's waits; on a slow line the
        // rest of it is read by time, as a query's reply is.
        const ClientReply got
            = collect_client_reply(socket, reply_waits(supply::CELL_READ_WAITS, how.wait_ms), QByteArray(), how.tail);
        QThread::msleep(supply::CELL_READ_ATTEMPT_PAUSE_MS);
        reply.raw = got.bytes;
        reply.closed = got.closed;
        reply.bytes = before_nul(got.bytes);
        return reply;
    }
    // Bytes, decoded by the caller once complete: a piece may end inside a character.
    for (int attempt = 0; attempt < supply::CELL_READ_WAITS; ++attempt) {
        if (socket->waitForReadyRead(how.wait_ms)) {
            if (on_data)
                on_data();
            reply.bytes += before_nul(socket->readAll());
            if (reply.bytes.contains('\r')) {
                QThread::msleep(supply::CELL_READ_ATTEMPT_PAUSE_MS);
                break;
            }
        }
        QThread::msleep(supply::CELL_READ_ATTEMPT_PAUSE_MS);
    }
    return reply;
}

ConnectResult connect_sequence(
    QTcpSocket *tcp, QUdpSocket *udp, const QHostAddress &host, quint16 port, const ConnectWay &way)
{
    ConnectResult result;
    if (way.tcp) {
        if (way.before_connect)
            way.before_connect(tcp);
        tcp->connectToHost(host, port, QIODevice::ReadWrite);
        if (tcp->waitForConnected(supply::TCP_CONNECT_WAIT_MS)) {
            result.socket = tcp;
        } else {
            result.tcp_failed = true;
            result.tcp_error = tcp->error();
            result.tcp_error_text = tcp->errorString();
            if (way.abort_failed_tcp)
                tcp->abort();
            if (!way.udp)
                return result;
        }
    }
    if (!result.socket) {
        // Supplies without a TCP server are reached over UDP on the same port.
        if (way.before_connect)
            way.before_connect(udp);
        udp->connectToHost(host, port, QIODevice::ReadWrite);
        if (way.wait_for_udp && udp->state() != QAbstractSocket::ConnectedState
            && !udp->waitForConnected(supply::PROBE_WAIT_MS)) {
            result.udp_error_text = udp->errorString();
            udp->abort();
            return result;
        }
        result.socket = udp;
    }

    // The probe: any answer at all tells that a supply is listening.
    drain_before_line(result.socket, way.reading);
    result.socket->write(supply::PROBE);
    result.socket->flush();
    result.answered = probe_answered(result.socket, supply::PROBE_WAIT_MS);
    if (result.answered && way.reading.by == ReplyReading::By::Time && way.reading.tail) {
        // On a slow line the rest of the answer would still be coming during
        // the next command's wait; a line slower still leaves its rest to the tail.
        way.reading.tail->open = !finish_line(result.socket, PROBE_LINE_MS);
    }
    return result;
}
