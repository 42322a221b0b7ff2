// A scripted card bus for unit tests of the card users: decodes the bus
// cycles on a PC port at 0x378 (address on the STROBE of an address cycle,
// data on the STROBE of a write cycle, the two nibbles of a read on the
// status lines) and hands each register access to the test.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/port_io.h"

namespace testing_support {

class CardBus : public platform::PortBackend {
 public:
  struct Access {
    char kind;  // 'R' or 'W'
    int address;
    int value;
  };

  // The value a register read gives; by default every register reads 0xFF.
  std::function<int(int address)> on_read = [](int) { return 0xFF; };
  // Called after every register write.
  std::function<void(int address, int value)> on_write = [](int, int) {};

  std::vector<Access> log;

  uint8_t in(uint16_t address) override;
  void out(uint16_t address, uint8_t value) override;

  // Point the program's bus at this port (the port search is skipped).
  void attach();

 private:
  uint8_t data_ = 0;
  uint8_t control_ = 0;
  int address_ = 0;
  int read_value_ = 0;
};

}  // namespace testing_support
