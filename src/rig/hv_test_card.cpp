// The HV-Test card (see hv_test_card.h).
#include "rig/hv_test_card.h"

#include <cmath>

namespace rig {
namespace {

// BUSY comes with the second read of 0x08 after a start.
constexpr int reads_before_busy = 1;

constexpr double bias_target_v = 480.0;
constexpr double bias_rise_s = 0.15;   // time constant after switch-on
constexpr double bias_decay_s = 0.5;   // time constant after switch-off
constexpr double cross_charge_na = 25.0;

// The bias divider (1 + 500 / 3.33) and its trim.
constexpr double bias_divider = (1.0 + 500.0 / 3.33) * 459.0 / 447.3;
// The supply dividers.
constexpr double supply_divider = 31.0 / 13.0;

}  // namespace

uint8_t HvTestCard::read(int reg, uint64_t) {
  switch (reg) {
    case 0: {
      const bool busy = converter_.flag_on_read(scenario_.hv_test.converter_answers);
      return static_cast<uint8_t>((control_ & ~0x40) | (busy ? 0x40 : 0x00));
    }
    case 2: return converter_.result_high();
    case 3: return converter_.result_low();
    default: return 0x00;
  }
}

void HvTestCard::write(int reg, uint8_t value, uint64_t now) {
  if (reg == 0) {
    control_ = value;
    converter_.clear();
    high_voltage_switched(high_voltage_on(), now);
  } else if (reg == 1) {
    converter_.start(reading(control_ & 7, now), reads_before_busy);
  }
}

void HvTestCard::bus_reset(uint64_t now) {
  control_ = 0;
  converter_.clear();
  high_voltage_switched(false, now);
}

void HvTestCard::high_voltage_switched(bool on, uint64_t now) {
  if (on == hv_on_) return;
  bias_at_change_ = bias_volts(now);
  hv_on_ = on;
  hv_changed_us_ = now;
}

double HvTestCard::bias_volts(uint64_t now) const {
  const double t = static_cast<double>(now - hv_changed_us_) / 1e6;
  if (hv_on_) return bias_target_v + (bias_at_change_ - bias_target_v) * std::exp(-t / bias_rise_s);
  return bias_at_change_ * std::exp(-t / bias_decay_s);
}

int16_t HvTestCard::reading(int channel, uint64_t now) const {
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

}  // namespace rig
