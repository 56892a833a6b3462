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

// Reads and throws away whatever is already waiting on the device.
void drain(QIODevice *device);

enum class TextCodec { Latin1, Utf8 };

// A reply as text: its bytes up to the first NUL, decoded as given.
QString reply_text(const QByteArray &bytes, TextCodec codec);
