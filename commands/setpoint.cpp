#include "app/kestrane.h"

void Kestrane::on_current_spin_valueChanged(double current_set)
{
    Q_UNUSED(current_set)
}
void Kestrane::on_ramp_checkBox_toggled(bool checked)
{
    Q_UNUSED(checked)
}
void Kestrane::set_current() {}
void Kestrane::stop_ramp() {}
void Kestrane::write_slew_rate() {}
void Kestrane::read_slew_rate() {}
