#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

// A property that does not hold aborts, so that libFuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                                                        \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            kf::violated(#condition, __FILE__, __LINE__);                                                              \
    } while (0)

namespace kf {

[[noreturn]] inline void violated(const char *property, const char *file, int line)
{
    std::fprintf(stderr, "property violated at %s:%d: %s\n", file, line, property);
    std::abort();
}

// Hands out the fuzzer's bytes: small numbers from the front, the rest as data.
class Input
{
public:
    Input(const uint8_t *data, size_t size)
        : bytes_(reinterpret_cast<const char *>(data), static_cast<int>(size))
    {
    }

    int byte()
    {
        if (at_ >= bytes_.size())
            return 0;
        return static_cast<unsigned char>(bytes_.at(at_++));
    }
    // The next `count` bytes (fewer at the end).
    QByteArray take(int count)
    {
        QByteArray part = bytes_.mid(at_, count);
        at_ += part.size();
        return part;
    }
    QByteArray rest()
    {
        QByteArray part = bytes_.mid(at_);
        at_ = bytes_.size();
        return part;
    }

private:
    QByteArray bytes_;
    int at_ = 0;
};

// Reply bytes as the window turns them into text: up to the first NUL, Latin-1.
inline QString reply_text(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromLatin1(nul < 0 ? bytes : bytes.left(nul));
}

// Text from bytes in one of three ways, chosen by `mode`: the window's way
// for replies, UTF-8, or raw UTF-16 code units (any QChar, lone surrogates too).
inline QString decode(int mode, const QByteArray &bytes)
{
    switch (mode % 3) {
    case 0:
        return reply_text(bytes);
    case 1:
        return QString::fromUtf8(bytes);
    default: {
        QString text(bytes.size() / 2, QChar());
        for (int i = 0; i < text.size(); ++i)
            text[i] = QChar(static_cast<ushort>(
                static_cast<uchar>(bytes.at(2 * i)) | static_cast<uchar>(bytes.at(2 * i + 1)) << 8));
        return text;
    }
    }
}

// The C locale's white space, which the reply rules trim.
inline bool is_c_space(QChar c)
{
    const ushort u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\v' || u == '\f' || u == '\r';
}

} // namespace kf
