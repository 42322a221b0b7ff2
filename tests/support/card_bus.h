// A scripted card bus for unit tests of the card users: a PC port at 0x378
// whose bus cycles the rig's own wire decoder decodes, handing each register
// access to the test instead of to the rig's cards.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/port_io.h"
#include "rig/wire.h"

namespace testing_support {

class CardBus : public platform::PortBackend, private rig::CardRegisters {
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
  uint8_t register_read(uint8_t address) override;
  void register_write(uint8_t address, uint8_t value) override;
  void bus_reset() override {}
  rig::WireDecoder wire_{*this};
};

}  // namespace testing_support
