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

// What a file's text puts into a table of `row_count` rows; `row_lines`
// counts the lines that name a row and hold a colon.
QMap<int, QString> expected_rows(const QString &text, int row_count, int *row_lines = nullptr)
{
    QMap<int, QString> rows;
    int named = 0;
    for (QString line : text.split(QLatin1Char('\n'))) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int first = line.indexOf(QLatin1Char(':'));
        int row = -1;
        if (!row_number(first < 0 ? line : line.left(first), &row) || row < 0 || row >= row_count)
            continue;
        QString value;
        if (first >= 0) {
            ++named;
            const int second = line.indexOf(QLatin1Char(':'), first + 1);
            value = second < 0 ? line.mid(first + 1) : line.mid(first + 1, second - first - 1);
        }
        rows.insert(row, value);
    }
    if (row_lines)
        *row_lines = named;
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
    int text_row_lines = 0;
    const QMap<int, QString> text_rows = expected_rows(text, row_count, &text_row_lines);
    FUZZ_REQUIRE(rows == text_rows);

    // A file's bytes: refused beyond the bound without being read, refused
    // without a row line, otherwise the rows of its text. (One input in
    // sixteen is doubled beyond the bound: a copy of a MiB or more costs more
    // than the rest of an input of a few hundred bytes.)
    QByteArray file = bytes;
    if ((mode & 0xf0) == 0xf0) {
        while (!file.isEmpty() && file.size() <= param_file::MAX_FILE_BYTES)
            file += file;
    }
    const param_file::Read read = param_file::decode(file, row_count);
    FUZZ_REQUIRE(read.size == file.size());
    if (file.size() > param_file::MAX_FILE_BYTES) {
        FUZZ_REQUIRE(read.failure == param_file::Read::TooLarge && read.rows.isEmpty());
    } else {
        // The reference reading, once only when the text above is the same.
        const QString file_text = QString::fromLocal8Bit(file);
        int row_lines = text_row_lines;
        const QMap<int, QString> in_file
            = file_text == text ? text_rows : expected_rows(file_text, row_count, &row_lines);
        FUZZ_REQUIRE((read.failure == param_file::Read::NoRows) == (row_lines == 0));
        FUZZ_REQUIRE(read.failure == param_file::Read::None || read.failure == param_file::Read::NoRows);
        FUZZ_REQUIRE(read.rows == (row_lines == 0 ? QMap<int, QString>() : in_file));
        FUZZ_REQUIRE(read.bytes == file);
    }

    // The strict reader refuses exactly the lines that name no row in range
    // or have no colon; a text without such lines is read whole. (Lines found
    // by hand, without a list of them: inputs go up to the 1 MiB bound.)
    const QList<param_file::RefusedLine> refused = param_file::refused_lines(text, row_count);
    int taken = 0;
    int next = 0;
    int number = 0;
    for (int start = 0; start < text.size();) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        QStringRef line = text.midRef(start, end - start);
        start = end + 1;
        ++number;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int colon = line.indexOf(QLatin1Char(':'));
        int row = -1;
        const bool good = colon >= 0 && row_number(line.left(colon).toString(), &row) && row >= 0 && row < row_count;
        const bool listed = next < refused.size() && refused.at(next).number == number;
        FUZZ_REQUIRE(good != listed);
        if (listed) {
            FUZZ_REQUIRE(refused.at(next).text == line);
            ++next;
        } else {
            ++taken;
        }
    }
    FUZZ_REQUIRE(next == refused.size());
    if (refused.isEmpty())
        FUZZ_REQUIRE(rows.size() <= taken && (taken == 0 || !rows.isEmpty()));

    // A saved table loads back to the same table, through the bytes that the
    // window writes and reads (the local 8-bit encoding), as long as no value
    // holds what the format cannot carry: a colon or a line end.
    // (At most 64 values: the part of the input up to its 64th line end.)
    int cut = -1;
    for (int n = 0; n < 64; ++n) {
        cut = bytes.indexOf('\n', cut + 1);
        if (cut < 0)
            break;
    }
    QStringList values = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut)).split(QLatin1Char('\n'));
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
