#include "link/exchange.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QIODevice>
#include <QThread>

#include "commands/reply.h"

QByteArray read_answer(QIODevice *device, int wait_ms)
{
    QByteArray result;
    for (int pass = 0; pass < READ_ANSWER_WAITS; ++pass) {
        if (device->waitForReadyRead(wait_ms)) {
            result += device->readAll();
            if (result.contains('\r'))
                break;
        } else if (!result.isEmpty()) {
            break;
        }
    }
    return result;
}

void drain(QIODevice *device)
{
    // Bytes still in the system's receive buffer count as waiting too; the
    // bound keeps a peer that never stops sending from holding the thread.
    device->readAll();
    for (int round = 0; round < 64 && device->waitForReadyRead(0); ++round)
        device->readAll();
}

QByteArray before_nul(const QByteArray &batch)
{
    const int nul = batch.indexOf('\0');
    return nul < 0 ? batch : batch.left(nul);
}

QString reply_text(const QByteArray &bytes, TextCodec codec)
{
    const QByteArray text = before_nul(bytes);
    return codec == TextCodec::Latin1 ? QString::fromLatin1(text) : QString::fromUtf8(text);
}

QString collect_text_reply(QIODevice *device, int waits, int wait_ms)
{
    // Decoded once at the end, so that a character split between two pieces
    // comes out whole.
    QByteArray reply;
    for (int attempt = 0; attempt < waits; ++attempt) {
        if (device->waitForReadyRead(wait_ms)) {
            reply += before_nul(device->readAll());
            if (reply.contains('\r'))
                break;
        }
    }
    return QString::fromUtf8(reply);
}

namespace {
bool is_foreign(const QByteArray &line, const QByteArray &word)
{
    return is_other_commands_echo(reply_text(line, TextCodec::Latin1), word);
}

// Drops the complete lines at the front of `reply` that answer another
// command, with the line ends that follow them.
bool drop_foreign_lines(QByteArray &reply, const QByteArray &word)
{
    bool dropped = false;
    for (int cr = reply.indexOf('\r'); cr >= 0 && is_foreign(reply.left(cr), word); cr = reply.indexOf('\r')) {
        int end = cr + 1;
        while (end < reply.size() && (reply.at(end) == '\n' || reply.at(end) == '\r'))
            ++end;
        reply.remove(0, end);
        dropped = true;
    }
    return dropped;
}
} // namespace

QByteArray read_reply_to(QIODevice *device, int wait_ms, const QByteArray &command, ReplyWait way)
{
    const QByteArray word = supply::command_word(command);
    QByteArray result;
    bool after_drop = false;
    QElapsedTimer first_wait;
    first_wait.start();
    for (int pass = 0; pass < READ_ANSWER_WAITS; ++pass) {
        int wait = wait_ms;
        if (way == ReplyWait::Single && result.isEmpty()) {
            // Nothing of this command's reply yet: only what is left of the one wait.
            wait = wait_ms - static_cast<int>(first_wait.elapsed());
            if (wait <= 0)
                break;
        }
        if (device->waitForReadyRead(wait)) {
            result += device->readAll();
            if (drop_foreign_lines(result, word))
                after_drop = true;
            // The LF of a dropped line may come in a piece of its own.
            while (after_drop && (result.startsWith('\n') || result.startsWith('\r')))
                result.remove(0, 1);
            if (result.contains('\r'))
                break;
        } else if (!result.isEmpty() || way == ReplyWait::Single) {
            break;
        }
    }
    if (!result.contains('\r') && is_foreign(result, word))
        return QByteArray();
    return result;
}

bool probe_answered(QAbstractSocket *socket, int wait_ms)
{
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = wait_ms; left > 0; left = wait_ms - clock.elapsed()) {
        if (!socket->waitForReadyRead(static_cast<int>(left)))
            return false;
        if (socket->bytesAvailable() > 0)
            return true;
        socket->readAll();
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        QThread::msleep(1);
    }
    return false;
}
