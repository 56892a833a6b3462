/*
 * Writes, reads and compares the table's values as text lines of the form "row:value". A read goes
 * from read_file(), which looks at the file itself, to decode(), which limits the size and demands
 * at least one real row, and on to parse(), which takes the text line by line. Failures come back
 * in the Read value. refused_lines() walks the same text to tell which lines do not count as rows.
 */
#include "memory/param_file.h"

#include <QFile>
#include <QFileInfo>
#include <QStringRef>

namespace param_file {

QString format(const QStringList &values)
{
    QString text;
    for (int row = 0; row < values.size(); ++row)
        text += QString::number(row) + QLatin1Char(':') + values.at(row) + QLatin1Char('\n');
    return text;
}

// The value ends at a second colon: "5:12.5:note" has colons at 1 and 6, so four characters from 2
// are taken, giving row 5 and "12.5". A bare "5" is row 5 with an empty value. On false, neither
// output is touched.
bool parse_line(const QStringRef &line, int row_count, int *row, QString *value)
{
    const int first = line.indexOf(QLatin1Char(':'));
    bool is_number = false;
    const int number = (first < 0 ? line : line.left(first)).toInt(&is_number, 10);
    if (!is_number || number < 0 || number >= row_count)
        return false;
    value->clear();
    if (first >= 0) {
        const int second = line.indexOf(QLatin1Char(':'), first + 1);
        *value = line.mid(first + 1, second < 0 ? -1 : second - first - 1).toString();
    }
    *row = number;
    return true;
}

namespace {
// Calls `take` with each line of the file's text, without its line end, and
// its number from 1; the empty piece after a final line end is no line. Line
// by line without a list of them: a file of line feeds costs no more than its text.
template <class Take> void for_each_line(const QString &text, Take take)
{
    int number = 0;
    for (int start = 0; start < text.size();) {
        int end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        QStringRef line = text.midRef(start, end - start);
        start = end + 1;
        // Reading in text mode already turns CR LF into LF, but bytes handed straight to decode()
        // may still hold the CR.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        take(line, ++number);
    }
}
} // namespace

QMap<int, QString> parse(const QString &text, int row_count, int *row_lines)
{
    QMap<int, QString> rows;
    int named = 0;
    for_each_line(text, [&](const QStringRef &line, int) {
        int row = 0;
        QString value;
        if (!parse_line(line, row_count, &row, &value))
            return;
        // Only lines with a colon are counted, though a bare number enters the map too. That lets
        // decode() turn away a text that is just a column of numbers.
        if (line.contains(QLatin1Char(':')))
            ++named;
        // When a row is named twice, the later line replaces the earlier one, and both are
        // counted.
        rows.insert(row, value);
    });
    if (row_lines)
        *row_lines = named;
    return rows;
}

QList<RefusedLine> refused_lines(const QString &text, int row_count)
{
    QList<RefusedLine> refused;
    for_each_line(text, [&](const QStringRef &line, int number) {
        int row = 0;
        QString value;
        // Stricter than parse(): a bare number is listed here although parse() takes it as an
        // empty row, and so is a blank line.
        if (!line.contains(QLatin1Char(':')) || !parse_line(line, row_count, &row, &value))
            refused.append({number, line.toString()});
    });
    return refused;
}

QString text_of(const QByteArray &bytes)
{
    return QString::fromLocal8Bit(bytes);
}

Read decode(const QByteArray &bytes, int row_count)
{
    Read read;
    read.size = bytes.size();
    if (read.size > MAX_FILE_BYTES) {
        read.failure = Read::TooLarge;
        return read;
    }
    // The bytes are kept even when no row is found below, but not when the size is refused above.
    read.bytes = bytes;
    int row_lines = 0;
    read.rows = parse(text_of(bytes), row_count, &row_lines);
    if (row_lines == 0) {
        read.failure = Read::NoRows;
        read.rows.clear();
    }
    return read;
}

Read read_file(const QString &path, int row_count)
{
    Read read;
    const QFileInfo info(path);
    // A directory or device is turned away before it is opened. A path that does not exist passes
    // and fails in open(), which supplies the error text.
    if (info.exists() && !info.isFile()) {
        read.failure = Read::NotRegular;
        return read;
    }
    if (info.size() > MAX_FILE_BYTES) {
        read.failure = Read::TooLarge;
        read.size = info.size();
        return read;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        read.failure = Read::Unreadable;
        read.error = file.errorString();
        return read;
    }
    // One byte more than allowed tells a file that grew since it was looked at.
    const QByteArray bytes = file.read(MAX_FILE_BYTES + 1);
    // read() may return part of the data before an error, and a shortened file must not pass for a
    // whole one.
    if (file.error() != QFileDevice::NoError) {
        read.failure = Read::Unreadable;
        read.error = file.errorString();
        return read;
    }
    // For a file that grew past the limit, decode() reports TooLarge with a size of MAX_FILE_BYTES
    // + 1, not the file's full size.
    return decode(bytes, row_count);
}

bool operator==(const Difference &a, const Difference &b)
{
    return a.row == b.row && a.table_value == b.table_value && a.file_value == b.file_value && a.in_file == b.in_file;
}

// The table sets the range: file rows beyond its end are not looked at.
QList<Difference> differences(const QStringList &table_values, const QMap<int, QString> &file_rows)
{
    QList<Difference> found;
    for (int row = 0; row < table_values.size(); ++row) {
        const QString &value = table_values.at(row);
        const auto line = file_rows.constFind(row);
        const bool in_file = line != file_rows.cend();
        const QString file_value = in_file ? line.value() : QString();
        // An empty table value counts as a difference even against an empty value in the file. The
        // rest is compared as text, so "1.0" and "1.00" differ.
        if (value.isEmpty() || !in_file || value != file_value)
            found.append({row, value, file_value, in_file});
    }
    return found;
}

} // namespace param_file
