#include "app/kestrane.h"

#include "memory/mem_table_delegate.h"

void Kestrane::update_table_access()
{
    mem_delegate->full_access = password_accepted;
    ui.tableWidget->viewport()->update();
}

void Kestrane::on_clear_table_button_clicked()
{
    for (int row = 0; row < ui.tableWidget->rowCount(); ++row)
        delete ui.tableWidget->takeItem(row, 1);
    ui.tableWidget->reset();
}
