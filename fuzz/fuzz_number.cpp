#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QByteArray>
#include <QString>

#include "commands/reply.h"
#include "fuzz_support.h"

namespace {

bool is_digit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Decimal floating-point text: sign, digits with an optional point (at least
// one digit on either side), optional exponent with at least one digit.
bool is_decimal(const QString &text)
{
    int at = 0;
    const int size = text.size();
    if (at < size && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-')))
        ++at;
    int digits = 0;
    while (at < size && is_digit(text.at(at)))
        ++at, ++digits;
    if (at < size && text.at(at) == QLatin1Char('.')) {
        ++at;
        while (at < size && is_digit(text.at(at)))
            ++at, ++digits;
    }
    if (digits == 0)
        return false;
    if (at < size && (text.at(at) == QLatin1Char('e') || text.at(at) == QLatin1Char('E'))) {
        ++at;
        if (at < size && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-')))
            ++at;
        int exponent = 0;
        while (at < size && is_digit(text.at(at)))
            ++at, ++exponent;
        if (exponent == 0)
            return false;
    }
    return at == size;
}

QString trim(const QString &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && kf::is_c_space(text.at(begin)))
        ++begin;
    while (end > begin && kf::is_c_space(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

bool is_fixed(const QString &text, int decimals)
{
    int at = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    int digits = 0;
    while (at < text.size() && is_digit(text.at(at)))
        ++at, ++digits;
    if (digits == 0)
        return false;
    if (decimals == 0)
        return at == text.size();
    if (at == text.size() || text.at(at) != QLatin1Char('.'))
        return false;
    return text.size() - at - 1 == decimals
        && std::all_of(text.cbegin() + at + 1, text.cend(), [](QChar c) { return is_digit(c); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int decimals = input.byte() % 13;
    const int mode = input.byte();
    const QString text = kf::decode(mode, input.rest());

    // Parsing agrees with the C library's strtod on the trimmed text, and
    // fails on anything that is not plain decimal text or lies beyond the
    // range of a double: too large, or so small that it would read as 0.
    const ParsedNumber parsed = parse_number(text);
    const QString trimmed = trim(text);
    bool expect_ok = is_decimal(trimmed);
    double expected = 0.0;
    if (expect_ok) {
        const QByteArray ascii = trimmed.toLatin1();
        errno = 0;
        expected = std::strtod(ascii.constData(), nullptr);
        const QString mantissa = trimmed.left(trimmed.indexOf(QLatin1Char('e'), 0, Qt::CaseInsensitive));
        const bool nonzero = std::any_of(
            mantissa.cbegin(), mantissa.cend(), [](QChar c) { return c.unicode() >= '1' && c.unicode() <= '9'; });
        expect_ok = std::isfinite(expected) && !(expected == 0.0 && nonzero);
    }
    FUZZ_REQUIRE(parsed.ok == expect_ok);
    FUZZ_REQUIRE(parsed.ok ? parsed.value == expected : parsed.value == 0.0);
    if (!parsed.ok)
        return 0;

    // Formatted with `decimals` decimals, the value reads back to itself
    // within half a unit of the last decimal.
    const double value = parsed.value;
    const QString formatted = format_fixed(value, decimals);
    FUZZ_REQUIRE(is_fixed(formatted, decimals));
    const bool all_zero = std::none_of(
        formatted.cbegin(), formatted.cend(), [](QChar c) { return c.unicode() >= '1' && c.unicode() <= '9'; });
    FUZZ_REQUIRE(!(all_zero && formatted.startsWith(QLatin1Char('-'))));
    FUZZ_REQUIRE(formatted.startsWith(QLatin1Char('-')) == (value < 0 && !all_zero));
    const ParsedNumber back = parse_number(formatted);
    FUZZ_REQUIRE(back.ok);
    const double unit = std::pow(10.0, -decimals);
    const double slack = 0.5 * unit * (1 + 1e-9) + 2 * std::abs(value) * std::numeric_limits<double>::epsilon();
    FUZZ_REQUIRE(std::abs(back.value - value) <= slack);

    // Rounding to tenths moves a value by at most half a tenth.
    const double tenths = round_tenths(value);
    FUZZ_REQUIRE(std::isfinite(tenths));
    FUZZ_REQUIRE(
        std::abs(tenths - value) <= 0.05 * (1 + 1e-9) + 4 * std::abs(value) * std::numeric_limits<double>::epsilon());
    return 0;
}
