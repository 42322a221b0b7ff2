#include "support/card_bus.h"

#include "support/recording_port.h"

namespace testing_support {

namespace {
constexpr uint8_t strobe = 0x01, auto_feed = 0x02, init = 0x04;
}

void CardBus::attach() { attach_at_378(*this); }

uint8_t CardBus::in(uint16_t address) {
  if (address == 0x378) return data_;
  if (address != 0x379) return 0xFF;
  // Low nibble while INIT is high after a read strobe, then the high nibble.
  if ((control_ & (init | auto_feed)) == (init | auto_feed))
    return static_cast<uint8_t>((read_value_ & 0x0F) << 4);
  if ((control_ & (init | auto_feed)) == auto_feed) return static_cast<uint8_t>(read_value_ & 0xF0);
  return 0x78;
}

void CardBus::out(uint16_t address, uint8_t value) {
  if (address == 0x378) {
    data_ = value;
    return;
  }
  if (address != 0x37A) return;
  const bool rising_strobe = (value & strobe) && !(control_ & strobe);
  control_ = value;
  if (!rising_strobe) return;
  switch (value & (init | auto_feed)) {
    case 0:  // address cycle
      address_ = data_ & 0x0F;
      break;
    case init:  // write data cycle
      log.push_back({'W', address_, data_});
      on_write(address_, data_);
      break;
    case init | auto_feed:  // read cycle
      read_value_ = on_read(address_) & 0xFF;
      log.push_back({'R', address_, read_value_});
      break;
    default:
      break;
  }
}

}  // namespace testing_support
