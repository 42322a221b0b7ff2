// The HV-Test card (see hv_card.h): single conversions, the echo test, the
// calibration against the ground and 2.5 V reference channels, and the
// supply readout. Everything here speaks to the card and returns what it
// found; the tests above decide what the operator is shown.
#include "bus/hv_card.h"

#include <cmath>

#include "bus/bus.h"

namespace {

// Conversions averaged per calibration channel (after one discarded).
constexpr int calibration_samples = 256;
constexpr double reference_volts = 2.5;
constexpr double offset_tolerance_v = 0.01;
constexpr double gain_tolerance = 0.05;

// The +12 V and -12 V supplies reach the converter through a 13 : 31 divider.
constexpr double supply_divider = 31.0;
constexpr double supply_divider_base = 13.0;

double volts(int16_t reading) { return reading / counts_per_volt; }

// One discarded conversion with settle, then the mean of 256 without, in
// volts at the converter. A conversion without BUSY ends it: false, and
// the mean is not known.
bool mean_volts(int channel, TickWait& pause, double& mean) {
  int16_t reading = 0;
  if (!hv_adc_convert(channel, 1, pause, reading)) return false;
  double sum = 0.0;
  for (int i = 0; i < calibration_samples; ++i) {
    if (!hv_adc_convert(channel, 0, pause, reading)) return false;
    sum += volts(reading);
  }
  mean = sum / calibration_samples;
  return true;
}

// Writes the echo pattern and reads it back (BUSY aside): 0 when it came
// back, else what came back. The control register is left at 0x00.
int16_t echo_test() {
  bus_write(hv_control, hv_echo_pattern);
  const int back = bus_read(hv_control) & ~hv_busy & 0xFF;
  bus_write(hv_control, 0x00);
  if (back == hv_echo_pattern) return 0;
  return back == 0 ? hv_echo_silent : static_cast<int16_t>(back);
}

// Offset from the ground channel, gain from the 2.5 V reference; both are
// stored in the caller's pair whether or not they are within tolerance. A
// converter that stops giving BUSY ends the calibration: the pair is left as
// it was, and the code says why.
int16_t calibrate(double& offset, double& gain, TickWait& pause) {
  double ground = 0.0;
  double reference = 0.0;
  if (!mean_volts(hv_channel_ground, pause, ground) || !mean_volts(hv_channel_reference, pause, reference))
    return hv_converter_silent;
  offset = ground;
  gain = reference_volts / (reference - offset);
  int16_t code = 0;
  if (std::fabs(offset) > offset_tolerance_v) code |= hv_offset_out_of_tolerance;
  if (std::fabs(gain - 1.0) > gain_tolerance) code |= hv_gain_out_of_tolerance;
  return code;
}

// The three supplies, one conversion each with settle, with the caller's
// pair: +5 V, +12 V, -12 V (the last two through their divider). A
// conversion without BUSY ends the readout: the supplies after it are not
// read.
int16_t read_supplies(double offset, double gain, TickWait& pause, HvSupplies& supplies) {
  const int channels[hv_supply_count] = {hv_channel_plus_5v, hv_channel_plus_12v, hv_channel_minus_12v};
  supplies.read = 0;
  for (int i = 0; i < hv_supply_count; ++i) {
    int16_t reading = 0;
    if (!hv_adc_convert(channels[i], 1, pause, reading)) return hv_converter_silent;
    supplies.volts[i] = (volts(reading) - offset) * gain;
    if (channels[i] != hv_channel_plus_5v) supplies.volts[i] = supplies.volts[i] * supply_divider / supply_divider_base;
    supplies.read = i + 1;
  }
  return 0;
}

}  // namespace

int hv_adc_convert(int channel, int settle, TickWait& pause, int16_t& reading) {
  bus_write(hv_control, channel);
  if (settle) pause.next_tick();
  bus_write(hv_start, 0x00);
  int polls = 0;
  bool busy = bus_read(hv_control) & hv_busy;
  while (!busy && polls < hv_busy_polls) {
    busy = bus_read(hv_control) & hv_busy;
    ++polls;
  }
  if (!busy) {
    reading = 0;
    return 0;
  }
  const int low = bus_read(hv_result_low);
  const int high = bus_read(hv_result_high);
  reading = static_cast<int16_t>(static_cast<uint16_t>(high << 8 | low));
  return 1;
}

int16_t hv_adc_read(int channel, int settle, TickWait& pause) {
  int16_t reading = 0;
  hv_adc_convert(channel, settle, pause, reading);
  return reading;
}

int16_t hv_card_check(int mode, double& offset, double& gain, TickWait& pause, HvSupplies* supplies) {
  int16_t code = 0;
  if ((mode & 1) == 0) code = echo_test();
  if ((mode & 1) == 1 && code == 0) code = calibrate(offset, gain, pause);
  if (mode == hv_check_full && code == 0) {
    HvSupplies read;
    code = read_supplies(offset, gain, pause, read);
    if (supplies) *supplies = read;
  }
  return code;
}

// The control register with bit 0x80 clear switches the high voltage off.
// Nothing happens before the port search has chosen a port.
void hv_switch_off() {
  if (port_base != 0) bus_write(hv_control, 0x00);
}

void hv_switch_off_emergency() { bus_write_emergency(hv_control, 0x00); }
