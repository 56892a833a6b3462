#include <limits>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "fuzz_support.h"
#include "memory/param_file.h"

namespace {

// A row number as the reader takes it: a decimal integer, optionally signed,
// white space around it allowed; anything else is no row.
bool row_number(const QString &text, int *row)
{
    const QString t = text.trimmed();
    int at = 0;
    bool negative = false;
    if (at < t.size() && (t.at(at) == QLatin1Char('+') || t.at(at) == QLatin1Char('-')))
        negative = t.at(at++) == QLatin1Char('-');
    if (at == t.size())
        return false;
    qint64 value = 0;
    for (; at < t.size(); ++at) {
        const ushort u = t.at(at).unicode();
        if (u < '0' || u > '9')
            return false;
        value = qMin<qint64>(value * 10 + (u - '0'), qint64(1) << 40);
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    *row = static_cast<int>(value);
    return true;
}

// What a file's text puts into a table of `row_count` rows.
QMap<int, QString> expected_rows(const QString &text, int row_count)
{
    QMap<int, QString> rows;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QStringList parts = line.split(QLatin1Char(':'));
        int row = -1;
        if (!row_number(parts.at(0), &row) || row < 0 || row >= row_count)
            continue;
        rows.insert(row, parts.value(1));
    }
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    kf::Input input(data, size);
    const int row_count = input.byte() % 40;
    const int mode = input.byte();
    const QByteArray bytes = input.rest();

    // Reading any text: each row that a line names with a decimal number in
    // range, the later line winning, with the text up to the next colon.
    const QString text = kf::decode(mode, bytes);
    const QMap<int, QString> rows = param_file::parse(text, row_count);
    FUZZ_REQUIRE(rows == expected_rows(text, row_count));

    // The strict reader refuses exactly the lines that name no row in range
    // or have no colon; a text without such lines is read whole.
    const QList<param_file::RefusedLine> refused = param_file::refused_lines(text, row_count);
    QStringList text_lines = text.split(QLatin1Char('\n'));
    if (text_lines.last().isEmpty())
        text_lines.removeLast();
    int taken = 0;
    for (int i = 0, next = 0; i < text_lines.size(); ++i) {
        QString line = text_lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        int row = -1;
        const bool good = line.contains(QLatin1Char(':')) && row_number(line.section(QLatin1Char(':'), 0, 0), &row)
            && row >= 0 && row < row_count;
        const bool listed = next < refused.size() && refused.at(next).number == i + 1;
        FUZZ_REQUIRE(good != listed);
        if (listed) {
            FUZZ_REQUIRE(refused.at(next).text == line);
            ++next;
        } else {
            ++taken;
        }
    }
    if (refused.isEmpty())
        FUZZ_REQUIRE(rows.size() <= taken && (taken == 0 || !rows.isEmpty()));

    // A saved table loads back to the same table, through the bytes that the
    // window writes and reads (the local 8-bit encoding), as long as no value
    // holds what the format cannot carry: a colon or a line end.
    QStringList values = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (QString &value : values) {
        value.remove(QLatin1Char(':'));
        value.remove(QLatin1Char('\r'));
    }
    while (values.size() > 64)
        values.removeLast();
    const QString saved = param_file::format(values);
    const QStringList lines = saved.split(QLatin1Char('\n'));
    FUZZ_REQUIRE(lines.size() == values.size() + 1 && lines.last().isEmpty());
    for (int row = 0; row < values.size(); ++row)
        FUZZ_REQUIRE(lines.at(row) == QString::number(row) + QLatin1Char(':') + values.at(row));
    const QString reread = QString::fromLocal8Bit(saved.toLocal8Bit());
    const QMap<int, QString> loaded = param_file::parse(reread, values.size());
    FUZZ_REQUIRE(loaded.size() == values.size());
    for (int row = 0; row < values.size(); ++row)
        FUZZ_REQUIRE(loaded.value(row) == values.at(row));
    // A table of fewer rows takes only the rows it has.
    const QMap<int, QString> fewer = param_file::parse(reread, row_count);
    FUZZ_REQUIRE(fewer.size() == qMin(row_count, values.size()));
    return 0;
}
