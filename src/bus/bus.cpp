// The card bus on the PC parallel port.
//
// The register address goes out on the eight data lines, the control lines
// STROBE (bit 0), AUTO FEED (bit 1) and INIT (bit 2) frame each cycle, and a
// read brings the byte back four bits at a time on the status lines SELECT,
// PAPER END, ACK and BUSY (status bits 4 to 7). Every sequence below is
// fixed: the cards rely on each step, so none may be dropped or merged.
#include "bus/bus.h"


#include "platform/bus_trace.h"
#include "platform/port_io.h"

uint16_t port_base = 0;
uint16_t status_port = 0;
uint16_t control_port = 0;
bool bus_hv_watchdog = false;

namespace {

// SELECT IN in the control register, and its phase while the watchdog line
// runs.
constexpr uint8_t select_in = 0x08;
bool select_in_running = false;
uint8_t select_in_phase = 0;
uint64_t select_in_rises = 0;

// The one writer of the control register for the station's own cycles: the
// protocol's lines (STROBE, AUTO FEED, INIT) with the watchdog line's phase.
void control_write(uint8_t lines) { platform::port_out(control_port, static_cast<uint8_t>(lines | select_in_phase)); }

// The watchdog line's next half-wave, at the start of a cycle or between
// cycles.
void select_in_flip() {
  if (!select_in_running) return;
  select_in_phase ^= select_in;
  if (select_in_phase) ++select_in_rises;
}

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

// A port that another driver holds is not the station's to try.
bool held(const PortProbe& found, uint16_t base) {
  for (int i = 0; i < found.held_count; ++i)
    if (found.held[i].base == base) return true;
  return false;
}

uint16_t find_port(const PortProbe& found) {
  for (uint16_t base : legacy_bases)
    if (!held(found, base) && port_echoes(base)) return base;
  // Add-in parallel cards sit at other addresses; try them after the PC's own.
  for (int i = 0; i < platform::port_other_base_count(); ++i) {
    const uint16_t base = platform::port_other_base(i);
    if (!held(found, base) && port_echoes(base)) return base;
  }
  return 0;
}

}  // namespace

PortProbe probe_printer_port() {
  PortProbe found;
  for (int i = 0; i < platform::port_held_count() && found.held_count < probe_max_held; ++i)
    found.held[found.held_count++] = platform::port_held(i);
  port_base = find_port(found);
  found.echoed = port_base != 0;
  // Without a port that echoes, the bus runs at 0x378.
  if (!found.echoed) port_base = 0x378;
  found.base = port_base;
  status_port = static_cast<uint16_t>(port_base + 1);
  control_port = static_cast<uint16_t>(port_base + 2);
  // The other ports go back to the system.
  platform::port_settle(port_base);

  // Bus reset: a strobe with AUTO FEED high and INIT low puts every card
  // into its idle state.
  platform::port_out(port_base, 0x00);
  control_write(0x02);
  platform::port_in(status_port);
  control_write(0x03);
  platform::port_in(status_port);
  control_write(0x02);
  platform::port_in(status_port);
  control_write(0x00);
  platform::port_in(status_port);
  // With the cards powered, some of status bits 3 to 7 are set at idle.
  found.bus_silent = (platform::port_in(status_port) & 0xF8) == 0;
  return found;
}

namespace {

// The nine port writes of a register write: an address cycle (the cards
// latch the address on its STROBE pulse), then a write data cycle with INIT
// high (the addressed register latches the data on its STROBE pulse).
struct WriteStep {
  enum Byte : uint8_t { address, value, control };
  bool to_control;   // the control register, else the data register
  Byte byte;
  uint8_t control_value;
};
constexpr WriteStep write_cycle[bus_write_port_writes] = {
    {false, WriteStep::address, 0}, {true, WriteStep::control, 0x00}, {true, WriteStep::control, 0x01},
    {true, WriteStep::control, 0x00}, {false, WriteStep::value, 0},   {true, WriteStep::control, 0x04},
    {true, WriteStep::control, 0x05}, {true, WriteStep::control, 0x04}, {true, WriteStep::control, 0x00},
};

// data_out and control_out each take the byte for their register.
template <class DataOut, class ControlOut>
void run_write_cycle(int address, int value, DataOut data_out, ControlOut control_out) {
  for (const WriteStep& step : write_cycle) {
    if (step.to_control)
      control_out(step.control_value);
    else
      data_out(static_cast<uint8_t>(step.byte == WriteStep::address ? address : value));
  }
}

// The same cycle as plain port writes, the control register's bytes as the
// protocol has them (the off path of the guardian and of a signal handler
// needs no watchdog line: it switches the high voltage off).
template <class Out>
void run_plain_write_cycle(int address, int value, Out out) {
  run_write_cycle(
      address, value, [&](uint8_t byte) { out(port_base, byte); }, [&](uint8_t byte) { out(control_port, byte); });
}

// Every access goes to the bus trace, when there is one. A trace that could
// not be written stops by itself, and the test goes on (the start-up tells
// the operator).
void trace(char direction, int address, int value) {
  platform::trace_bus_access(direction, static_cast<uint8_t>(address), static_cast<uint8_t>(value));
}

}  // namespace

