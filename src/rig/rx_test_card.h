// The Rx-Test card (registers 0x0C-0x0F) and what its converter's inputs
// carry: the line inputs of the connector under test (all pads shorted) and
// the card's own references.
//
//  0x0C  input selector: reads back bits 0-5 of the last byte written; bit
//        0x40 shows while the selected input drives the converter beyond
//        full scale (an open line), bit 0x80 when a conversion is ready
//  0x0D  a write starts a conversion of the selected input
//  0x0E  result, low byte
//  0x0F  result, high byte
//
// The selector's groups: 0x08 inputs 0-7, 0x10 inputs 8-15, 0x20 inputs
// 16-23. Inputs 0-17 are the connector's lines 1-18; 0x23 is the 10 Ohm
// reference resistor, 0x24 ground, 0x25 the 2.5 V reference, 0x26 and 0x27
// the +12 V and -12 V supplies. Anything else selects nothing (0 V).
//
// The converter shows ready on a set read of 0x0C after its start (the
// third unless the scenario says otherwise; never when it has stopped
// answering) and takes no time of its own beyond those reads, as on the real
// card, whose conversion ends within a few bus cycles.
#pragma once

#include <cstdint>

#include "rig/board.h"
#include "rig/converter.h"
#include "rig/scenario.h"

namespace rig {

class RxTestCard {
 public:
  RxTestCard(const Scenario& scenario, const Board& board) : scenario_(scenario), board_(board) {}
  uint8_t read(int reg, uint64_t now);
  void write(int reg, uint8_t value, uint64_t now);
  void bus_reset();

  // The converter's input in volts for a selector value (bits 0..5), without
  // noise; beyond +-10 V the converter holds full scale.
  double input_volts(uint8_t select) const;

 private:
  // One conversion of the selected input, in counts.
  int16_t reading(uint8_t select) const;

  const Scenario& scenario_;
  const Board& board_;
  uint8_t select_ = 0;
  bool overload_ = false;
  Converter converter_;
};

}  // namespace rig
