// The resistance test of one connector (F4).
#pragma once

#include <cstdint>

// Calibrates the Rx-Test card silently, then measures every line of the
// connector (all pads shorted) as the average of 256 conversions, one row
// per line on screen and in the board's result file; a line 1 % or more
// above its largest resistance warns and fails the connector, and a key
// pressed during the run ends it after its line and fails it. A card whose
// calibration or conversion went wrong is filed as the card's fault and
// records no verdict. Records the verdict when the result file holds the
// whole run. Returns the code of the last conversion (0 = no error).
int16_t rx_test(int16_t board, int16_t socket);
