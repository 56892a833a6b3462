#include "app/kestrane.h"

void Kestrane::on_read_mem_button_clicked() {}
void Kestrane::on_write_mem_button_clicked() {}
void Kestrane::read_mem_cell(int row)
{
    Q_UNUSED(row)
}
void Kestrane::write_mem_cell(int row)
{
    Q_UNUSED(row)
}
