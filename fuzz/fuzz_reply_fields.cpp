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

    // The voltage is field 1 less its last three characters.
    const QString field1 = reply_field(text, 1);
    const QString voltage = voltage_display(text);
    FUZZ_REQUIRE(voltage.isEmpty() || field1.startsWith(voltage));
    FUZZ_REQUIRE(voltage.size() == qMax(0, field1.size() - 3));

    // The voltage text is a piece of field 1 before its line end, without a
    // line end and without white space in front.
    const QString value = voltage_value_text(text);
    FUZZ_REQUIRE(field1.contains(value));
    FUZZ_REQUIRE(!value.contains(QLatin1Char('\r')) && !value.contains(QLatin1Char('\n')));
    FUZZ_REQUIRE(value.isEmpty() || !kf::is_c_space(value.front()));
    const int line_end = field1.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    FUZZ_REQUIRE(line_end < 0 || field1.indexOf(value) + value.size() <= line_end);

    // A reply is another command's only when its first field is '#' and a
    // command word, and never the echo of the command asked for.
    const QString first = trim_c_space(reply_field(text, 0));
    for (const QByteArray word : {QByteArray("MRI"), QByteArray("MST"), QByteArray("MWG")}) {
        const bool other = is_other_commands_echo(text, word);
        FUZZ_REQUIRE(!other || (first.startsWith(QLatin1Char('#')) && first.mid(1) != QLatin1String(word)));
        FUZZ_REQUIRE(!other || first.size() <= 9);
        if (first == QLatin1Char('#') + QLatin1String(word))
            FUZZ_REQUIRE(!other);
    }
    return 0;
}
