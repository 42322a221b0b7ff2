// The card bus behind the PC parallel port.
//
// Sixteen 8-bit registers: Cx-Test card 0x00-0x03, Delta-T card 0x04-0x07,
// HV-Test card 0x08-0x0B, Rx-Test card 0x0C-0x0F. Every access goes through
// bus_read and bus_write, each a fixed sequence of port accesses.
#pragma once

#include <array>
#include <cstdint>

#include "platform/port_io.h"

// A converter card's reading is a 16-bit two's complement value; +-32768
// counts are +-10 V at the converter.
inline constexpr double counts_per_volt = 3276.8;

extern uint16_t port_base;
extern uint16_t status_port;
extern uint16_t control_port;

// What the port search found, for the start-up to tell and act on.
inline constexpr int probe_max_held = 4;
struct PortProbe {
  uint16_t base = 0;        // the port the bus runs on from now on (port_base)
  bool echoed = false;      // a port echoed both patterns; false: none did, the bus runs at 0x378
  bool bus_silent = false;  // status bits 3 to 7 all 0 after the bus reset: no card answers
  // Ports another driver holds: not tried, and no cycle runs on them.
  int held_count = 0;
  platform::PortHeld held[probe_max_held];
};

// Find the printer port, settle on it for the run and reset the card bus.
// Nothing is shown here: the caller says what was found.
PortProbe probe_printer_port();
int bus_read(int address);
void bus_write(int address, int value);

// The high-voltage watchdog line: SELECT IN (control bit 3, pin 17), which
// the card bus never uses. A station whose high-voltage supply is enabled
// through a retriggerable monostable on that pin (pptest --hv-watchdog)
// sets bus_hv_watchdog; without it SELECT IN stays 0 and every control
// write is one of the protocol's 0x00 to 0x07.
//
// From bus_select_in_start (just before the switch-on write) to
// bus_select_in_stop (after the wait for the bias to fall) SELECT IN is a
// square wave: every bus cycle flips it at its first control write and
// carries it unchanged through its STROBE, AUTO FEED and INIT sequence, and
// bus_select_in_toggle flips it between cycles, for the pauses in which no
// cycle runs. Each rise (0 to 1) retriggers the monostable; a period
// without one lets it drop the high voltage. bus_select_in_rises counts the
// rises, so that the layer above, which keeps the time, can tell how long
// the line went without one. bus_select_in_stop leaves SELECT IN at 0.
extern bool bus_hv_watchdog;
void bus_select_in_start();
void bus_select_in_toggle();
void bus_select_in_stop();
bool bus_select_in_running();
uint64_t bus_select_in_rises();
// The same write cycle for a signal handler: straight to the port with
// async-signal-safe calls only, and traced the same way. Nothing happens
// before the port search has chosen a port.
void bus_write_emergency(int address, int value);
// The port writes of bus_write(address, value) on the port the search has
// chosen, in their order: for a process of its own (the guardian) that must
// make the same write when the station can no longer.
inline constexpr int bus_write_port_writes = 9;
std::array<platform::PortWrite, bus_write_port_writes> bus_write_sequence(int address, int value);
// The port accesses of bus_read(address) in their order, for the same
// process (which reads the HV-Test card back after its switch-off).
inline constexpr int bus_read_port_steps = 14;
std::array<platform::PortStep, bus_read_port_steps> bus_read_sequence(int address);
