#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The parameter file: one line per table row, "row:value", rows in order.
namespace param_file {

// The file's text for these values, value i being row i: every line ends
// with '\n' (a file opened in text mode turns it into the platform's line end).
QString format(const QStringList &values);

// The values that a file's text names, by row. A line's row is the part
// before its first colon, its value the part between the first and the second
// colon (empty without a colon). Lines end in LF or CR LF. Lines whose row is
// not a decimal integer, blank lines among them, and rows outside
// 0..row_count-1 are skipped; of two lines for one row the later one wins.
QMap<int, QString> parse(const QString &text, int row_count);

} // namespace param_file
