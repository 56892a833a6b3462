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

// Reads and throws away whatever is already waiting on the device. On a
// socket it also sends what is still in the write buffer (its wait does):
// a line is written after the drain, never before it.
void drain(QIODevice *device);

enum class TextCodec { Latin1, Utf8 };

// A reply as text: its bytes up to the first NUL, decoded as given.
QString reply_text(const QByteArray &bytes, TextCodec codec);

// The memory write's and the password's way: at most `waits` waits of
// wait_ms; each batch read counts up to its first NUL and is appended, until
// the reply holds a CR. The reply comes back as UTF-8 text.
QString collect_text_reply(QIODevice *device, int waits, int wait_ms);
