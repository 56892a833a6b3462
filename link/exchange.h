#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Most waits one reply may take.
constexpr int READ_ANSWER_WAITS = 20;

// Collects one reply from the device: at most 20 waits of wait_ms each,
// stopping at a CR, at a wait without new data once something came, or at the
// last wait. The bytes come back whole; empty means nothing arrived.
QByteArray read_answer(QIODevice *device, int wait_ms);

// The same for the reply to the command `word`: a reply that comes first and
// whose echo is that of another command ("#MRI" while waiting for "MRV") is
// thrown away, and the waits go on for this command's own: 20 more waits
// after the last reply thrown away, all of it within 20 x wait_ms from the start.
QByteArray read_answer(QIODevice *device, int wait_ms, const QByteArray &word);

// The single-wait exchanges' way for the reply to `word`: one wait of wait_ms
// and one read of everything available, except that replies of other commands
// are thrown away and the rest of the same wait_ms is waited for. Empty when
// nothing but other commands' replies came in time.
QByteArray read_single_wait(QIODevice *device, int wait_ms, const QByteArray &word);

// Reads and throws away whatever is already waiting on the device.
void drain(QIODevice *device);

enum class TextCodec { Latin1, Utf8 };

// A reply as text: its bytes up to the first NUL, decoded as given.
QString reply_text(const QByteArray &bytes, TextCodec codec);

// The bytes as UTF-8 text, only when they are that exactly: false for bytes
// that would decode with replacement characters and so not encode back to
// themselves (a cell value sent back altered).
bool decode_utf8_exactly(const QByteArray &bytes, QString *text);

// The memory write's and the password's way: at most `waits` waits of
// wait_ms; each batch read counts up to its first NUL and is appended, until
// the reply holds a CR. The reply comes back as UTF-8 text.
QString collect_text_reply(QIODevice *device, int waits, int wait_ms);
