#include "app/kestrane.h"

void Kestrane::send_acknowledged(const QByteArray &command)
{
    Q_UNUSED(command)
}
void Kestrane::output_on() {}
void Kestrane::output_off() {}
void Kestrane::reset_faults() {}
