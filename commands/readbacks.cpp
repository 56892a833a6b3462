#include "app/kestrane.h"

void Kestrane::read_current() {}
void Kestrane::read_voltage() {}
void Kestrane::read_temp_m() {}
void Kestrane::read_temp_s() {}
void Kestrane::read_dc_link() {}
void Kestrane::read_version() {}
