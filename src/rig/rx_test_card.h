// The Rx-Test card (registers 0x0C-0x0F) and what its converter's inputs
// carry: the line inputs of the connector (all pads shorted) and the card's
// own references.
//
//  0x0C  input selector: reads back bits 0-5 of the last byte written, and
//        the converter's ready flag in bit 0x80
//  0x0D  a write starts a conversion of the selected input
//  0x0E  result, low byte
//  0x0F  result, high byte
//
// For now the inputs carry the values of a healthy station with a good
// board: lines of 0.05 Ohm with the pads shorted.
#pragma once

#include <cstdint>

#include "rig/converter.h"
#include "rig/scenario.h"

namespace rig {

class RxTestCard {
 public:
  explicit RxTestCard(const Scenario& scenario) : scenario_(scenario) {}
  uint8_t read(int reg, uint64_t now);
  void write(int reg, uint8_t value, uint64_t now);
  void bus_reset();

 private:
  // One conversion of the input selected by select (bits 0..5).
  int16_t reading(uint8_t select, uint64_t now) const;

  const Scenario& scenario_;
  uint8_t select_ = 0;
  Converter converter_;
};

}  // namespace rig
