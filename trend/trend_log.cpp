#include "trend/trend_log.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#else
#include <QFileInfo>
#endif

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
        error_ = QCoreApplication::translate("TrendLog", "The log file is not open");
        return false;
    }
    if (!still_in_place() || !write_line(row)) {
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

bool TrendLog::still_in_place()
{
    // Rows written to a file that was deleted, moved away or replaced go
    // nowhere anyone looks: that is a failure like any other.
#ifdef Q_OS_UNIX
    struct stat open_file
    {
    };
    struct stat at_path
    {
    };
    const bool gone = stat(QFile::encodeName(file_.fileName()).constData(), &at_path) != 0;
    if (gone) {
        error_ = QCoreApplication::translate("TrendLog", "The log file was deleted or moved away");
        return false;
    }
    if (fstat(file_.handle(), &open_file) == 0
        && (at_path.st_dev != open_file.st_dev || at_path.st_ino != open_file.st_ino)) {
        error_ = QCoreApplication::translate("TrendLog", "The log file was replaced by another file");
        return false;
    }
#else
    // Elsewhere the system keeps a file that is open where it is.
    if (!QFileInfo::exists(file_.fileName())) {
        error_ = QCoreApplication::translate("TrendLog", "The log file was deleted or moved away");
        return false;
    }
#endif
    return true;
}

bool TrendLog::write_line(const QString &line)
{
    // A write that the system cuts short (a disk filling up) gives no reason;
    // the next one for the rest fails with the system's own.
    const QByteArray bytes = line.toUtf8() + '\n';
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file_.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            error_ = file_.errorString();
            return false;
        }
        done += written;
    }
    return true;
}
