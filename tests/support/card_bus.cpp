#include "support/card_bus.h"

#include "support/recording_port.h"

namespace testing_support {

void CardBus::attach() { attach_at_378(*this); }

uint8_t CardBus::in(uint16_t address) {
  if (address == 0x378) return wire_.data();
  // Status: bits 0-2 unused (read 1), bit 3 the bus's power-good line, bits
  // 4-7 the nibble the addressed register drives.
  if (address == 0x379) return static_cast<uint8_t>(0x0F | (wire_.nibble() << 4));
  return 0xFF;
}

void CardBus::out(uint16_t address, uint8_t value) {
  if (address == 0x378) wire_.data_written(value);
  if (address == 0x37A) wire_.control_written(value);
}

uint8_t CardBus::register_read(uint8_t address) {
  const int value = on_read(address & 0x0F) & 0xFF;
  log.push_back({'R', address & 0x0F, value});
  return static_cast<uint8_t>(value);
}

void CardBus::register_write(uint8_t address, uint8_t value) {
  log.push_back({'W', address & 0x0F, value});
  on_write(address & 0x0F, value);
}

}  // namespace testing_support
