// The capacitance test of one connector (F2).
#pragma once

#include <cstdint>

// Measures every line of the connector, one row per line on screen and in
// the board's result file, and records the connector's verdict. Returns 1
// when a key stopped the run, else 0.
int cx_test(int16_t board, int16_t socket);
