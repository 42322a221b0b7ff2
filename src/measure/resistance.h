// The resistance test of one connector (F4).
#pragma once

#include <cstdint>

// A negative mode runs the connector test (F4 passes -1). Returns the code
// of the last conversion (0 = no error).
int16_t rx_test(int16_t board, int16_t socket, int16_t mode);
