/*
 * Runs the save dialog and hands the opened file to the caller's write function before returning,
 * so that function may refer to the caller's locals. Cancelling returns false without a box.
 */
#include "trend/export_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>

bool export_to_file(QWidget *parent, const QString &title, const QString &filters, QIODevice::OpenMode mode,
    const std::function<bool(QIODevice &)> &write)
{
    const QString path = QFileDialog::getSaveFileName(parent, title, QStringLiteral(".."), filters);
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    // Stopping at the first failure skips the commit, and QSaveFile then discards what was
    // written.
    if (file.open(QIODevice::WriteOnly | mode) && write(file) && file.commit())
        return true;
    QMessageBox::warning(parent, QCoreApplication::translate("TrendTab", "Kestrane"),
        QCoreApplication::translate("TrendTab", "Could not write the file %1:\n%2")
            .arg(QDir::toNativeSeparators(path), file.errorString()),
        QMessageBox::Ok);
    return false;
}
