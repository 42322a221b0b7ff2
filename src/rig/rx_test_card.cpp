// The Rx-Test card (see rx_test_card.h).
#include "rig/rx_test_card.h"

#include <algorithm>
#include <cmath>

namespace rig {
namespace {

// The fixture's leads: the plug's to every line, the card's own to its
// reference resistor.
constexpr double plug_leads_ohm = 0.02;
constexpr double resistor_leads_ohm = 0.059;
// The converter's full scale in volts, and a little beyond, where an open
// input's reading is held.
constexpr double full_scale_volts = 32767.0 / converter_counts_per_volt;
constexpr double beyond_full_scale = 2.0 * full_scale_volts;

// The line (index 0..17) an input selects, or -1.
int line_of(uint8_t select) {
  int first = -1;
  switch (select & 0x38) {
    case 0x08: first = 0; break;
    case 0x10: first = 8; break;
    case 0x20: first = 16; break;
    default: return -1;
  }
  const int input = first + (select & 7);
  return input < board_lines ? input : -1;
}

}  // namespace

double RxTestCard::input_volts(uint8_t select) const {
  select &= 0x3F;
  // Each input in the units the station reads it in, with the card's ground
  // offset, through the input's divider: ground 0.2, reference 0.4, supplies
  // 1 / 1.9 and 1 / 1.88, resistances 0.1 / 0.2 (two ohms a volt).
  const RxConverterSetup& rx = scenario_.rx_converter;
  const double offset = rx.ground_v;
  switch (select) {
    case 0x24: return offset / 0.2;
    case 0x25: return (rx.reference_v + offset) / 0.4;
    case 0x26: return (rx.plus_12v + offset) / 1.9;
    case 0x27: return (rx.minus_12v + offset) / 1.88;
    case 0x23: return (rx.reference_resistor_ohm + resistor_leads_ohm + offset) / 2.0;
    default: break;
  }
  const int line = line_of(select);
  if (line < 0) return 0.0;  // nothing connected
  const double ohm = board_.resistance_ohm(line);
  // No current through an open loop: the amplifier runs to full scale.
  if (!std::isfinite(ohm)) return beyond_full_scale;
  return (ohm + plug_leads_ohm + offset) / 2.0;
}

int16_t RxTestCard::reading(uint8_t select) const {
  return to_counts(std::clamp(input_volts(select), -beyond_full_scale, beyond_full_scale));
}

uint8_t RxTestCard::read(int reg, uint64_t) {
  switch (reg) {
    case 0: {
      const auto& stalling = scenario_.rx_converter.stalling_inputs;
      const bool stalled = std::find(stalling.begin(), stalling.end(), select_ & 0x3F) != stalling.end();
      const bool ready = converter_.flag_on_read(scenario_.rx_test.converter_answers && !stalled);
      const uint8_t echo = (select_ & 0x3F) | scenario_.rx_test.echo_floating_bits;
      return static_cast<uint8_t>(echo | (overload_ ? 0x40 : 0x00) | (ready ? 0x80 : 0x00));
    }
    case 2: return converter_.result_low();
    case 3: return converter_.result_high();
    default: return 0x00;
  }
}

void RxTestCard::write(int reg, uint8_t value, uint64_t) {
  if (reg == 0) {
    select_ = value;
    overload_ = std::abs(input_volts(value)) >= full_scale_volts;
    converter_.clear();
  } else if (reg == 1) {
    converter_.start(reading(select_), std::max(scenario_.rx_converter.ready_on_read, 1) - 1);
  }
}

void RxTestCard::bus_reset() {
  select_ = 0;
  overload_ = false;
  converter_.clear();
}

}  // namespace rig
