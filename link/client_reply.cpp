/*
 * Collects replies with blocking socket waits, all measured against one clock per call. Each read
 * first loses the rest of an earlier line through OpenLine, then stray LFs and, when a command
 * word is given, replies to other commands; what remains is complete once it holds a CR.
 * finish_line only waits for a line's end and discards the text.
 */
#include "link/client_reply.h"

#include <QAbstractSocket>
#include <QElapsedTimer>

#include "commands/reply.h"
#include "link/supply_protocol.h"

ReplyWaits reply_waits(int begin_waits, int wait_ms)
{
    ReplyWaits w;
    w.wait_ms = wait_ms;
    // The cast makes the product 64-bit, so large waits do not overflow an int. With 4 waits of 50
    // ms the reply must begin within 200 ms.
    w.begin_within_ms = qint64(begin_waits) * wait_ms;
    w.total_ms = qint64(supply::QUERY_WAITS) * wait_ms;
    return w;
}

void OpenLine::take_from(QByteArray *bytes)
{
    if (!open)
        return;
    const int cr = bytes->indexOf('\r');
    // Without a CR every byte still belongs to the old line, and open stays set for the next read.
    if (cr < 0) {
        bytes->clear();
        return;
    }
    // From "OK\r\n#X" this leaves "\n#X"; the collector's drop_line_ends then removes the LF.
    bytes->remove(0, cr + 1);
    open = false;
}

namespace {
// The LF after a line that ended with its CR in an earlier read. A CR stays:
// alone it is a reply (an empty cell value).
void drop_line_ends(QByteArray *bytes)
{
    int n = 0;
    while (n < bytes->size() && bytes->at(n) == '\n')
        ++n;
    bytes->remove(0, n);
}
} // namespace

ClientReply collect_client_reply(
    QAbstractSocket *socket, const ReplyWaits &waits, const QByteArray &word, OpenLine *tail)
{
    const bool check = !word.isEmpty();
    auto others = [&](const QByteArray &bytes) { return check && is_other_command_reply(bytes, word); };
    QElapsedTimer clock;
    clock.start();
    ClientReply reply;
    QByteArray &bytes = reply.bytes;
    for (;;) {
        // Another command's bytes do not count as a beginning, so the begin limit keeps applying
        // until the wanted reply starts.
        const bool begun = !bytes.isEmpty() && !others(bytes);
        const qint64 until = begun ? waits.total_ms : std::min(waits.begin_within_ms, waits.total_ms);
        // The last wait shrinks to the time left: with a limit of 1000 ms and 980 gone, a 50 ms
        // wait becomes 20.
        const qint64 wait = std::min<qint64>(waits.wait_ms, until - clock.elapsed());
        if (wait <= 0)
            break;
        if (socket->waitForReadyRead(static_cast<int>(wait))) {
            bytes += socket->readAll();
            if (tail)
                tail->take_from(&bytes);
            if (check) {
                // Each reply thrown away may leave an LF that comes on its own.
                for (bool dropped = true; dropped;) {
                    drop_line_ends(&bytes);
                    dropped = drop_other_command_replies(&bytes, word);
                }
            }
            drop_line_ends(&bytes);
            if (bytes.contains('\r'))
                break;
            continue;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            break;
        // A quiet wait ends a reply that has begun even without its CR; the caller gets the
        // partial bytes with complete false.
        if (begun)
            break;
        // Another command's reply that stopped short of its CR.
        bytes.clear();
    }
    reply.complete = bytes.contains('\r');
    reply.closed = !reply.complete && socket->state() != QAbstractSocket::ConnectedState;
    // The loop can also end while part of another command's reply is held, which the caller must
    // not take for its own.
    if (others(bytes))
        bytes.clear();
    return reply;
}

bool finish_line(QAbstractSocket *socket, qint64 limit_ms)
{
    QElapsedTimer clock;
    clock.start();
    // waitForReadyRead reports only new data, so bytes already buffered are taken before the first
    // wait; a CR among them would otherwise go unnoticed until more arrived.
    QByteArray line = socket->readAll();
    while (!line.contains('\r')) {
        const qint64 left = limit_ms - clock.elapsed();
        if (left <= 0 || socket->state() != QAbstractSocket::ConnectedState)
            return false;
        if (socket->waitForReadyRead(static_cast<int>(left)))
            line += socket->readAll();
    }
    return true;
}
