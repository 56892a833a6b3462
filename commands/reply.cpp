#include "commands/reply.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include "link/supply_protocol.h"

namespace {
bool is_c_space(char16_t c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
        return true;
    default:
        return false;
    }
}

int hex_digit(QChar c)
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
} // namespace

QString reply_field(const QString &text, int n)
{
    if (n < 0)
        return {};
    int start = 0;
    for (int colon = 0; colon < n; ++colon) {
        const int at = text.indexOf(QLatin1Char(':'), start);
        if (at < 0)
            return {};
        start = at + 1;
    }
    const int end = text.indexOf(QLatin1Char(':'), start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}

namespace {
bool is_c_space(QChar c)
{
    return is_c_space(static_cast<char16_t>(c.unicode()));
}

bool is_c_space(char c)
{
    return is_c_space(static_cast<char16_t>(static_cast<unsigned char>(c)));
}

template <class Text> Text trimmed_of_c_space(const Text &text)
{
    int begin = 0;
    int end = text.size();
    while (begin < end && is_c_space(text.at(begin)))
        ++begin;
    while (end > begin && is_c_space(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}
} // namespace

QString trim_c_space(const QString &text)
{
    return trimmed_of_c_space(text);
}

ParsedNumber parse_number(const QString &text)
{
    static const QRegularExpression decimal(
        QStringLiteral("\\A[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    const QString trimmed = trim_c_space(text);
    if (!decimal.match(trimmed).hasMatch())
        return {};
    bool ok = false;
    const double value = trimmed.toDouble(&ok); // always the C locale
    if (!ok || !std::isfinite(value))
        return {};
    return {value, true};
}

QString format_fixed(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    // A small negative value would read "-0.000": zero has no sign on screen.
    if (text.startsWith(QLatin1Char('-')) && std::all_of(text.cbegin() + 1, text.cend(), [](QChar c) {
            return c == QLatin1Char('0') || c == QLatin1Char('.');
        }))
        text.remove(0, 1);
    return text;
}

double round_tenths(double value)
{
    // From 2^52 on a double has no fraction left, so a value that large in
    // tenths is its own rounding; scaling it could overflow to infinity.
    const double tenths = value * 10.0;
    if (std::abs(tenths) >= 4503599627370496.0)
        return value;
    return std::round(tenths) / 10.0;
}

namespace {
// The value field of an "MRI" reply up to its line end, cleaned up.
QString current_value_text(const QString &reply)
{
    QString value = reply_field(trim_c_space(reply), 1);
    const int cr = value.indexOf(QLatin1Char('\r'));
    if (cr >= 0)
        value.truncate(cr);
    const int lf = value.indexOf(QLatin1Char('\n'));
    if (lf >= 0)
        value.truncate(lf);
    return trim_c_space(value);
}

// The value field of an "MRV" reply up to its line end, trimmed, less one trailing 'V'.
QString voltage_value_text(const QString &reply)
{
    // The line end may come in a later read, or never (a supply that ends its
    // lines with CR alone), so the field is cut at it rather than counted.
    QString value = reply_field(reply, 1);
    for (const QLatin1Char end : {QLatin1Char('\r'), QLatin1Char('\n')}) {
        const int at = value.indexOf(end);
        if (at >= 0)
            value.truncate(at);
    }
    value = trim_c_space(value);
    if (value.endsWith(QLatin1Char('V')))
        value.chop(1);
    return value;
}
} // namespace

Readout current_readout(const QString &reply)
{
    const QString value = current_value_text(reply);
    const ParsedNumber number = parse_number(value);
    return {number.ok ? format_fixed(number.value, 3) : value, number};
}

Readout voltage_readout(const QString &reply)
{
    QString text = voltage_value_text(reply);
    const ParsedNumber number = parse_number(text);
    return {std::move(text), number};
}

Readout tenths_readout(const QString &reply)
{
    const ParsedNumber number = parse_number(reply_field(reply, 1));
    return {format_fixed(round_tenths(number.value), 1), number};
}

ParsedNumber current_reading(const QString &reply)
{
    return current_readout(reply).number;
}

ParsedNumber voltage_reading(const QString &reply)
{
    return voltage_readout(reply).number;
}

ParsedNumber tenths_reading(const QString &reply)
{
    return tenths_readout(reply).number;
}

QString current_display(const QString &reply)
{
    return current_readout(reply).text;
}

QString tenths_display(const QString &reply)
{
    return tenths_readout(reply).text;
}

QString voltage_display(const QString &reply)
{
    return voltage_readout(reply).text;
}

StatusWord status_word_reading(const QString &field)
{
    const QString text = trim_c_space(field);
    int at = 0;
    bool negative = false;
    if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-'))) {
        negative = text.at(at) == QLatin1Char('-');
        ++at;
    }
    if (at == text.size())
        return {};
    // One past the largest magnitude that fits: 0x80000000 for negatives.
    const qint64 limit = negative ? qint64(std::numeric_limits<qint32>::max()) + 1 : std::numeric_limits<qint32>::max();
    qint64 magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = hex_digit(text.at(at));
        if (digit < 0)
            return {};
        magnitude = magnitude * 16 + digit;
        if (magnitude > limit)
            return {};
    }
    return {static_cast<qint32>(negative ? -magnitude : magnitude), true};
}

qint32 parse_status_word(const QString &field)
{
    return status_word_reading(field).value;
}

ParsedNumber parse_slew_reply(const QString &reply)
{
    const QString text = trim_c_space(reply);
    if (!text.startsWith(QLatin1String(supply::SLEW_RATE_REPLY_PREFIX)))
        return {};
    return parse_number(reply_field(text, 1));
}

namespace {
// Where field 0 of a reply ends (its colon, CR or LF after any leading white
// space), or -1 while it is still incomplete.
int echo_end(const QByteArray &reply)
{
    int at = 0;
    while (at < reply.size() && is_c_space(reply.at(at)))
        ++at;
    for (; at < reply.size(); ++at) {
        const char c = reply.at(at);
        if (c == ':' || c == '\r' || c == '\n')
            return at;
    }
    return -1;
}
} // namespace

QByteArray reply_echo(const QByteArray &reply)
{
    const int end = echo_end(reply);
    return trimmed_of_c_space(end < 0 ? reply : reply.left(end));
}

bool is_known_echo(const QByteArray &echo)
{
    return echo.startsWith('#') && supply::is_command_word(echo.mid(1));
}

bool is_other_command_reply(const QByteArray &reply, const QByteArray &word)
{
    if (echo_end(reply) < 0)
        return false;
    const QByteArray echo = reply_echo(reply);
    return is_known_echo(echo) && echo.mid(1) != word;
}

bool drop_other_command_replies(QByteArray *collected, const QByteArray &word)
{
    bool dropped = false;
    while (is_other_command_reply(*collected, word)) {
        const int cr = collected->indexOf('\r');
        if (cr < 0)
            break;
        int end = cr + 1;
        if (end < collected->size() && collected->at(end) == '\n')
            ++end;
        collected->remove(0, end);
        dropped = true;
    }
    return dropped;
}
