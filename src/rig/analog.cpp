// The converter cards' inputs on a healthy station (see analog.h).
#include "rig/analog.h"

#include <cmath>

namespace rig {
namespace {

constexpr double bias_target_v = 480.0;
constexpr double bias_rise_s = 0.15;   // time constant after switch-on
constexpr double bias_decay_s = 0.5;   // time constant after switch-off
constexpr double cross_charge_na = 25.0;
constexpr double line_resistance_ohm = 0.05;

// The HV-Test card's bias divider (1 + 500 / 3.33) and its trim.
constexpr double bias_divider = (1.0 + 500.0 / 3.33) * 459.0 / 447.3;
// The HV-Test card's supply dividers.
constexpr double supply_divider = 31.0 / 13.0;

int16_t to_counts(double volts) {
  const double counts = std::lround(volts * converter_counts_per_volt);
  if (counts > 32767.0) return 32767;
  if (counts < -32768.0) return -32768;
  return static_cast<int16_t>(counts);
}

}  // namespace

void AnalogModel::high_voltage_switched(bool on, uint64_t now) {
  if (on == hv_on_) return;
  bias_at_change_ = bias_volts(now);
  hv_on_ = on;
  hv_changed_us_ = now;
}

double AnalogModel::bias_volts(uint64_t now) const {
  const double t = static_cast<double>(now - hv_changed_us_) / 1e6;
  if (hv_on_) return bias_target_v + (bias_at_change_ - bias_target_v) * std::exp(-t / bias_rise_s);
  return bias_at_change_ * std::exp(-t / bias_decay_s);
}

int16_t AnalogModel::hv_reading(int channel, uint64_t now) const {
  const double bias = bias_volts(now);
  // The cross-charge current follows the bias; the card reads currents as
  // negative volts (1 V per uA).
  const double current_v = -cross_charge_na * (bias / bias_target_v) / 1000.0;
  switch (channel & 7) {
    case 0: return to_counts(0.0);
    case 1: return to_counts(2.5);
    case 2: return to_counts(12.0 / supply_divider);
    case 3: return to_counts(-12.0 / supply_divider);
    case 4:
    case 5: return to_counts(current_v);
    case 6: return to_counts(bias / bias_divider);
    default: return to_counts(5.0);
  }
}

int16_t AnalogModel::rx_reading(uint8_t select, uint64_t) const {
  (void)scenario_;
  select &= 0x3F;
  // The card's references: the converter sees the ground, 2.5 V through its
  // 0.4 divider, the supplies through 0.19 and 0.188, the 10 Ohm resistor
  // through the 0.2 / 0.1 current scale (with its 0.059 Ohm of leads).
  switch (select) {
    case 0x24: return to_counts(0.0);
    case 0x25: return to_counts(2.5 / 0.4);
    case 0x26: return to_counts(12.0 / 1.9);
    case 0x27: return to_counts(-12.0 / 1.88);
    case 0x23: return to_counts((10.0 + 0.059) / 2.0);
    default: break;
  }
  const int group = select >> 3, input = select & 7;
  const bool line_input = (group == 1 || group == 2) || (group == 4 && input < 2);
  // A line input: the line with all pads shorted, plus 0.02 Ohm of leads.
  if (line_input) return to_counts((line_resistance_ohm + 0.02) / 2.0);
  return to_counts(0.0);
}

}  // namespace rig
