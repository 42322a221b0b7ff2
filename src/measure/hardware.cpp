// The hardware test (F1): not built yet.
#include "measure/hardware.h"

void hardware_test() {}
