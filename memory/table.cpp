#include "app/kestrane.h"

#include <QApplication>
#include <QSignalBlocker>

#include "memory/mem_table_delegate.h"
#include "memory/param_rows.h"

void Kestrane::update_table_access()
{
    mem_delegate->full_access = password_accepted;
    ui.tableWidget->viewport()->update();
}

void Kestrane::on_clear_table_button_clicked()
{
    QTableWidget *table = ui.tableWidget;
    for (int row = 0; row < table->rowCount(); ++row)
        delete table->takeItem(row, PARAM_VALUE_COLUMN);
    // A compare's marks speak of the values just removed.
    mem_delegate->differing_rows.clear();

    // An editor closed while it holds the focus hands the focus on, and the
    // cell cursor moving with it would commit the editor's text into the
    // emptied cell. So the table takes the focus first, and the delegate's
    // commit on losing the focus goes unheard.
    const QSignalBlocker quiet(mem_delegate);
    if (table->viewport()->isAncestorOf(QApplication::focusWidget()))
        table->setFocus();
    table->reset();
}
