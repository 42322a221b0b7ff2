// The Rx-Test card's converter and its check (see rx_card.h).
//
// A conversion is started through 0x0D and polled through the ready flag of
// 0x0C: a bounded number of reads and no other delay, since the card
// finishes a conversion within a few bus cycles. Averages are taken over 256
// conversions; the check code follows the conversions, so one that was not
// ready ends the average it is in (its reading still counts) and shows in
// the code. Everything here speaks to the card and returns what it found;
// the tests above decide what the operator is shown.
#include "bus/rx_card.h"

#include "bus/bus.h"

namespace {

constexpr int rx_start_register = 0x0D;
constexpr int rx_low_register = 0x0E;
constexpr int rx_high_register = 0x0F;
constexpr int rx_ready = 0x80;
// The selector's read-back: bits 6 and 7 carry the card's flags.
constexpr int rx_echo_mask = 0x3F;

// Reads of the ready flag after the first one before the converter counts as
// not ready.
constexpr int rx_further_polls = 20;
constexpr int rx_samples = 256;

// Scale factors of the card's inputs.
constexpr double ground_scale = 0.2;
constexpr double reference_scale = 0.4;
constexpr double resistor_scale = 0.2 / 0.1;
constexpr double plus_12v_scale = 0.19 * 10;
constexpr double minus_12v_scale = 0.188 * 10;
// The card's voltage reference and the leads of its reference resistor.
constexpr double reference_volts = 2.5;
constexpr double resistor_leads_ohm = 0.059;

// The input switched over, and the pause until the next tick in which it
// settles.
void rx_select(TickWait& tick, int input) {
  bus_write(rx_select_register, input);
  tick.next_tick();
}

// Polls the ready flag of a conversion just started: once, then while not
// ready at most 20 more times. 1 when it showed ready.
int rx_poll_ready() {
  if (bus_read(rx_select_register) & rx_ready) return 1;
  for (int poll = 0; poll < rx_further_polls; ++poll)
    if (bus_read(rx_select_register) & rx_ready) return 1;
  return 0;
}

// The selector must read back both patterns (bits 0-5 only).
int16_t rx_echo_test() {
  int16_t code = 0;
  bus_write(rx_select_register, rx_input_reference);
  if ((bus_read(rx_select_register) & rx_echo_mask) != rx_input_reference) code |= rx_echo_25_failed;
  bus_write(rx_select_register, rx_input_ground);
  if ((bus_read(rx_select_register) & rx_echo_mask) != rx_input_ground) code |= rx_echo_24_failed;
  return code;
}

// Does the converter finish a conversion at all (no reading is taken)?
int16_t rx_converter_test(TickWait& tick) {
  rx_select(tick, rx_input_ground);
  bus_write(rx_start_register, 0x00);
  return rx_poll_ready() ? 0 : rx_not_ready;
}

// Ground and gain from the ground and reference averages, stored in the
// caller's pair and in the check. Returns the code of the last conversion.
//
// After a converter error in the ground average the reference is not read;
// the gain is then taken against the reference's nominal 2.5 V. A ground
// average holds at most 2 V in magnitude (full scale through 0.2), so that
// gain is always a finite, positive number.
int16_t rx_calibrate(TickWait& tick, double& ground, double& gain, RxCheck& check) {
  check.calibrated = true;
  rx_select(tick, rx_input_ground);
  int16_t code = rx_average(ground_scale, ground);
  check.ground_code = code;
  double reference = reference_volts;
  if (code == 0) {
    rx_select(tick, rx_input_reference);
    code = rx_average(reference_scale, reference);
    check.reference_taken = true;
    check.reference_code = code;
  }
  gain = reference_volts / (reference - ground);
  check.ground = ground;
  check.reference = reference;
  check.gain = gain;
  return code;
}

// One conversion of a supply. Returns its code.
int16_t rx_read_supply(TickWait& tick, int input, double scale, double ground, double gain, double& volts) {
  rx_select(tick, input);
  int16_t value = 0;
  const int16_t code = rx_adc_read(value);
  volts = gain * scale * value / counts_per_volt - ground;
  return code;
}

// The 10 Ohm reference resistor, with a calibration of its own (the caller's
// pair is left as it is). Every average is taken even after an error in the
// one before; the code is that of the last conversion.
int16_t rx_measure_reference_resistor(TickWait& tick, RxCheck& check) {
  double ground = 0.0;
  double reference = 0.0;
  double resistor = 0.0;
  check.resistor_measured = true;
  rx_select(tick, rx_input_ground);
  check.resistor_codes[0] = rx_average(ground_scale, ground);
  rx_select(tick, rx_input_reference);
  check.resistor_codes[1] = rx_average(reference_scale, reference);
  const double gain = reference_volts / (reference - ground);
  rx_select(tick, rx_input_resistor);
  const int16_t code = rx_average(resistor_scale, resistor);
  check.resistor_codes[2] = code;
  check.resistor_ohm = (resistor - ground) * gain - resistor_leads_ohm;
  return code;
}

}  // namespace

int16_t rx_adc_read(int16_t& value) {
  int16_t code = 0;
  bus_write(rx_start_register, 0x00);
  if (!rx_poll_ready()) code = rx_not_ready;
  const int high = bus_read(rx_high_register);
  const int low = bus_read(rx_low_register);
  value = static_cast<int16_t>(static_cast<uint16_t>(high * 256 + low));
  return code;
}

int16_t rx_average(double scale, double& average) {
  double sum = 0.0;
  int16_t code = 0;
  for (int sample = 0; sample < rx_samples; ++sample) {
    int16_t value = 0;
    code = rx_adc_read(value);
    sum += value / counts_per_volt * scale;
    if (code != 0) break;
  }
  average = sum / rx_samples;
  return code;
}

int16_t rx_card_check(int16_t mode, double& ground, double& gain, TickWait& tick, RxCheck* check) {
  RxCheck found;
  const bool converter_and_supplies = mode & 1;
  rx_select(tick, rx_input_ground);
  int16_t code = 0;
  if (mode == rx_check_echo) code = rx_echo_test();
  if (converter_and_supplies && code == 0) code = rx_converter_test(tick);
  if (code == 0) {
    code = rx_calibrate(tick, ground, gain, found);
    if (converter_and_supplies && code == 0) {
      found.supplies_read = true;
      found.supply_codes[0] = rx_read_supply(tick, rx_input_plus_12v, plus_12v_scale, ground, gain, found.supplies[0]);
      // The code is the last conversion's: a good -12 V covers a failed +12 V.
      found.supply_codes[1] = rx_read_supply(tick, rx_input_minus_12v, minus_12v_scale, ground, gain, found.supplies[1]);
      code = found.supply_codes[1];
    }
    if (mode == rx_check_resistor && code == 0) code = rx_measure_reference_resistor(tick, found);
  }
  rx_select(tick, rx_input_ground);
  found.code = code;
  if (check) *check = found;
  return code;
}
