// The 500 V, 30 s sustain and leakage test of one connector (F3), and its
// short form for the hardware test.
#pragma once

#include <cstdint>

// seconds 0: the short form (board and socket unused, no file touched);
// any other value: the full test. Returns the check code of the HV-Test
// card's calibration (0 when it passed).
int16_t hv_test(int16_t board, int16_t socket, int16_t seconds);
