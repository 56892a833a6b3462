#include "link/supply_exchanges.h"

#include <QAbstractSocket>

#include "link/exchange.h"
#include "link/supply_protocol.h"

namespace {
// The waits of a reply by time: it must begin within `begin_waits` waits, and
// all of it comes within the waits of a query.
ReplyWaits waits_by_time(int begin_waits, int wait_ms)
{
    ReplyWaits w;
    w.wait_ms = wait_ms;
    w.begin_within_ms = qint64(begin_waits) * wait_ms;
    w.total_ms = qint64(supply::QUERY_WAITS) * wait_ms;
    return w;
}
} // namespace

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
        = collect_client_reply(socket, waits_by_time(waits, how.wait_ms), supply::command_word(line), how.tail);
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
