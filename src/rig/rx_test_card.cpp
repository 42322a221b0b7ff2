// The Rx-Test card (see rx_test_card.h).
#include "rig/rx_test_card.h"

namespace rig {
namespace {

// Ready comes with the third read of 0x0C after a start.
constexpr int reads_before_ready = 2;

constexpr double line_resistance_ohm = 0.05;

}  // namespace

uint8_t RxTestCard::read(int reg, uint64_t) {
  switch (reg) {
    case 0: {
      const bool ready = converter_.flag_on_read(scenario_.rx_test.converter_answers);
      return static_cast<uint8_t>((select_ & 0x3F) | (ready ? 0x80 : 0x00));
    }
    case 2: return converter_.result_low();
    case 3: return converter_.result_high();
    default: return 0x00;
  }
}

void RxTestCard::write(int reg, uint8_t value, uint64_t now) {
  if (reg == 0) {
    select_ = value;
    converter_.clear();
  } else if (reg == 1) {
    converter_.start(reading(select_, now), reads_before_ready);
  }
}

void RxTestCard::bus_reset() {
  select_ = 0;
  converter_.clear();
}

int16_t RxTestCard::reading(uint8_t select, uint64_t) const {
  select &= 0x3F;
  // The card's references: the converter sees the ground, 2.5 V through its
  // 0.4 divider, the supplies through 0.19 and 0.188, the 10 Ohm resistor
  // through the 0.2 / 0.1 current scale (with its 0.059 Ohm of leads).
  switch (select) {
    case 0x24: return to_counts(0.0);
    case 0x25: return to_counts(2.5 / 0.4);
    case 0x26: return to_counts(12.0 / 1.9);
    case 0x27: return to_counts(-12.0 / 1.88);
    case 0x23: return to_counts((10.0 + 0.059) / 2.0);
    default: break;
  }
  const int group = select >> 3, input = select & 7;
  const bool line_input = (group == 1 || group == 2) || (group == 4 && input < 2);
  // A line input: the line with all pads shorted, plus 0.02 Ohm of leads.
  if (line_input) return to_counts((line_resistance_ohm + 0.02) / 2.0);
  return to_counts(0.0);
}

}  // namespace rig
