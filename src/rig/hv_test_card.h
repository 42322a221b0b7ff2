// The HV-Test card (registers 0x08-0x0B) and what its converter's eight
// channels carry: ground, the 2.5 V reference, the supplies, the two leakage
// currents of the board under test and the high-voltage bias.
//
//  0x08  control latch: channel in bits 0-2, high voltage on in bit 0x80;
//        reads back every bit written except 0x40, the converter's BUSY
//  0x09  a write starts a conversion of the selected channel
//  0x0A  result, high byte
//  0x0B  result, low byte
//
// For now the channels carry the values of a healthy station with a good
// board: the supplies at their nominal voltages, 25 nA of cross-charge
// current, a bias of 480 V that rises after switch-on and decays after
// switch-off.
#pragma once

#include <cstdint>

#include "rig/converter.h"
#include "rig/scenario.h"

namespace rig {

class HvTestCard {
 public:
  explicit HvTestCard(const Scenario& scenario) : scenario_(scenario) {}
  uint8_t read(int reg, uint64_t now);
  void write(int reg, uint8_t value, uint64_t now);
  void bus_reset(uint64_t now);
  bool high_voltage_on() const { return control_ & 0x80; }
  double bias_volts(uint64_t now) const;

 private:
  void high_voltage_switched(bool on, uint64_t now);
  // One conversion of channel 0..7.
  int16_t reading(int channel, uint64_t now) const;

  const Scenario& scenario_;
  uint8_t control_ = 0;
  Converter converter_;
  // The bias: where it stood at the last switching, and when that was.
  bool hv_on_ = false;
  uint64_t hv_changed_us_ = 0;
  double bias_at_change_ = 0.0;
};

}  // namespace rig
