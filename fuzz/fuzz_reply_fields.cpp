#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include "commands/reply.h"
#include "fuzz_support.h"

namespace {

bool is_fixed(const QString &text, int decimals)
{
    static const QRegularExpression one(QStringLiteral("\\A-?[0-9]+\\.[0-9]\\z"));
    static const QRegularExpression three(QStringLiteral("\\A-?[0-9]+\\.[0-9]{3}\\z"));
    return (decimals == 1 ? one : three).match(text).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int mode = input.byte();
    const QString text = kf::decode(mode, input.rest());

    // The fields split the text at every colon and nowhere else.
    const int colons = text.count(QLatin1Char(':'));
    QStringList fields;
    for (int n = 0; n <= colons; ++n) {
        const QString field = reply_field(text, n);
        FUZZ_REQUIRE(!field.contains(QLatin1Char(':')));
        fields.append(field);
    }
    FUZZ_REQUIRE(fields.join(QLatin1Char(':')) == text);
    FUZZ_REQUIRE(reply_field(text, colons + 1).isEmpty());
    FUZZ_REQUIRE(reply_field(text, colons + 7).isEmpty());
    FUZZ_REQUIRE(reply_field(text, -1).isEmpty());

    // Trimming takes C white space from both ends and nothing else.
    const QString trimmed = trim_c_space(text);
    FUZZ_REQUIRE(trimmed.isEmpty() || (!kf::is_c_space(trimmed.front()) && !kf::is_c_space(trimmed.back())));
    const int lead = text.indexOf(trimmed);
    FUZZ_REQUIRE(lead >= 0);
    for (int i = 0; i < text.size(); ++i)
        FUZZ_REQUIRE((i >= lead && i < lead + trimmed.size()) || kf::is_c_space(text.at(i)));

    // The current display is a number with three decimals, or the cleaned-up
    // value field, which is then no number and has no line end in it.
    const QString current = current_display(text);
    if (parse_number(current).ok) {
        FUZZ_REQUIRE(is_fixed(current, 3));
    } else {
        FUZZ_REQUIRE(current.isEmpty() || text.contains(current));
        FUZZ_REQUIRE(!current.contains(QLatin1Char('\r')) && !current.contains(QLatin1Char('\n')));
        FUZZ_REQUIRE(!current.contains(QLatin1Char(':')));
        FUZZ_REQUIRE(current == trim_c_space(current));
    }

    // Temperatures and the DC link always show a number with one decimal.
    const QString tenths = tenths_display(text);
    FUZZ_REQUIRE(is_fixed(tenths, 1));
    FUZZ_REQUIRE(tenths != QLatin1String("-0.0"));

    // The voltage is field 1 up to its line end, trimmed, less one unit 'V'.
    const QString field1 = reply_field(text, 1);
    const QString voltage = voltage_display(text);
    FUZZ_REQUIRE(!voltage.contains(QLatin1Char('\r')) && !voltage.contains(QLatin1Char('\n')));
    FUZZ_REQUIRE(!voltage.contains(QLatin1Char(':')));
    // (Cut by hand: a regular expression does not match text that is not valid UTF-16.)
    int line_end = 0;
    while (line_end < field1.size() && field1.at(line_end) != QLatin1Char('\r')
        && field1.at(line_end) != QLatin1Char('\n'))
        ++line_end;
    const QString shown = trim_c_space(field1.left(line_end));
    FUZZ_REQUIRE(shown == voltage || shown == voltage + QLatin1Char('V'));
    FUZZ_REQUIRE(shown.endsWith(QLatin1Char('V')) == (shown != voltage));

    // A reply is another command's only when its first field is complete and
    // is '#' and a command word, and never the echo of the command asked for.
    // Throwing such replies away leaves a tail of the bytes, and never one
    // that begins with another command's complete reply.
    const QByteArray bytes = text.toUtf8();
    const int field_end = [&bytes] {
        int at = 0;
        while (at < bytes.size() && kf::is_c_space(QLatin1Char(bytes.at(at))))
            ++at;
        while (at < bytes.size() && bytes.at(at) != ':' && bytes.at(at) != '\r' && bytes.at(at) != '\n')
            ++at;
        return at;
    }();
    const QString first = trim_c_space(QString::fromUtf8(bytes.left(field_end)));
    for (const QByteArray &word : {QByteArray("MRI"), QByteArray("MST"), QByteArray("MWG")}) {
        const bool other = is_other_command_reply(bytes, word);
        FUZZ_REQUIRE(!other || field_end < bytes.size());
        FUZZ_REQUIRE(!other || (first.startsWith(QLatin1Char('#')) && first.mid(1) != QLatin1String(word)));
        FUZZ_REQUIRE(!other || first.size() <= 9);
        if (first == QLatin1Char('#') + QLatin1String(word))
            FUZZ_REQUIRE(!other);
        QByteArray left = bytes;
        const bool dropped = drop_other_command_replies(&left, word);
        FUZZ_REQUIRE(bytes.endsWith(left));
        FUZZ_REQUIRE(dropped == (left.size() < bytes.size()));
        FUZZ_REQUIRE(!other || dropped == bytes.contains('\r'));
        FUZZ_REQUIRE(!dropped || !is_other_command_reply(left, word) || !left.contains('\r'));
    }
    return 0;
}
