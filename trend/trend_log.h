#pragma once

#include <QFile>
#include <QString>

// The continuous log: a CSV file that rows are appended to. Every row goes to
// the file in one unbuffered write, so that a crash loses at most the row
// being written. A write that fails, or a file that was deleted or replaced
// meanwhile, closes the log with the reason in error_text().
class TrendLog
{
public:
    // Opens the file for appending; a new or empty file gets the header line
    // first, and a file whose last row was cut off gets its line ended.
    bool open(const QString &path, const QString &header);
    bool append(const QString &row);
    void close();

    bool is_open() const { return file_.isOpen(); }
    QString path() const { return file_.fileName(); }
    QString error_text() const { return error_; }
    qint64 rows_written() const { return rows_; }

private:
    // Whether the file open is still the one at its path.
    bool still_in_place();
    bool write_line(const QString &line);

    QFile file_;
    QString error_;
    qint64 rows_ = 0;
};
