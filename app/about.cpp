#include "app/kestrane.h"

void Kestrane::about_Orvex() {}
