// The card bus's wire decoder (see wire.h).
#include "rig/wire.h"

namespace rig {
namespace {
constexpr uint8_t strobe = 0x01;
constexpr uint8_t auto_feed = 0x02;
constexpr uint8_t init = 0x04;
}  // namespace

void WireDecoder::control_written(uint8_t value, bool powered) {
  const bool strobe_edge = !(control_ & strobe) && (value & strobe);
  control_ = value;
  if (!(value & auto_feed)) read_cycle_ = false;
  if (!strobe_edge || !powered) return;
  const bool af = value & auto_feed, in = value & init;
  if (!af && !in) {
    address_ = data_;
  } else if (!af && in) {
    cards_.register_write(address_, data_);
  } else if (af && in) {
    read_value_ = cards_.register_read(address_);
    read_cycle_ = true;
  } else {
    address_ = 0xFF;
    read_cycle_ = false;
    cards_.bus_reset();
  }
}

uint8_t WireDecoder::nibble() const {
  if (!read_cycle_) return 0x0F;
  return (control_ & init) ? (read_value_ & 0x0F) : (read_value_ >> 4);
}

}  // namespace rig
