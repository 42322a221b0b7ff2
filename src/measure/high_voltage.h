// The 500 V, 30 s sustain and leakage test of one connector (F3), and its
// short form for the hardware test.
#pragma once

#include <cstdint>

// The two forms of the test.
enum class HvTestForm {
  // The hardware test's: board and socket unused, no file touched; the high
  // voltage on briefly, the mean bias and currents on rows 21 to 23.
  short_form,
  // The F3 command's: the 25 s watch, the 5 s average, the switch-off and
  // the wait for the bias to fall, the block in the result file and the
  // verdict.
  full_test,
};

// Returns the check code of the HV-Test card's calibration (0 when it
// passed; hv_converter_silent also when the converter stopped in the short
// form); the high voltage is off on return whatever happened.
int16_t hv_test(int16_t board, int16_t socket, HvTestForm form);

namespace platform {
class KeyWaitDuty;
}

// A plug a test left charged (the station gave up waiting for its bias with
// the bias last read above 10 V): while it is, its danger line stands on the
// message row at every wait for the operator, the bias is read about once a
// second, and no test switches the high voltage on. The wait's duty that
// keeps it (installed once at start-up, platform::keyboard_set_wait_duty).
platform::KeyWaitDuty& hv_charged_plug_watch();
bool hv_plug_charged();
// The station as at start (tests): no plug charged.
void hv_forget_charged_plug();

// The HV-Test card's words for a conversion that never showed BUSY.
inline constexpr char hv_no_busy_message[] = ">> Error ADC1601 : loop = 0x0A - no_BUSY !";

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
