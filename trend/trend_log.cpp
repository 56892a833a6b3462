#include "trend/trend_log.h"

bool TrendLog::open(const QString &path, const QString &header)
{
    close();
    error_.clear();
    rows_ = 0;
    file_.setFileName(path);

    // Whether the file ends in the middle of a row, read before appending.
    bool cut_off = false;
    if (file_.open(QIODevice::ReadOnly) && !file_.isSequential()) {
        if (file_.size() > 0 && file_.seek(file_.size() - 1)) {
            char last = '\n';
            cut_off = file_.getChar(&last) && last != '\n';
        }
    }
    file_.close();

    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered)) {
        error_ = file_.errorString();
        return false;
    }
    const bool ok = file_.size() == 0 ? write_line(header) : (!cut_off || write_line(QString()));
    if (!ok)
        close();
    return ok;
}

bool TrendLog::append(const QString &row)
{
    if (!file_.isOpen()) {
        error_ = QFile::tr("The log file is not open");
        return false;
    }
    if (!write_line(row)) {
        close();
        return false;
    }
    ++rows_;
    return true;
}

void TrendLog::close()
{
    if (file_.isOpen())
        file_.close();
}

bool TrendLog::write_line(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    if (file_.write(bytes) == bytes.size())
        return true;
    error_ = file_.errorString();
    return false;
}
