/*
 * Asks for a path, then writes contents made by the caller to a temporary file that replaces the
 * chosen one only on commit. Each step runs only if the one before it succeeded, and every failure
 * ends in one warning box with its reason.
 */
#include "trend/export_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>

bool write_all(QIODevice &device, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as a refusal too; otherwise the loop could spin without end. After a short
        // write of 4 bytes out of 10, the next round offers the other 6.
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool export_to_file(QWidget *parent, const QString &title, const QString &filters, QIODevice::OpenMode mode,
    const std::function<std::optional<QByteArray>()> &contents)
{
    const QString path = QFileDialog::getSaveFileName(parent, title, QStringLiteral(".."), filters);
    // A cancelled dialog is no failure, so no box opens.
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    QString reason;
    // Unbuffered, so that a write that stops short says so at once, with its reason.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | mode)) {
        reason = file.errorString();
    } else {
        // Made only once the file is open, so an unwritable path costs no work.
        const std::optional<QByteArray> bytes = contents();
        if (!bytes)
            reason = QCoreApplication::translate("TrendTab", "the contents could not be made");
        else if (!write_all(file, *bytes))
            reason = file.error() == QFileDevice::NoError
                ? QCoreApplication::translate("TrendTab", "not every byte was written")
                : file.errorString();
        else if (file.commit())
            return true;
        else
            reason = file.errorString();
        // The temporary file goes; the old file stays as it was.
        if (file.isOpen())
            file.cancelWriting();
    }
    QMessageBox::warning(parent, QCoreApplication::translate("TrendTab", "Kestrane"),
        QCoreApplication::translate("TrendTab", "Could not write the file %1:\n%2")
            .arg(QDir::toNativeSeparators(path), reason),
        QMessageBox::Ok);
    return false;
}
