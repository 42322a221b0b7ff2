// The high-voltage test (F3): not built yet; the dialogue runs and returns.
#include "measure/high_voltage.h"

int16_t hv_test(int16_t, int16_t, int16_t) { return 0; }
