// The resistance test (F4): not built yet; the dialogue runs and returns.
#include "measure/resistance.h"

int16_t rx_test(int16_t, int16_t, int16_t) { return 0; }
