#include "app/kestrane.h"

#include <QApplication>
#include <QHeaderView>
#include <QSignalBlocker>

#include "memory/mem_table_delegate.h"
#include "memory/param_rows.h"

void Kestrane::setup_mem_table()
{
    // Parameter page: the table takes the free width, its columns share it.
    ui.horizontalLayout_5->setStretch(0, 1);
    ui.horizontalLayout_5->setStretch(1, 0);
    ui.horizontalLayout_8->setStretch(0, 1);
    ui.groupBox_7->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.widgetPsMemLeft->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui.tableWidget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    mem_delegate = new MemTableDelegate(ui.tableWidget);
    ui.tableWidget->setItemDelegate(mem_delegate);
}

void Kestrane::set_table_link_up(bool up)
{
    mem_delegate->link_up = up;
    update_table_access();
}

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
