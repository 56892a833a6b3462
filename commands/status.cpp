#include "app/kestrane.h"

void Kestrane::read_status() {}
