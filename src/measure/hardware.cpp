// The hardware test (F1, and once by itself at start-up).
//
// A first stage checks that each of the four cards answers at its
// registers; only when all four did, a second stage checks that the two
// converter cards are initialised and running, the high voltage among it.
// Every failure is shown with the bell and acknowledged with a key, and the
// run goes on; the test reports nothing but on the screen.
#include "measure/hardware.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "bus/capacitance_cards.h"
#include "bus/hv_card.h"
#include "bus/rx_card.h"
#include "measure/high_voltage.h"
#include "measure/pauses.h"
#include "station/station.h"

namespace {

// A card's bit in the presence word; the second stage runs only when the
// word is still all ones.
constexpr uint16_t delta_t_present = 0x0001;
constexpr uint16_t cx_test_present = 0x0002;
constexpr uint16_t hv_test_present = 0x0004;
constexpr uint16_t rx_test_present = 0x0008;
constexpr uint16_t all_present = 0xFFFF;

// The two echo patterns of the Delta-T and Cx-Test cards.
constexpr int echo_first = 0x05;
constexpr int echo_second = 0x0A;

// The hardware test's first message: its conclusion names it.
char first_trouble[text_line_size] = "";

void report(const char* message) {
  if (first_trouble[0] == '\0') std::snprintf(first_trouble, sizeof first_trouble, "%s", message);
  std::snprintf(text_line, sizeof text_line, "%s", message);
  show_message(ring_bell, wait_for_key);
}

// A card's message: in the resistance test's run (shown and filed, the run
// records no verdict), or in the hardware test's own way.
void card_message(TestRun* run, const char* message) {
  if (run)
    run_equipment_fault(*run, message);
  else
    report(message);
}

// Whether the cards are ready, on the message row until the next key:
// ready when the test had nothing to say, else the first thing it said.
void show_hardware_conclusion() {
  char line[2 * text_line_size];
  if (first_trouble[0] == '\0') {
    show_conclusion(Conclusion::pass, "CARDS READY : the four test cards answer and calibrate");
    return;
  }
  const char* trouble = first_trouble;
  while (*trouble == ' ') ++trouble;
  if (std::strncmp(trouble, ">> ", 3) == 0) trouble += 3;
  std::snprintf(line, sizeof line, "CARDS NOT READY : %s", trouble);
  // A message's own line feeds stay off the conclusion.
  line[std::strcspn(line, "\n")] = '\0';
  show_conclusion(Conclusion::no_verdict, line);
}

}  // namespace

void show_hv_supplies(const HvSupplies& supplies, int16_t code) {
  const char* const formats[hv_supply_count] = {">> HV-Test card  +5Vdc :  Vadc = %+7.3fV",
                                                ">> HV-Test card +12Vdc :  Vadc = %+7.3fV",
                                                ">> HV-Test card -12Vdc :  Vadc = %+7.3fV"};
  for (int i = 0; i < supplies.read; ++i) {
    std::snprintf(text_line, sizeof text_line, formats[i], supplies.volts[i]);
    show_line(17 + i, 1);
  }
  if (code & hv_converter_silent) report(hv_no_busy_message);
}

namespace {

// The echo of a pattern in the low nibble of a status byte (the upper
// nibble is the Delta-T card's count state, bit 0x40 the Cx-Test card's
// B/F switch).
bool echoes(int status, int pattern) { return (status & 0x0F) == pattern; }

}  // namespace

void show_rx_check(const RxCheck& check, bool shown, TestRun* run) {
  const auto adc_error = [run](int16_t code, const char* format) {
    if (code == 0) return;
    char message[text_line_size];
    std::snprintf(message, sizeof message, format, code);
    card_message(run, message);
  };
  constexpr char adc_problem[] = ">> ERROR : ADC reading problems !   hwerr = 0x%02X";
  const auto readout = [](const char* format, double value, int row) {
    std::snprintf(text_line, sizeof text_line, format, value);
    show_line(row, 1);
  };
  if (!check.calibrated) return;
  adc_error(check.ground_code, adc_problem);
  if (shown) readout(">> Rx-Test card : averaged GND = %+7.3fV", check.ground, 10);
  if (check.reference_taken) adc_error(check.reference_code, adc_problem);
  if (shown) {
    readout(">> Rx-Test card : averaged Vref = %+7.3fV  ", check.reference, 11);
    readout(">> Rx-Test card : averaged Gain = %+7.3f   ", check.gain, 12);
  }
  if (check.supplies_read) {
    const char* const formats[2] = {">> Rx-Test card : +12V = %+7.3fV", ">> Rx-Test card : -12V = %+7.3fV"};
    for (int i = 0; i < 2; ++i) {
      // The conversion's own message, then the supply's (ending in two line
      // feeds, as the station has always shown it).
      adc_error(check.supply_codes[i], adc_problem);
      adc_error(check.supply_codes[i], ">> ERROR : ADC reading problems !   hwerr = 0x%02X\n\n");
      readout(formats[i], check.supplies[i], 14 + i);
    }
  }
  if (check.resistor_measured) {
    for (int16_t code : check.resistor_codes) adc_error(code, adc_problem);
    readout(">> Reference 10 Ohm resistor = %+7.3f Ohm     ", check.resistor_ohm, 13);
    flush_keys();
  }
}

