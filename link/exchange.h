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

// The same for the reply to `command` (the line sent, or its command word):
// a reply that comes first and whose echo is that of another command ("#MRI"
// while waiting for "MRV") is thrown away with the line ends that follow it,
// and the waits go on for this command's own: 20 more waits after the last
// reply thrown away, all of it within 20 x wait_ms from the start. A reply of
// another command that stops short of its CR is thrown away too, never returned.
QByteArray read_answer(QIODevice *device, int wait_ms, const QByteArray &command);

// How much of its reply a single-wait exchange takes once the reply has begun.
enum class SingleWait {
    // One read of everything available, as it comes: the window shows an
    // acknowledgement so, and parses the slew rate so.
    FirstRead,
    // On to its CR as a query's reply is: the supply client judges the whole
    // line (a refusal in it, the slew rate's value).
    WholeLine,
};

// The single-wait exchanges' way for the reply to `command`: the reply must
// begin within one wait of wait_ms. Replies of other commands are thrown away
// as read_answer() does, and the rest of the same wait_ms is waited for.
// Empty when nothing but other commands' replies came in time.
QByteArray read_single_wait(
    QIODevice *device, int wait_ms, const QByteArray &command, SingleWait take = SingleWait::FirstRead);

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

// The bytes as UTF-8 text, only when they are valid UTF-8 through to the end
// and so encode back to exactly themselves: false, and `text` untouched, for
// bytes that would decode with replacement characters (a cell value sent back
// altered). A byte-order mark is part of the text, not a header to drop.
bool decode_utf8_exactly(const QByteArray &bytes, QString *text);

// The memory write's and the password's way: at most `waits` waits of
// wait_ms; each batch read counts up to its first NUL and is appended, until
// the reply holds a CR. The reply comes back as UTF-8 text.
QString collect_text_reply(QIODevice *device, int waits, int wait_ms);
