#include "memory/param_file.h"

#include <QStringRef>
#include <QVector>

namespace param_file {

QString format(const QStringList &values)
{
    QString text;
    for (int row = 0; row < values.size(); ++row)
        text += QString::number(row) + QLatin1Char(':') + values.at(row) + QLatin1Char('\n');
    return text;
}

bool parse_line(QStringRef line, int row_count, int *row, QString *value)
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
// The file's lines without their line ends; the empty piece after a final
// line end is no line.
QVector<QStringRef> file_lines(const QString &text)
{
    QVector<QStringRef> lines = text.splitRef(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QStringRef &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}
} // namespace

QMap<int, QString> parse(const QString &text, int row_count)
{
    QMap<int, QString> rows;
    for (const QStringRef &line : file_lines(text)) {
        int row = 0;
        QString value;
        if (parse_line(line, row_count, &row, &value))
            rows.insert(row, value);
    }
    return rows;
}

QList<RefusedLine> refused_lines(const QString &text, int row_count)
{
    QList<RefusedLine> refused;
    const QVector<QStringRef> lines = file_lines(text);
    for (int i = 0; i < lines.size(); ++i) {
        int row = 0;
        QString value;
        if (!lines.at(i).contains(QLatin1Char(':')) || !parse_line(lines.at(i), row_count, &row, &value))
            refused.append({i + 1, lines.at(i).toString()});
    }
    return refused;
}

bool operator==(const Difference &a, const Difference &b)
{
    return a.row == b.row && a.table_value == b.table_value && a.file_value == b.file_value && a.in_file == b.in_file;
}

QList<Difference> differences(const QStringList &table_values, const QMap<int, QString> &file_rows)
{
    QList<Difference> found;
    for (int row = 0; row < table_values.size(); ++row) {
        const QString &value = table_values.at(row);
        const auto line = file_rows.constFind(row);
        const bool in_file = line != file_rows.cend();
        const QString file_value = in_file ? line.value() : QString();
        if (value.isEmpty() || !in_file || value != file_value)
            found.append({row, value, file_value, in_file});
    }
    return found;
}

} // namespace param_file
