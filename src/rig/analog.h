// What the two converter cards' inputs carry: the HV-Test card's eight
// channels (ground, 2.5 V reference, the supplies, the two leakage currents
// and the high-voltage bias) and the Rx-Test card's inputs (the line inputs
// and the card's own references).
//
// For now these are the values of a healthy station with a good board: the
// supplies at their nominal voltages, 25 nA of cross-charge current, a bias
// of 480 V that rises after switch-on and decays after switch-off, and line
// resistances of 0.05 Ohm. A fuller model of the board (leakage, weak supply,
// per-line resistance) replaces the bodies of these functions; the cards ask
// nothing else of it.
#pragma once

#include <cstdint>

#include "rig/scenario.h"

namespace rig {

// Converter full scale: +-32768 counts are +-10 V.
inline constexpr double converter_counts_per_volt = 3276.8;

class AnalogModel {
 public:
  explicit AnalogModel(const Scenario& scenario) : scenario_(scenario) {}

  // The HV-Test card switched its high voltage on or off at now (us).
  void high_voltage_switched(bool on, uint64_t now);
  double bias_volts(uint64_t now) const;

  // One conversion of HV-Test channel 0..7.
  int16_t hv_reading(int channel, uint64_t now) const;
  // One conversion of the Rx-Test input selected by select (bits 0..5).
  int16_t rx_reading(uint8_t select, uint64_t now) const;

 private:
  const Scenario& scenario_;
  bool hv_on_ = false;
  uint64_t hv_changed_us_ = 0;
  double bias_at_change_ = 0.0;
};

}  // namespace rig
