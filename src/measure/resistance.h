// The resistance test of one connector (F4).
#pragma once

#include <cstdint>

// Calibrates the Rx-Test card silently, then measures every line of the
// connector (all pads shorted) as the average of 256 conversions, one row
// per line on screen and in the board's result file; a line 1 % or more
// above its largest resistance warns and fails the connector, as does a
// calibration or conversion that went wrong or a key pressed during the run.
// Records the verdict when the result file holds the whole run. Every mode
// runs this test (F4 passes -1). Returns the code of the last conversion
// (0 = no error).
int16_t rx_test(int16_t board, int16_t socket, int16_t mode);
