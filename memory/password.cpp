#include "app/kestrane.h"

void Kestrane::on_set_pass_button_clicked() {}
void Kestrane::send_password() {}
void Kestrane::lock_table() {}
void Kestrane::unlock_table() {}
