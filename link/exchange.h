#pragma once

#include <QByteArray>
#include <QString>

#include "link/supply_protocol.h"

class QAbstractSocket;
class QIODevice;

// Most waits one reply may take.
constexpr int READ_ANSWER_WAITS = supply::QUERY_WAITS;

// Collects one reply from the device: at most 20 waits of wait_ms each,
// stopping at a CR, at a wait without new data once something came, or at the
// last wait. The bytes come back whole; empty means nothing arrived.
QByteArray read_answer(QIODevice *device, int wait_ms);

// Reads and throws away whatever is already waiting on the device. On a
// socket it also sends what is still in the write buffer (its wait does):
// a line is written after the drain, never before it.
void drain(QIODevice *device);

// The probe's wait: true once at least one byte has arrived within wait_ms.
// A wake-up without data is no answer (a connected UDP socket wakes up so when
// the peer's host reports the port unreachable); the read that follows lets
// the socket take in that error, and a socket left unconnected ends the wait.
// The answer itself stays for the next drain.
bool probe_answered(QAbstractSocket *socket, int wait_ms);

// A batch of reply bytes up to its first NUL (all of it without one).
QByteArray before_nul(const QByteArray &batch);

enum class TextCodec { Latin1, Utf8 };

// A reply as text: its bytes up to the first NUL, decoded as given.
QString reply_text(const QByteArray &bytes, TextCodec codec);

// The memory write's and the password's way: at most `waits` waits of
// wait_ms; each batch read counts up to its first NUL and is appended, until
// the reply holds a CR. The reply comes back as UTF-8 text.
QString collect_text_reply(QIODevice *device, int waits, int wait_ms);

// How the reply to one command is waited for.
enum class ReplyWait {
    // The query's way: up to 20 waits for the reply to begin and go on.
    Query,
    // The single-wait way: the reply must begin within one wait; once begun
    // it is read on to its CR as a query's reply is.
    Single,
};

// Collects the reply to `command` as read_answer() does, but a complete line
// that holds the echo of another command (a late reply to an earlier one) is
// dropped and the wait goes on within the same waits. An unfinished line with
// such an echo is not returned either.
QByteArray read_reply_to(QIODevice *device, int wait_ms, const QByteArray &command, ReplyWait way);
