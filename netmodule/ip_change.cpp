#include "app/kestrane.h"

void Kestrane::on_apply_new_ip_button_clicked() {}
void Kestrane::new_ip() {}