bool delta_t_card_answers() {
  dt_stop();
  cx_card_reset(tick_pause());
  bool answers = true;
  dt_mode_write(echo_first);
  if (!echoes(dt_status_read(), echo_first)) answers = false;
  dt_mode_write(echo_second);
  if (!echoes(dt_status_read(), echo_second)) answers = false;
  // The working setting and a stopped count, whatever the echo showed.
  dt_mode_write(dt_working_mode);
  dt_stop();
  return answers;
}

bool cx_test_card_answers() {
  bool answers = true;
  bus_write(0x00, echo_first);
  if (!echoes(cx_status_read(), echo_first)) answers = false;
  bus_write(0x00, echo_second);
  if (!echoes(cx_status_read(), echo_second)) answers = false;
  // Left reset, whatever the echo showed.
  cx_card_reset(tick_pause());
  return answers;
}

void hardware_test() {
  first_trouble[0] = '\0';
  uint16_t card_flags = all_present;
  // The run's own calibration pairs: the HV-Test card's supplies are shown
  // with offset 0 and gain 1, as the run never calibrates that pair.
  double hv_offset = 0.0, hv_gain = 1.0;
  double rx_ground = 0.0, rx_gain = 1.0;

  flush_keys();

  if (!delta_t_card_answers()) card_flags &= static_cast<uint16_t>(~delta_t_present);
  if (!(card_flags & delta_t_present)) report(delta_t_not_found);

  if (!cx_test_card_answers()) card_flags &= static_cast<uint16_t>(~cx_test_present);
  if (!(card_flags & cx_test_present)) report(cx_test_not_found);

  if (hv_card_check(hv_check_echo, hv_offset, hv_gain, tick_pause()) != 0) card_flags &= static_cast<uint16_t>(~hv_test_present);
  if (!(card_flags & hv_test_present)) report(">> ERROR : HV-Test card not found at address 0x08-0x0B !");

  // A passing echo also calibrates the Rx-Test card, shown before the verdict.
  RxCheck rx;
  if (rx_card_check(rx_check_echo, rx_ground, rx_gain, tick_pause(), &rx) != 0)
    card_flags &= static_cast<uint16_t>(~rx_test_present);
  show_rx_check(rx, true);
  if (!(card_flags & rx_test_present)) report(">> ERROR : Rx-Test card not found at address 0x0C-0x0F !");

  if (card_flags == all_present) {
    HvSupplies supplies;
    const int16_t hv_initialised = hv_card_check(hv_check_full, hv_offset, hv_gain, tick_pause(), &supplies);
    show_hv_supplies(supplies, hv_initialised);
    if (hv_initialised != 0) report(">> ERROR : HV-Test card not initiallized !");
    // The short form: calibrated with its own pair, the high voltage on
    // briefly, the bias and the currents on rows 21 to 23.
    if (hv_test(-1, -1, HvTestForm::short_form) != 0) report(">> ERROR : HV-Test card not running !");
    // A calibration that the resistance test would not trust is reported
    // here too.
    const int16_t rx_initialised = rx_card_check(rx_check_supplies, rx_ground, rx_gain, tick_pause(), &rx);
    show_rx_check(rx, true);
    if (rx_initialised != 0 || !rx_gain_trusted(rx_gain)) report(">> ERROR : Rx-Test card not initiallized !");
    const int16_t running = rx_card_check(rx_check_resistor, rx_ground, rx_gain, tick_pause(), &rx);
    show_rx_check(rx, true);
    if (running != 0) report(">> ERROR : Rx-Test card not runnung !");
  }

  flush_keys();
  show_hardware_conclusion();
}
