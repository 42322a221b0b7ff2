// The high-voltage watchdog that a station may have fitted beside its test
// cards, outside the PC: a retriggerable monostable (a 74HC123) on the
// port's SELECT IN line (pin 17), whose output holds a relay in the HV-Test
// card's output closed. Every rise of SELECT IN (control bit 3 going to 1;
// the pin itself falls, as the port inverts the line) starts the period
// afresh; a period without one opens the relay, and the connector is off
// the high voltage whatever the card's switch says. At rest, and whenever
// the PC's software stops, the relay is open.
//
// In the rig the circuit is two things:
//
//   the line's model, kept in shared memory by whoever drives the port (the
//   station, its guardian): the time of the last rise, on the monotonic
//   clock and on the rig's own; from it every process that drives the rig
//   works out, at each port write, whether the relay opened meanwhile and
//   when, so that the bias it shows decays from that moment;
//
//   a small process of the rig's own (hv_watchdog_start), outside the
//   station's processes and its process group, for the time when nothing
//   drives the port: it sleeps until the period of the last rise ends and,
//   should no rise have come, marks the high voltage at the connector off in
//   the rig's state (RigOutputs), at the moment the relay opened. It ends
//   when every process that holds the rig (the station, its guardian) has
//   ended, however they ended.
//
// Without the circuit fitted (the station's default) none of it exists and
// the relay is always closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace rig {

struct RigOutputs;

// SELECT IN in the PC's control register.
inline constexpr uint8_t select_in_bit = 0x08;

// The line as the circuit sees it, in memory shared by every process that
// drives the rig and by the watchdog's own process.
struct WatchdogLine {
  // The last rise of SELECT IN: CLOCK_MONOTONIC nanoseconds and the rig's
  // time (0: none since the rig was made, the relay has never closed).
  std::atomic<uint64_t> last_rise_ns{0};
  std::atomic<uint64_t> last_rise_rig_us{0};
  // Rises so far.
  std::atomic<uint64_t> rises{0};
  // The watchdog's process (0: none started).
  std::atomic<int32_t> pid{0};
};

// The period as the two clocks count it: nanoseconds of the monotonic clock
// (the circuit's own time), microseconds of the rig's time (at a speed
// factor, that many times more).
struct WatchdogPeriod {
  uint64_t ns = 0;
  uint64_t rig_us = 0;
};
WatchdogPeriod watchdog_period(double ms, uint32_t speed);

// Whether the relay is closed at rig time now_us, after the last rise.
inline bool relay_closed_at(const WatchdogLine& line, const WatchdogPeriod& period, uint64_t now_us) {
  const uint64_t rise = line.last_rise_rig_us.load(std::memory_order_acquire);
  return line.rises.load(std::memory_order_acquire) != 0 && now_us - rise <= period.rig_us;
}

// Starts the watchdog's process for the rig's state at outputs and the line
// at line (both in shared memory that the process inherits). Returns the
// descriptor whose close (by every process that holds it: the station, and
// its guardian forked after it) ends the process, or -1 with the reason.
int hv_watchdog_start(WatchdogLine& line, RigOutputs& outputs, const WatchdogPeriod& period,
                      std::string& error);

// One look of the watchdog's process at monotonic time now_ns: when the
// period of the last rise has ended and the state still shows the high
// voltage on at the connector, it shows it off, as of the moment the relay
// opened, changed by process pid. Returns the monotonic time of the next
// look that may find something to do.
uint64_t hv_watchdog_look(const WatchdogLine& line, RigOutputs& outputs, const WatchdogPeriod& period,
                          uint64_t now_ns, int32_t pid);

}  // namespace rig
