// The card bus's wire protocol as every card decodes it, behind the PC
// parallel port's data lines and its control lines STROBE (bit 0), AUTO FEED
// (bit 1) and INIT (bit 2):
//
//   STROBE with INIT and AUTO FEED low   address cycle: latch the data lines
//   STROBE with INIT high, AUTO FEED low write cycle: latch the data lines
//                                        into the addressed register
//   STROBE with INIT and AUTO FEED high  read cycle: the addressed card puts
//                                        bits 0-3 of its register on status
//                                        bits 4-7 while INIT stays high, and
//                                        bits 4-7 once INIT goes low (AUTO
//                                        FEED still high); AUTO FEED low ends
//                                        the cycle
//   STROBE with AUTO FEED high, INIT low bus reset: every card goes idle
//
// The rig decodes the program's port accesses with it, and so do the
// scripted card buses of the unit tests.
#pragma once

#include <cstdint>

namespace rig {

// What sits behind the decoder: the sixteen registers of the cards.
class CardRegisters {
 public:
  virtual ~CardRegisters() = default;
  virtual uint8_t register_read(uint8_t address) = 0;
  virtual void register_write(uint8_t address, uint8_t value) = 0;
  virtual void bus_reset() = 0;
};

// The state of the lines and of the cards' address latch. A rig shared by
// several processes (the station and its guardian) keeps it in shared
// memory: the lines are one, whoever drives them.
struct WireLines {
  uint8_t data = 0;
  uint8_t control = 0;
  uint8_t address = 0xFF;
  bool read_cycle = false;
  uint8_t read_value = 0xFF;
};

class WireDecoder {
 public:
  explicit WireDecoder(CardRegisters& cards) : cards_(cards) {}
  // Keep the lines in shared (not owned; holding what this decoder had).
  void share(WireLines* shared) {
    *shared = *lines_;
    lines_ = shared;
  }

  // The PC wrote its data register (the data lines follow it).
  void data_written(uint8_t value) { lines_->data = value; }
  // The PC wrote its control register. powered: the card bus has power; an
  // unpowered bus decodes nothing.
  void control_written(uint8_t value, bool powered = true);

  // The nibble the addressed card drives onto status bits 4-7 (0x0F, the
  // released lines floating high, outside a read cycle).
  uint8_t nibble() const;
  uint8_t data() const { return lines_->data; }
  uint8_t control() const { return lines_->control; }

 private:
  CardRegisters& cards_;
  WireLines own_;
  WireLines* lines_ = &own_;
};

}  // namespace rig
