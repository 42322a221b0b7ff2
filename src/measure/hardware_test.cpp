// The hardware test (F1): not built yet.
#include "measure/hardware_test.h"

void hardware_test() {}
