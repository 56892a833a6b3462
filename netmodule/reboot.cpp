#include "app/kestrane.h"

void Kestrane::on_reboot_button_clicked() {}
bool Kestrane::send_module_command(quint8 code, QProgressBar *bar)
{
    Q_UNUSED(code)
    Q_UNUSED(bar)
    return false;
}
