#pragma once

#include <QByteArray>
#include <QList>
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
// `row_lines`, when given, counts the lines that name a row of the table and
// hold a colon: a file without any is no parameter file.
QMap<int, QString> parse(const QString &text, int row_count, int *row_lines = nullptr);

// A parameter file is a few hundred bytes; a larger one is refused unread.
constexpr qint64 MAX_FILE_BYTES = 1048576;

// What reading a parameter file gives: the rows, or why there are none.
struct Read
{
    enum Failure {
        None,
        NotRegular, // a folder, a FIFO, a device: opening it could block for ever
        TooLarge,
        Unreadable, // `error` holds the system's text
        NoRows, // not one line "row:value" for a row of the table
    };
    Failure failure = None;
    QString error;
    qint64 size = 0;
    QMap<int, QString> rows;
    // The file's bytes, once read in full (also for NoRows), for a reader
    // that looks at more than the rows.
    QByteArray bytes;
};

// A file's bytes as text, as the table reads them: the platform's text
// encoding, up to the first NUL byte.
QString text_of(const QByteArray &bytes);

// A file's bytes as the table reads them (text_of()): TooLarge beyond
// MAX_FILE_BYTES, NoRows without a row line.
Read decode(const QByteArray &bytes, int row_count);

// Reads and decodes the file at `path`; only a regular file of at most
// MAX_FILE_BYTES is opened.
Read read_file(const QString &path, int row_count);

// One line of a file as parse() reads it, without its line end: the row it
// names and its value, or false when parse() skips it.
bool parse_line(const QStringRef &line, int row_count, int *row, QString *value);

// A line that a strict reader refuses: one that parse() skips, or one without
// a colon (which parse() reads as an empty value for the row it names).
// `number` counts from 1; `text` is the line without its line end.
struct RefusedLine
{
    int number = 0;
    QString text;
};
QList<RefusedLine> refused_lines(const QString &text, int row_count);

// A row in which the table and a file's rows disagree. The table's value is
// empty for a cell without an item; the file's value is empty when the file
// does not name the row (`in_file` false).
struct Difference
{
    int row = 0;
    QString table_value;
    QString file_value;
    bool in_file = false;
};

bool operator==(const Difference &a, const Difference &b);

// The rows of the table, value i being row i, that differ from a file's rows
// as parse() gives them, in row order. A row differs when its cell is empty
// (no value to compare), when the file does not name it, or when its text is
// not exactly the text that a load of the file would put into the cell. File
// rows beyond the table are not looked at.
QList<Difference> differences(const QStringList &table_values, const QMap<int, QString> &file_rows);

} // namespace param_file
