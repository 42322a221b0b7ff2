// The HV-Test card (see hv_test_card.h).
#include "rig/hv_test_card.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace rig {
namespace {

// The bias divider (1 + 500 / 3.33) and its trim.
constexpr double bias_divider = (1.0 + 500.0 / 3.33) * 459.0 / 447.3;
// The +12 V and -12 V supplies reach the converter through 13 : 31.
constexpr double supply_divider = 31.0 / 13.0;
// The currents reach the converter as 1 V per uA, negative.
constexpr double volts_per_na = -1.0 / 1000.0;

// How far an exponential approach has come after t_s with time constant
// tau_ms (a time constant of 0: at once).
double approached(double t_s, double tau_ms) {
  if (tau_ms <= 0.0) return 1.0;
  return 1.0 - std::exp(-t_s / (tau_ms / 1000.0));
}

}  // namespace

uint8_t HvTestCard::read(int reg, uint64_t now) {
  switch (reg) {
    case 0: {
      // Each read of register 0 uses up one of the reads left before the flag shows, so polling
      // moves the conversion on. While the converter does not answer, that countdown stands still.
      const bool busy = converter_.flag_on_read(scenario_.hv_test.converter_answers && !converter_stopped(now));
      return static_cast<uint8_t>((latch_->control & ~0x40) | (busy ? 0x40 : 0x00));
    }
    case 2: return converter_.result_high();
    case 3: return converter_.result_low();
    default: return 0x00;
  }
}

void HvTestCard::write(int reg, uint8_t value, uint64_t now) {
  if (reg == 0) {
    latch_->control = value;
    // Any control write drops the flag of a conversion under way, but the last result stays
    // readable in registers 2 and 3.
    converter_.clear();
    high_voltage_switched(high_voltage_on() && relay_closed(), now);
  } else if (reg == 1) {
    // The channel comes from the control byte, so that must be written before the start. The flag
    // shows on read number busy_read: with 3, two reads pass without it and the third has it.
    converter_.start(reading(latch_->control & 7, now), scenario_.hv.busy_read - 1);
  }
}

void HvTestCard::bus_reset(uint64_t now) {
  latch_->control = 0;
  converter_.clear();
  high_voltage_switched(false, now);
}

void HvTestCard::relay_switched(bool closed, uint64_t at) {
  latch_->relay_open = !closed;
  // A time before the last change would make the unsigned difference in bias_volts wrap to an
  // enormous one, so it is held at that change.
  high_voltage_switched(high_voltage_on() && closed, std::max(at, latch_->hv_changed_us));
}

void HvTestCard::high_voltage_switched(bool on, uint64_t now) {
  HvLatch& l = *latch_;
  // A repeated state must not restart the bias curve or the time under voltage.
  if (on == l.hv_on) return;
  // Must come first: bias_volts still needs the old state and change time to give the level the
  // new curve starts from.
  l.bias_at_change = bias_volts(now);
  l.hv_on = on;
  l.hv_changed_us = now;
  if (on) {
    l.hv_on_since_us = now;
    l.been_on = true;
  }
}

double HvTestCard::bias_volts(uint64_t now) const {
  const HvSetup& hv = scenario_.hv;
  const double t = static_cast<double>(now - latch_->hv_changed_us) / 1e6;
  const double target = latch_->hv_on ? hv.bias_v : hv.bias_floor_v;
  // Switched off, the bias only falls: a floor above the level at the
  // switch-off holds it where it was.
  if (!latch_->hv_on && latch_->bias_at_change <= target) return latch_->bias_at_change;
  const double tau_ms = latch_->hv_on ? hv.bias_rise_ms : hv.bias_decay_ms;
  // From 0 V towards 480 V with a 150 ms rise, 150 ms gives about 303 V.
  return latch_->bias_at_change + (target - latch_->bias_at_change) * approached(t, tau_ms);
}

uint64_t HvTestCard::fall_time_us(double volts) const {
  const HvSetup& hv = scenario_.hv;
  // The result counts from the switch-off, not from now. These checks keep the logarithm's
  // argument above 1; UINT64_MAX means the level is never reached. From 480 V to 48 V with a floor
  // of 0 and a 500 ms decay it is 1151293 us.
  if (latch_->bias_at_change <= volts) return 0;
  if (hv.bias_floor_v >= volts) return UINT64_MAX;
  if (hv.bias_decay_ms <= 0.0) return 0;
  const double t_s = hv.bias_decay_ms / 1000.0 *
                     std::log((latch_->bias_at_change - hv.bias_floor_v) / (volts - hv.bias_floor_v));
  return static_cast<uint64_t>(std::ceil(t_s * 1e6));
}

double HvTestCard::bias_share(uint64_t now) const {
  const double full = scenario_.hv.bias_v;
  return full > 0.0 ? bias_volts(now) / full : 0.0;
}

bool HvTestCard::broken_down(uint64_t now) const {
  const HvSetup& hv = scenario_.hv;
  if (hv.breakdown_na == 0.0 || !latch_->been_on) return false;
  // The time under voltage of the present switch-on, or of the last one.
  const uint64_t until = latch_->hv_on ? now : latch_->hv_changed_us;
  // After switch-off the time stands still, so a breakdown persists until the next switch-on
  // starts it from zero.
  return static_cast<double>(until - latch_->hv_on_since_us) / 1e6 >= hv.breakdown_after_s;
}

bool HvTestCard::converter_stopped(uint64_t now) const {
  const double after_s = scenario_.hv.converter_stops_after_s;
  return after_s > 0.0 && latch_->hv_on && static_cast<double>(now - latch_->hv_on_since_us) / 1e6 >= after_s;
}

double HvTestCard::leakage_ground_na(uint64_t now) const {
  const HvSetup& hv = scenario_.hv;
  double na = hv.cross_charge_na + hv.leakage_ground_na;
  // Breakdown current flows to ground only; return_current_na leaves it out.
  if (broken_down(now)) na += hv.breakdown_na;
  return na * bias_share(now);
}

double HvTestCard::return_current_na(uint64_t now) const {
  const HvSetup& hv = scenario_.hv;
  return (hv.cross_charge_na + hv.leakage_return_na) * bias_share(now);
}

int16_t HvTestCard::reading(int channel, uint64_t now) const {
  const HvSetup& hv = scenario_.hv;
  double volts = 0.0;
  switch (channel & 7) {
    case 0: volts = 0.0; break;
    case 1: volts = hv.reference_v; break;
    case 2: volts = hv.supply_12v / supply_divider; break;
    case 3: volts = hv.supply_minus_12v / supply_divider; break;
    // 25 nA at full bias gives -0.025 V, or -82 counts with gain 1 and no offset.
    case 4: volts = leakage_ground_na(now) * volts_per_na; break;
    case 5: volts = return_current_na(now) * volts_per_na; break;
    case 6: volts = bias_volts(now) / bias_divider; break;
    default: volts = hv.supply_5v; break;
  }
  // Gain and offset act on every channel, so the ground channel reads the offset alone.
  return to_counts(volts * hv.gain + hv.offset_v);
}

}  // namespace rig