void bus_write(int address, int value) {
  select_in_flip();
  run_write_cycle(
      address, value, [](uint8_t byte) { platform::port_out(port_base, byte); }, control_write);
  trace('W', address, value);
}

void bus_write_emergency(int address, int value) {
  if (port_base == 0) return;
  run_plain_write_cycle(address, value, platform::port_emergency_out);
  platform::trace_emergency_write(static_cast<uint8_t>(address), static_cast<uint8_t>(value));
}

std::array<platform::PortWrite, bus_write_port_writes> bus_write_sequence(int address, int value) {
  std::array<platform::PortWrite, bus_write_port_writes> writes{};
  size_t next = 0;
  run_plain_write_cycle(address, value, [&](uint16_t port, uint8_t byte) { writes[next++] = {port, byte}; });
  return writes;
}

namespace {

// The fourteen port accesses of a register read: an address cycle, then a
// read cycle: after its strobe the card shows the low nibble while INIT
// stays high, then the high nibble once INIT goes low with AUTO FEED high.
// The first status read of each pair lets the lines settle.
struct ReadStep {
  enum Port : uint8_t { data, status, control };
  Port port;
  uint8_t value;  // written to data (the address, when at_address) or control
  bool at_address;
  platform::PortStep::Kind kind;
};
using K = platform::PortStep::Kind;
constexpr ReadStep read_cycle[bus_read_port_steps] = {
    {ReadStep::data, 0, true, K::write},          {ReadStep::control, 0x00, false, K::write},
    {ReadStep::control, 0x01, false, K::write},   {ReadStep::control, 0x00, false, K::write},
    {ReadStep::control, 0x06, false, K::write},   {ReadStep::control, 0x07, false, K::write},
    {ReadStep::control, 0x06, false, K::write},   {ReadStep::control, 0x06, false, K::write},
    {ReadStep::status, 0, false, K::read_discarded}, {ReadStep::status, 0, false, K::read_low_nibble},
    {ReadStep::control, 0x02, false, K::write},   {ReadStep::status, 0, false, K::read_discarded},
    {ReadStep::status, 0, false, K::read_high_nibble}, {ReadStep::control, 0x00, false, K::write},
};

platform::PortStep port_step(const ReadStep& step, int address) {
  const uint16_t port = step.port == ReadStep::data ? port_base : step.port == ReadStep::status ? status_port : control_port;
  return {port, step.at_address ? static_cast<uint8_t>(address) : step.value, step.kind};
}

}  // namespace

int bus_read(int address) {
  select_in_flip();
  int value = 0;
  for (const ReadStep& step : read_cycle) {
    const platform::PortStep s = port_step(step, address);
    if (s.kind == K::write) {
      if (step.port == ReadStep::control)
        control_write(s.value);
      else
        platform::port_out(s.address, s.value);
      continue;
    }
    const uint8_t status = platform::port_in(s.address);
    if (s.kind == K::read_low_nibble) value |= (status >> 4) & 0x0F;
    if (s.kind == K::read_high_nibble) value |= status & 0xF0;
  }
  trace('R', address, value);
  return value;
}

std::array<platform::PortStep, bus_read_port_steps> bus_read_sequence(int address) {
  std::array<platform::PortStep, bus_read_port_steps> steps{};
  for (size_t i = 0; i < steps.size(); ++i) steps[i] = port_step(read_cycle[i], address);
  return steps;
}

void bus_select_in_start() {
  if (!bus_hv_watchdog) return;
  select_in_running = true;
}

// Between cycles the control register holds 0x00 and the phase: a write of
// that alone moves no card.
void bus_select_in_toggle() {
  if (!select_in_running) return;
  select_in_flip();
  control_write(0x00);
}

// Nothing is written before the port search has chosen a port.
void bus_select_in_stop() {
  if (!select_in_running) return;
  select_in_running = false;
  select_in_phase = 0;
  if (port_base != 0) control_write(0x00);
}

bool bus_select_in_running() { return select_in_running; }

uint64_t bus_select_in_rises() { return select_in_rises; }

