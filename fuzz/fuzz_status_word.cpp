#include <limits>

#include <QString>

#include "commands/reply.h"
#include "commands/status_bits.h"
#include "fuzz_support.h"

namespace {

// The oracle reads the digits its own way, apart from the parser on purpose:
// a check that shared the parser's code would share its faults.
int hex_value(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The word that the text stands for: hexadecimal digits with an optional
// sign, C white space around them, within the signed 32-bit range; else 0.
qint32 expected_word(const QString &field)
{
    int begin = 0;
    int end = field.size();
    while (begin < end && kf::is_c_space(field.at(begin)))
        ++begin;
    while (end > begin && kf::is_c_space(field.at(end - 1)))
        --end;
    bool negative = false;
    if (begin < end && (field.at(begin) == QLatin1Char('-') || field.at(begin) == QLatin1Char('+')))
        negative = field.at(begin++) == QLatin1Char('-');
    if (begin == end)
        return 0;
    qint64 magnitude = 0;
    for (int i = begin; i < end; ++i) {
        const int digit = hex_value(field.at(i));
        if (digit < 0)
            return 0;
        magnitude = qMin<qint64>(magnitude * 16 + digit, qint64(1) << 40); // stays above the range once beyond it
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        return 0;
    return static_cast<qint32>(value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int mode = input.byte();
    const QString text = kf::decode(mode, input.rest());

    // The text as a whole, and as field 1 of a reply, as the window reads it.
    FUZZ_REQUIRE(parse_status_word(text) == expected_word(text));
    const QString reply = QStringLiteral("#MST:") + text;
    const qint32 status = parse_status_word(reply_field(reply, 1));
    FUZZ_REQUIRE(status == expected_word(reply_field(reply, 1)));

    // The fault shown is the highest-ranked one set; none without bits 0x02 to 0x80.
    const FaultRow *top = top_fault(status);
    const auto bits = static_cast<quint32>(status);
    if (!(bits & 0xFE)) {
        FUZZ_REQUIRE(top == nullptr);
        return 0;
    }
    FUZZ_REQUIRE(top != nullptr);
    FUZZ_REQUIRE(bits & top->bit);
    for (const FaultRow &row : FAULT_RANKING) {
        if (&row == top)
            break;
        FUZZ_REQUIRE(!(bits & row.bit));
    }
    FUZZ_REQUIRE((top->bit == STATUS_DC_BULK_WARNING) == ((bits & 0xFC) == 0));
    return 0;
}
