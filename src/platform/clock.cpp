#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "platform/console.h"
#include "platform/guardian.h"
#include "platform/shutdown.h"

namespace platform {
namespace {

using steady = std::chrono::steady_clock;

struct TimeSource {
  bool is_virtual = false;
  uint32_t step_us = 2;
  uint64_t virtual_us = 0;
  steady::time_point start = steady::now();
  uint64_t port_accesses = 0;
  // For the real-time yield: the last tick value handed out and the port
  // access count at that moment.
  uint32_t last_ms = 0;
  uint64_t last_port_accesses = 0;
  // Reads in a row that gave the same value with no port access between.
  int same_reads = 0;
  uint64_t last_present_us = 0;
  // Time spent reading nothing but the clock (tick waits), for benchmarks.
  uint64_t last_read_us = 0;
  uint64_t last_read_accesses = 0;
  uint64_t clock_wait_us = 0;
};

TimeSource& source() {
  static TimeSource s;
  return s;
}

}  // namespace

uint64_t time_us() {
  TimeSource& s = source();
  if (s.is_virtual) return s.virtual_us;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - s.start).count());
}

namespace {

uint64_t tick_of(uint64_t us) { return static_cast<uint64_t>(static_cast<double>(us) / tick_us); }
// The 32-bit count wraps after about 49.7 days, as the PC's does (through
// 64 bits: a double beyond 32 bits does not convert to 32 bits).
uint32_t ms_of_tick(uint64_t tick) {
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(tick) * tick_us / 1000.0));
}

}  // namespace

uint32_t clock_ms() {
  shutdown_poll();
  guardian_check();
  TimeSource& s = source();
  clock_step();
  uint64_t read_us = time_us();
  uint64_t tick = tick_of(read_us);
  uint32_t ms = ms_of_tick(tick);
  const bool same = ms == s.last_ms && s.port_accesses == s.last_port_accesses;
  s.same_reads = same ? s.same_reads + 1 : 0;
  if (!s.is_virtual && s.same_reads >= 2) {
    // A loop that reads nothing but the clock (a tick wait: the value noted,
    // then read until it changes) need not spin: the value cannot change
    // before the next tick edge, so sleep until just after it (a stop
    // signal is honoured at the next read).
    const auto edge_us = static_cast<uint64_t>(std::ceil(static_cast<double>(tick + 1) * tick_us));
    std::this_thread::sleep_until(s.start + std::chrono::microseconds(edge_us));
    read_us = time_us();
    tick = tick_of(read_us);
    ms = ms_of_tick(tick);
    s.same_reads = 0;
  }
  if (s.port_accesses == s.last_read_accesses) s.clock_wait_us += read_us - s.last_read_us;
  s.last_read_us = read_us;
  s.last_read_accesses = s.port_accesses;
  if (!s.is_virtual) {
    s.last_ms = ms;
    s.last_port_accesses = s.port_accesses;
    // While a test runs without touching the keyboard, keep the terminal
    // up to date with the screen model about 30 times a second.
    const uint64_t now = time_us();
    if (now - s.last_present_us >= 33000) {
      s.last_present_us = now;
      console_present();
    }
  }
  return ms;
}

void clock_use_virtual(uint32_t step_us) {
  TimeSource& s = source();
  s.is_virtual = true;
  s.step_us = step_us;
  s.virtual_us = 0;
}

void clock_use_real() {
  TimeSource& s = source();
  s.is_virtual = false;
  s.start = steady::now();
  s.last_ms = 0;
  s.last_port_accesses = s.port_accesses - 1;
}

bool clock_is_virtual() { return source().is_virtual; }

void clock_advance_us(uint64_t us) {
  TimeSource& s = source();
  if (s.is_virtual) s.virtual_us += us;
}

void clock_step() {
  TimeSource& s = source();
  if (s.is_virtual) s.virtual_us += s.step_us;
}

void clock_note_port_access() {
  TimeSource& s = source();
  ++s.port_accesses;
  clock_step();
}

uint64_t port_access_count() { return source().port_accesses; }

uint64_t clock_wait_us() { return source().clock_wait_us; }

}  // namespace platform
