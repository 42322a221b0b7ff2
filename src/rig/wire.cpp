// The card bus's wire decoder (see wire.h).
#include "rig/wire.h"

namespace rig {
namespace {
constexpr uint8_t strobe = 0x01;
constexpr uint8_t auto_feed = 0x02;
constexpr uint8_t init = 0x04;
}  // namespace

void WireDecoder::control_written(uint8_t value, bool powered) {
  WireLines& l = *lines_;
  // Taken against the old control value, so before the store below. INIT dropping while STROBE
  // stays high is no edge, hence no bus reset.
  const bool strobe_edge = !(l.control & strobe) && (value & strobe);
  l.control = value;
  if (!(value & auto_feed)) l.read_cycle = false;
  if (!strobe_edge || !powered) return;
  const bool af = value & auto_feed, in = value & init;
  if (!af && !in) {
    l.address = l.data;
  } else if (!af && in) {
    cards_.register_write(l.address, l.data);
  } else if (af && in) {
    // Read once per cycle, so both nibbles come from the same value even if the register changes
    // in between.
    l.read_value = cards_.register_read(l.address);
    l.read_cycle = true;
  } else {
    l.address = 0xFF;
    l.read_cycle = false;
    cards_.bus_reset();
  }
}

uint8_t WireDecoder::nibble() const {
  const WireLines& l = *lines_;
  if (!l.read_cycle) return 0x0F;
  // A latched 0xA5 gives 0x05 while INIT is high, then 0x0A.
  return (l.control & init) ? (l.read_value & 0x0F) : (l.read_value >> 4);
}

}  // namespace rig
