// The simulated test rig: the PC port, the wire decoder and the card bus
// (see rig.h).
#include "rig/rig.h"

#include <cstdio>

#include "platform/clock.h"

namespace rig {
namespace {

constexpr uint8_t strobe = 0x01;
constexpr uint8_t auto_feed = 0x02;
constexpr uint8_t init = 0x04;
constexpr uint8_t bidirectional = 0x20;

// Status bits 0-2 are unused on the PC and read 1.
constexpr uint8_t unused_status_bits = 0x07;
constexpr uint8_t power_good = 0x08;

bool is_pc_base(uint16_t base) { return base == 0x3BC || base == 0x378 || base == 0x278; }

}  // namespace

Rig::Rig(Scenario scenario)
    : scenario_(std::move(scenario)),
      board_(scenario_),
      analog_(scenario_),
      delta_t_(scenario_),
      cx_test_(scenario_, board_, delta_t_),
      hv_test_(scenario_, analog_),
      rx_test_(scenario_, analog_) {}

bool Rig::card_bus_alive() const { return scenario_.powered; }

uint8_t Rig::in(uint16_t address) {
  if (!scenario_.port_base) return 0xFF;
  switch (address - *scenario_.port_base) {
    case 0: return (control_ & bidirectional) ? 0xFF : data_;  // no card drives the data lines
    case 1: return status();
    case 2: return static_cast<uint8_t>(control_ | 0xC0);      // bits 6, 7 read 1
    default: return 0xFF;
  }
}

void Rig::out(uint16_t address, uint8_t value) {
  if (!scenario_.port_base) return;
  const int offset = address - *scenario_.port_base;
  if (offset == 0) data_ = value;
  if (offset == 2) control_written(value);
}

uint8_t Rig::status() const {
  if (!card_bus_alive()) return unused_status_bits;
  uint8_t nibble = 0x0F;  // released lines float high
  if (read_cycle_) nibble = (control_ & init) ? (read_value_ & 0x0F) : (read_value_ >> 4);
  return static_cast<uint8_t>(unused_status_bits | power_good | (nibble << 4));
}

void Rig::control_written(uint8_t value) {
  const bool strobe_edge = !(control_ & strobe) && (value & strobe);
  control_ = value;
  if (!(value & auto_feed)) read_cycle_ = false;
  if (!strobe_edge || !card_bus_alive()) return;
  const bool af = value & auto_feed, in = value & init;
  if (!af && !in) {
    address_ = data_;
  } else if (!af && in) {
    card_write(address_, data_);
  } else if (af && in) {
    read_value_ = card_read(address_);
    read_cycle_ = true;
  } else {
    bus_reset();
  }
}

void Rig::card_write(uint8_t address, uint8_t value) {
  if (address > 0x0F) return;
  const uint64_t now = platform::time_us();
  const int reg = address & 3;
  switch (address >> 2) {
    case 0:
      if (scenario_.cx_test.present) cx_test_.write(reg, value, now);
      break;
    case 1:
      if (scenario_.delta_t.present) delta_t_.write(reg, value, now);
      break;
    case 2:
      if (scenario_.hv_test.present) hv_test_.write(reg, value, now);
      break;
    default:
      if (scenario_.rx_test.present) rx_test_.write(reg, value, now);
      break;
  }
}

uint8_t Rig::card_read(uint8_t address) {
  if (address > 0x0F) return 0xFF;
  const uint64_t now = platform::time_us();
  const int reg = address & 3;
  switch (address >> 2) {
    case 0: return scenario_.cx_test.present ? cx_test_.read(reg, now) : 0xFF;
    case 1: return scenario_.delta_t.present ? delta_t_.read(reg, now) : 0xFF;
    case 2: return scenario_.hv_test.present ? hv_test_.read(reg, now) : 0xFF;
    default: return scenario_.rx_test.present ? rx_test_.read(reg, now) : 0xFF;
  }
}

void Rig::bus_reset() {
  address_ = 0xFF;
  read_cycle_ = false;
  cx_test_.bus_reset();
  delta_t_.bus_reset();
  hv_test_.bus_reset(platform::time_us());
  rx_test_.bus_reset();
}

int Rig::other_base_count() const {
  return scenario_.port_base && !is_pc_base(*scenario_.port_base) ? 1 : 0;
}

uint16_t Rig::other_base(int index) const {
  return index == 0 && other_base_count() == 1 ? *scenario_.port_base : 0;
}

void Rig::flip_bf_switch() { scenario_.switch_at_b = !scenario_.switch_at_b; }

bool Rig::high_voltage_on() const {
  return card_bus_alive() && scenario_.hv_test.present && hv_test_.high_voltage_on();
}

std::string Rig::status_line() const {
  char line[81];
  std::snprintf(line, sizeof line, "Rig: B/F switch at %c (F12 flips it)   high voltage %s   %s",
                switch_at_b() ? 'B' : 'F', high_voltage_on() ? "ON " : "off", scenario_.name.c_str());
  return line;
}

}  // namespace rig
