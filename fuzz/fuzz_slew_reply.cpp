#include <QByteArray>
#include <QString>

#include "commands/reply.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The window takes the reply up to its first NUL byte as UTF-8.
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int nul = bytes.indexOf('\0');
    const QString reply = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));

    // A value only from a reply that begins with "#MRSR:" once trimmed, and
    // then exactly the number that field 1 holds.
    const ParsedNumber slew = parse_slew_reply(reply);
    const QString trimmed = trim_c_space(reply);
    const bool prefixed = trimmed.startsWith(QLatin1String("#MRSR:"), Qt::CaseSensitive);
    const ParsedNumber field = parse_number(reply_field(trimmed, 1));
    FUZZ_REQUIRE(slew.ok == (prefixed && field.ok));
    FUZZ_REQUIRE(slew.value == (slew.ok ? field.value : 0.0));

    // The same value with different white space around the reply.
    if (slew.ok) {
        const ParsedNumber padded = parse_slew_reply(QStringLiteral(" \t") + trimmed + QStringLiteral("\r\n"));
        FUZZ_REQUIRE(padded.ok && padded.value == slew.value);
    }
    return 0;
}
