#include "link/exchange.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QIODevice>

#include "app/kestrane.h"
#include "commands/reply.h"

QByteArray read_answer(QIODevice *device, int wait_ms)
{
    return read_answer(device, wait_ms, QByteArray());
}

QByteArray read_answer(QIODevice *device, int wait_ms, const QByteArray &word)
{
    // Without a word (the plain form) every reply is taken as it comes.
    const bool check = !word.isEmpty();
    // Once another command's reply has been thrown away, this command's own
    // gets its full count of waits again: a reply that comes a byte per wait
    // would not fit otherwise. The whole exchange still ends by the time
    // that a silent supply costs, however much else comes.
    QElapsedTimer clock;
    clock.start();
    const qint64 budget_ms = qint64(READ_ANSWER_WAITS) * wait_ms;
    bool discarded = false;
    QByteArray result;
    for (int pass = 0; pass < READ_ANSWER_WAITS; ++pass) {
        int wait = wait_ms;
        if (discarded) {
            const qint64 left = budget_ms - clock.elapsed();
            if (left <= 0)
                break;
            wait = static_cast<int>(qMin<qint64>(wait_ms, left));
        }
        if (device->waitForReadyRead(wait)) {
            result += device->readAll();
            if (check && drop_other_command_replies(&result, word)) {
                discarded = true;
                pass = -1;
            }
            if (result.contains('\r'))
                break;
        } else if (!result.isEmpty()) {
            // Another command's reply that stopped short of its CR.
            if (check && is_other_command_reply(result, word)) {
                result.clear();
                discarded = true;
                pass = -1;
                continue;
            }
            break;
        }
    }
    return result;
}

QByteArray read_single_wait(QIODevice *device, int wait_ms, const QByteArray &word)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray result;
    int left = wait_ms;
    while (device->waitForReadyRead(left)) {
        result += device->readAll();
        drop_other_command_replies(&result, word);
        if (!result.isEmpty() && !is_other_command_reply(result, word))
            return result;
        left = wait_ms - static_cast<int>(clock.elapsed());
        if (left <= 0)
            break;
    }
    return is_other_command_reply(result, word) ? QByteArray() : result;
}

void drain(QIODevice *device)
{
    // Bytes still in the system's receive buffer count as waiting too; the
    // bound keeps a peer that never stops sending from holding the thread.
    device->readAll();
    for (int round = 0; round < 64 && device->waitForReadyRead(0); ++round)
        device->readAll();
}

QString reply_text(const QByteArray &bytes, TextCodec codec)
{
    const int nul = bytes.indexOf('\0');
    const QByteArray text = nul < 0 ? bytes : bytes.left(nul);
    return codec == TextCodec::Latin1 ? QString::fromLatin1(text) : QString::fromUtf8(text);
}

bool decode_utf8_exactly(const QByteArray &bytes, QString *text)
{
    QString decoded = QString::fromUtf8(bytes);
    if (decoded.toUtf8() != bytes)
        return false;
    *text = std::move(decoded);
    return true;
}

QString collect_text_reply(QIODevice *device, int waits, int wait_ms)
{
    // Decoded once at the end, so that a character split between two pieces
    // comes out whole.
    QByteArray reply;
    for (int attempt = 0; attempt < waits; ++attempt) {
        if (device->waitForReadyRead(wait_ms)) {
            const QByteArray batch = device->readAll();
            const int nul = batch.indexOf('\0');
            reply += nul < 0 ? batch : batch.left(nul);
            if (reply.contains('\r'))
                break;
        }
    }
    return QString::fromUtf8(reply);
}

void Kestrane::start_exchange(const QByteArray &command)
{
    drain(socket);
    socket->write(command);
    socket->flush();
}

QByteArray Kestrane::send_query(const QByteArray &command)
{
    start_exchange(command);
    return read_answer(socket, ans_wait_ms, command_word(command));
}
