#include "app/kestrane.h"

void Kestrane::getMacAddress() {}
