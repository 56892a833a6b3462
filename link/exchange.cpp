#include "link/exchange.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QIODevice>
#include <QTextCodec>
#include <QThread>

#include "commands/reply.h"

namespace {
// How a reply is waited for: at most 20 waits of wait_ms, stopping at a CR or
// at a wait without new data once the reply has begun. With a command word,
// replies at the front whose echo is another command's are thrown away (with
// the line ends after them), and this command's own then gets its full count
// of waits again: a reply that comes a byte per wait would not fit otherwise.
// The whole exchange still ends by the time that a silent supply costs,
// however much else comes.
struct Collect
{
    QByteArray word; // empty: every reply is taken as it comes
    // The reply must begin within one wait_ms from the start.
    bool within_one_wait = false;
    // Once begun, the reply is what one read gave.
    bool first_read_only = false;
};

QByteArray collect_reply(QIODevice *device, int wait_ms, const Collect &how)
{
    const bool check = !how.word.isEmpty();
    auto others = [&](const QByteArray &bytes) { return check && is_other_command_reply(bytes, how.word); };
    QElapsedTimer clock;
    clock.start();
    const qint64 budget_ms = qint64(READ_ANSWER_WAITS) * wait_ms;
    bool discarded = false;
    QByteArray result;
    for (int pass = 0; pass < READ_ANSWER_WAITS; ++pass) {
        const bool begun = !result.isEmpty() && !others(result);
        qint64 wait = wait_ms;
        if (how.within_one_wait && !begun)
            wait = wait_ms - clock.elapsed(); // what is left of the one wait
        else if (discarded)
            wait = qMin<qint64>(wait_ms, budget_ms - clock.elapsed());
        if (wait <= 0)
            break;
        if (device->waitForReadyRead(static_cast<int>(wait))) {
            result += device->readAll();
            if (check && drop_other_command_replies(&result, how.word)) {
                discarded = true;
                pass = -1;
            }
            // The LF of a reply thrown away may come in a piece of its own.
            while (discarded && (result.startsWith('\n') || result.startsWith('\r')))
                result.remove(0, 1);
            if (result.contains('\r'))
                break;
            if (how.first_read_only && !result.isEmpty() && !others(result))
                break;
        } else if (begun || how.within_one_wait) {
            break;
        } else if (!result.isEmpty()) {
            // Another command's reply that stopped short of its CR.
            result.clear();
            discarded = true;
            pass = -1;
        }
    }
    return others(result) ? QByteArray() : result;
}
} // namespace

QByteArray read_answer(QIODevice *device, int wait_ms)
{
    return collect_reply(device, wait_ms, Collect());
}

QByteArray read_answer(QIODevice *device, int wait_ms, const QByteArray &command)
{
    Collect how;
    how.word = supply::command_word(command);
    return collect_reply(device, wait_ms, how);
}

QByteArray read_single_wait(QIODevice *device, int wait_ms, const QByteArray &command, SingleWait take)
{
    Collect how;
    how.word = supply::command_word(command);
    how.within_one_wait = true;
    how.first_read_only = take == SingleWait::FirstRead;
    return collect_reply(device, wait_ms, how);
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

bool decode_utf8_exactly(const QByteArray &bytes, QString *text)
{
    QTextCodec *codec = QTextCodec::codecForMib(106); // UTF-8
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString decoded = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // Checked both ways: what is stored must be what goes back.
    if (state.invalidChars > 0 || state.remainingChars > 0 || decoded.toUtf8() != bytes)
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
            reply += before_nul(device->readAll());
            if (reply.contains('\r'))
                break;
        }
    }
    return QString::fromUtf8(reply);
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
