#include "app/kestrane.h"

void Kestrane::on_save_mem_button_clicked() {}
void Kestrane::on_load_mem_button_clicked() {}
