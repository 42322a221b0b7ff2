// The card bus on the PC parallel port.
//
// The register address goes out on the eight data lines, the control lines
// STROBE (bit 0), AUTO FEED (bit 1) and INIT (bit 2) frame each cycle, and a
// read brings the byte back four bits at a time on the status lines SELECT,
// PAPER END, ACK and BUSY (status bits 4 to 7). Every sequence below is
// fixed: the cards rely on each step, so none may be dropped or merged.
#include "bus/bus.h"

#include <cstdio>

#include "platform/port_io.h"
#include "shell/station.h"

uint16_t port_base = 0;
uint16_t status_port = 0;
uint16_t control_port = 0;

namespace {

// The three PC printer port addresses, searched in this order.
constexpr uint16_t legacy_bases[] = {0x3BC, 0x378, 0x278};

// A port is there when its data register reads back both test patterns;
// both are always written.
bool port_echoes(uint16_t base) {
  platform::port_out(base, 0x55);
  const bool first = platform::port_in(base) == 0x55;
  platform::port_out(base, 0xAA);
  const bool second = platform::port_in(base) == 0xAA;
  return first && second;
}

uint16_t find_port() {
  for (uint16_t base : legacy_bases)
    if (port_echoes(base)) return base;
  // Add-in parallel cards sit at other addresses; try them after the PC's own.
  for (int i = 0; i < platform::port_other_base_count(); ++i) {
    const uint16_t base = platform::port_other_base(i);
    if (port_echoes(base)) return base;
  }
  return 0;
}

}  // namespace

int probe_printer_port() {
  port_base = find_port();
  if (port_base == 0) {
    port_base = 0x378;
    std::snprintf(text_line, sizeof text_line, ">> WARNING : PRN-Port error ! Running at 0x378 !");
    show_message(1, 1);
  }
  status_port = static_cast<uint16_t>(port_base + 1);
  control_port = static_cast<uint16_t>(port_base + 2);
  platform::port_settle(port_base);

  // Bus reset: a strobe with AUTO FEED high and INIT low puts every card
  // into its idle state.
  platform::port_out(port_base, 0x00);
  platform::port_out(control_port, 0x02);
  platform::port_in(status_port);
  platform::port_out(control_port, 0x03);
  platform::port_in(status_port);
  platform::port_out(control_port, 0x02);
  platform::port_in(status_port);
  platform::port_out(control_port, 0x00);
  platform::port_in(status_port);
  // With the cards powered, some of status bits 3 to 7 are set at idle.
  return (platform::port_in(status_port) & 0xF8) == 0 ? 1 : 0;
}

void bus_write(int address, int value) {
  // Address cycle: the cards latch the address on the STROBE pulse.
  platform::port_out(port_base, static_cast<uint8_t>(address));
  platform::port_out(control_port, 0x00);
  platform::port_out(control_port, 0x01);
  platform::port_out(control_port, 0x00);
  // Write data cycle (INIT high): the addressed register latches the data.
  platform::port_out(port_base, static_cast<uint8_t>(value));
  platform::port_out(control_port, 0x04);
  platform::port_out(control_port, 0x05);
  platform::port_out(control_port, 0x04);
  platform::port_out(control_port, 0x00);
  platform::trace_bus_access('W', static_cast<uint8_t>(address), static_cast<uint8_t>(value));
}

int bus_read(int address) {
  platform::port_out(port_base, static_cast<uint8_t>(address));
  platform::port_out(control_port, 0x00);
  platform::port_out(control_port, 0x01);
  platform::port_out(control_port, 0x00);
  // Read cycle: after the strobe the card shows the low nibble while INIT
  // stays high, then the high nibble once INIT goes low with AUTO FEED high.
  // The first status read of each pair lets the lines settle.
  platform::port_out(control_port, 0x06);
  platform::port_out(control_port, 0x07);
  platform::port_out(control_port, 0x06);
  platform::port_out(control_port, 0x06);
  platform::port_in(status_port);
  const int low = (platform::port_in(status_port) >> 4) & 0x0F;
  platform::port_out(control_port, 0x02);
  platform::port_in(status_port);
  const int high = platform::port_in(status_port) & 0xF0;
  platform::port_out(control_port, 0x00);
  const int value = high | low;
  platform::trace_bus_access('R', static_cast<uint8_t>(address), static_cast<uint8_t>(value));
  return value;
}

// The HV-Test card's control register with bit 0x80 clear switches the high
// voltage off. Nothing happens before the port search has chosen a port.
void hv_switch_off() {
  if (port_base != 0) bus_write(0x08, 0x00);
}

// The same write sequence for a signal handler: straight to the port, no trace.
void hv_switch_off_emergency() {
  if (port_base == 0) return;
  const uint8_t steps[][2] = {{0, 0x08}, {2, 0x00}, {2, 0x01}, {2, 0x00}, {0, 0x00},
                              {2, 0x04}, {2, 0x05}, {2, 0x04}, {2, 0x00}};
  for (const auto& step : steps)
    platform::port_emergency_out(static_cast<uint16_t>(port_base + step[0]), step[1]);
}

// --- Delta-T card (registers 0x04 to 0x07) --------------------------------

int dt_status_read() { return bus_read(0x07); }
void dt_mode_write(int value) { bus_write(0x06, value); }
void dt_arm() { bus_write(0x04, 0x00); }
void dt_stop() { bus_write(0x05, 0x00); }

void dt_count_read(uint32_t& count) {
  const auto top = static_cast<uint32_t>(bus_read(0x06));
  const auto middle = static_cast<uint32_t>(bus_read(0x05));
  const auto bottom = static_cast<uint32_t>(bus_read(0x04));
  count = top * 65536u + middle * 256u + bottom;
}

// --- Cx-Test card (registers 0x00 to 0x03) --------------------------------

void cx_card_reset() {
  bus_write(0x00, 0xD0);
  bus_write(0x01, 0x00);
  wait_ticks(0);
  bus_write(0x00, 0x10);
}

// The cross-connection lines are active low.
uint16_t cx_xcon_read() {
  const int high = bus_read(0x03);
  const int low = bus_read(0x02);
  return static_cast<uint16_t>(~(high * 256 + low));
}

int cx_status_read() { return bus_read(0x00); }

void cx_line_select(int selector) { bus_write(0x00, 0x20 | selector); }
