// The HV-Test card (registers 0x08-0x0B) and the board under test as the
// high voltage sees it.
//
//  0x08  control latch: channel in bits 0-2, high voltage on in bit 0x80;
//        reads back every bit written except 0x40, the converter's BUSY
//  0x09  a write starts a conversion of the selected channel
//  0x0A  result, high byte
//  0x0B  result, low byte
//
// The converter's eight channels carry: 0 ground, 1 the 2.5 V reference,
// 2 and 3 the +12 V and -12 V supplies through 13 : 31, 4 the leakage to
// ground and 5 the return current (1 V per uA, negative), 6 the bias through
// 3.33 : 503.33 and its trim, 7 the +5 V supply. The converter reads an
// input of v volts as v x gain + offset, held at +-10 V, and shows BUSY from
// the configured read of 0x08 after a start until the next write of 0x08.
//
// While the control latch holds 0x80 the high voltage is on: the bias rises
// towards the supply's voltage and, after switch-off, decays towards its
// floor, each with its own time constant. A station with the high-voltage
// watchdog fitted (hv_watchdog.h) has a relay in the card's output: while it
// is open the connector is off the high voltage, and its bias decays as
// after a switch-off. The board's currents follow the
// bias: the cross-charge current through both channels, extra leakage to
// ground and extra return current, and a breakdown to ground that sets in
// after the high voltage has been on for a while.
#pragma once

#include <cstdint>

#include "rig/converter.h"
#include "rig/scenario.h"

namespace rig {

// The card's control latch and the bias's history: what the high voltage
// is. A rig shared by several processes keeps it in shared memory, so that a
// switch-off by any of them is the card's.
struct HvLatch {
  uint8_t control = 0;
  // The watchdog's relay in the card's output is open (never without the
  // circuit).
  bool relay_open = false;
  // The bias: whether the connector has the high voltage (the card's switch
  // on and the relay closed), where the bias stood at its last switching,
  // and when that was; the moment the high voltage last went on.
  bool hv_on = false;
  bool been_on = false;
  uint64_t hv_changed_us = 0;
  uint64_t hv_on_since_us = 0;
  double bias_at_change = 0.0;
};

class HvTestCard {
 public:
  explicit HvTestCard(const Scenario& scenario) : scenario_(scenario) {}
  // Keep the latch in shared (not owned; holding what this card had).
  void share(HvLatch* shared) {
    *shared = *latch_;
    latch_ = shared;
  }
  uint8_t read(int reg, uint64_t now);
  void write(int reg, uint8_t value, uint64_t now);
  void bus_reset(uint64_t now);
  // The card's own switch (register 0x08's bit 0x80).
  bool high_voltage_on() const { return latch_->control & 0x80; }
  uint8_t control() const { return latch_->control; }
  // The watchdog's relay in the card's output opened or closed at rig time
  // at (no earlier than the last switching: the rig follows the line at
  // every port write, before the write). At the card's making it is closed.
  void relay_switched(bool closed, uint64_t at);
  bool relay_closed() const { return !latch_->relay_open; }
  // The connector has the high voltage: the card's switch on, the relay
  // closed.
  bool connector_on() const { return latch_->hv_on; }

  // What the channels carry at a moment (volts at the converter's input for
  // the bias, nA as the station shows them for the currents).
  double bias_volts(uint64_t now) const;
  double leakage_ground_na(uint64_t now) const;
  double return_current_na(uint64_t now) const;
  // The time (us) from the last switch-off until the bias is down to volts,
  // from where it stood at the switch-off; 0 when it already was, and
  // UINT64_MAX when it never gets there.
  uint64_t fall_time_us(double volts) const;

 private:
  void high_voltage_switched(bool on, uint64_t now);
  // The board's currents scale with the bias against the supply's voltage.
  double bias_share(uint64_t now) const;
  bool broken_down(uint64_t now) const;
  // The converter has stopped answering under the high voltage.
  bool converter_stopped(uint64_t now) const;
  // One conversion of channel 0..7.
  int16_t reading(int channel, uint64_t now) const;

  const Scenario& scenario_;
  Converter converter_;
  HvLatch own_;
  HvLatch* latch_ = &own_;
};

}  // namespace rig
