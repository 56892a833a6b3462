/*
 * Carries the value column of the parameter table to a text file and back. Saving collects the
 * cells through mem_table_values(), formats them and writes them out. Loading goes through
 * read_param_file(), which asks for a path and hands over rows only once the whole file has
 * decoded; only then is the table cleared and refilled. A cancelled dialog ends either path
 * silently, while a failed read or write ends in a warning box.
 */
#include "app/kestrane.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QSaveFile>
#include <QStringList>
#include <QTableWidgetItem>

#include "memory/param_file.h"
#include "memory/param_rows.h"

namespace {
// The macro only marks the text for translation; tr() looks it up when a dialog opens.
const char *const PARAM_FILE_FILTERS = QT_TRANSLATE_NOOP("Kestrane", "R58 EEPROM (*.EP5);; All (*.*)");
} // namespace

void Kestrane::on_save_mem_button_clicked()
{
    const QString path
        = QFileDialog::getSaveFileName(this, tr("Save File"), QStringLiteral(".."), tr(PARAM_FILE_FILTERS));
    if (path.isEmpty())
        return;

    const QStringList values = mem_table_values();

    // Written beside the old file and renamed over it only when complete, so
    // a failed save leaves the old file as it was.
    QSaveFile file(path);
    // Each condition guards the next: commit(), which does the rename, is reached only after the
    // write was accepted.
    if (file.open(QIODevice::WriteOnly | QIODevice::Text) && file.write(param_file::format(values).toLocal8Bit()) >= 0
        && file.commit())
        return;
    QMessageBox::warning(this, tr("Kestrane"),
        tr("Could not save the parameter file %1:\n%2").arg(QDir::toNativeSeparators(path), file.errorString()),
        QMessageBox::Ok);
}

QStringList Kestrane::mem_table_values() const
{
    QStringList values;
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row) {
        // A cell never filled has no item; its empty string keeps value i at row i, the numbering
        // that format() relies on.
        const QTableWidgetItem *item = ui.tableWidget->item(row, PARAM_VALUE_COLUMN);
        values.append(item ? item->text() : QString());
    }
    return values;
}

// True only when `*rows` was set; `*path` is overwritten in any case, with an empty string on
// cancel.
bool Kestrane::read_param_file(const QString &title, QString *path, QMap<int, QString> *rows)
{
    *path = QFileDialog::getOpenFileName(this, title, QStringLiteral(".."), tr(PARAM_FILE_FILTERS));
    if (path->isEmpty())
        return false;

    // The whole file is read before anyone acts on it: a file that cannot be
    // read, or holds no parameters, leaves the table as it was.
    const param_file::Read read = param_file::read_file(*path, ui.tableWidget->rowCount());
    QString why;
    switch (read.failure) {
    case param_file::Read::None:
        *rows = read.rows;
        return true;
    case param_file::Read::NotRegular:
        why = tr("It is not a regular file.");
        break;
    case param_file::Read::TooLarge:
        why = tr("It holds %1 bytes; a parameter file holds at most %2.")
                  .arg(read.size)
                  .arg(param_file::MAX_FILE_BYTES);
        break;
    case param_file::Read::Unreadable:
        why = read.error;
        break;
    case param_file::Read::NoRows:
        why = tr("It holds no parameter line (a row number from 0 to %1, a colon and the value).")
                  .arg(ui.tableWidget->rowCount() - 1);
        break;
    }
    QMessageBox::warning(this, tr("Kestrane"),
        tr("Could not read the parameter file %1:\n%2").arg(QDir::toNativeSeparators(*path), why), QMessageBox::Ok);
    return false;
}

void Kestrane::on_load_mem_button_clicked()
{
    QString path;
    QMap<int, QString> rows;
    if (!read_param_file(tr("Choose a parameter file to load"), &path, &rows))
        return;

    // Clearing first leaves rows that the file does not name empty instead of holding old values.
    on_clear_table_button_clicked();
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        ui.tableWidget->setItem(it.key(), PARAM_VALUE_COLUMN, new QTableWidgetItem(it.value()));
}
