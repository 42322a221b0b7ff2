// The 500 V, 30 s sustain and leakage test of one connector (F3), and its
// short form for the hardware test.
#pragma once

#include <cstdint>

// seconds 0: the short form (board and socket unused, no file touched): the
// high voltage on briefly, the mean bias and currents on rows 21 to 23.
// Any other value: the full test (25 s watch, 5 s average, switch-off and
// the wait for the bias to fall), its block in the result file and its
// verdict. Returns the check code of the HV-Test card's calibration (0 when
// it passed); the high voltage is off on return whatever happened.
int16_t hv_test(int16_t board, int16_t socket, int16_t seconds);

// The warning of a station without its high-voltage guardian (at start-up,
// when it goes, and at F3, which then does not switch the high voltage on).
extern const char hv_no_guardian_warning[];

// The test's judgements of the currents (nA) and the bias (V).
// Leakage above 100 nA in either current.
bool hv_leakage_high(double ihvret, double ignd);
// Less than 20 nA of cross-charge current in either: a line disconnected.
bool hv_cross_charge_low(double ihvret, double ignd);
// The supply below 450 V.
bool hv_output_low(double hvbias);
// The bias down to 10 V after switch-off.
bool hv_bias_fallen(double hvbias);
