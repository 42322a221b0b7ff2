/*
 * Derives one station time from either a scaled steady clock or a counter moved by hand, and cuts
 * it into timer ticks. All calls but wall_us work on one shared TimeSource, and clock_use_virtual
 * and clock_use_real choose which of its fields count. The waits work out the next tick edge in
 * station time, then move the counter there or sleep until the matching steady moment. time_us
 * itself moves nothing, so on the virtual clock progress comes from clock_step, clock_advance_us
 * and the waits.
 */
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform {
namespace {

using steady = std::chrono::steady_clock;

struct TimeSource {
  bool is_virtual = false;
  uint32_t step_us = 2;
  uint64_t virtual_us = 0;
  uint32_t speed = 1;
  steady::time_point start = steady::now();
  uint64_t port_accesses = 0;
  // Time spent in tick waits, for benchmarks.
  uint64_t clock_wait_us = 0;
};

TimeSource& source() {
  static TimeSource s;
  return s;
}

const steady::time_point process_start = steady::now();

uint64_t tick_of(uint64_t us) { return static_cast<uint64_t>(static_cast<double>(us) / tick_us); }
// The 32-bit count wraps after about 49.7 days, as the PC's does (through
// 64 bits: a double beyond 32 bits does not convert to 32 bits).
uint32_t ms_of_tick(uint64_t tick) {
  // The fraction is cut off after the product, so it never builds up: tick 1 gives 54 ms, tick 2
  // gives 109, tick 18 gives 989.
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<double>(tick) * tick_us / 1000.0));
}

// The first microsecond of the tick after this one.
uint64_t next_tick_edge_us(uint64_t tick) {
  // For tick 0 this gives 54946, as 54945.05 rounds up. The two loops then settle any rounding of
  // the doubles against tick_of itself, so that a wait ending on the edge is sure to see the new
  // tick.
  auto edge = static_cast<uint64_t>(std::ceil(static_cast<double>(tick + 1) * tick_us));
  while (tick_of(edge) <= tick) ++edge;
  while (edge > 0 && tick_of(edge - 1) > tick) --edge;
  return edge;
}

// The steady clock's moment at which the station's time reaches us.
steady::time_point real_moment_of(const TimeSource& s, uint64_t us) {
  // Rounded up, so that time_us has really reached us at that moment: at speed 3, 1 us becomes 334
  // ns, which reads back as 1, where 333 would read back as 0.
  const uint64_t ns = (us * 1000 + s.speed - 1) / s.speed;
  return s.start + std::chrono::nanoseconds(ns);
}

}  // namespace

uint64_t time_us() {
  const TimeSource& s = source();
  if (s.is_virtual) return s.virtual_us;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - s.start).count();
  // Multiplied before dividing, to keep the fraction: 1500 ns at speed 10 are 15 us, not 10.
  return static_cast<uint64_t>(ns) * s.speed / 1000;
}

uint32_t clock_ms() {
  clock_step();
  return ms_of_tick(tick_of(time_us()));
}

void clock_sleep_to_next_tick() {
  TimeSource& s = source();
  if (s.is_virtual) {
    // As a loop would: note the clock (one read), then read it until it
    // has changed, each read one step on.
    clock_step();
    const uint64_t from = s.virtual_us;
    const uint64_t edge = next_tick_edge_us(tick_of(from));
    uint64_t steps = 1;
    // Rounded up to whole steps, at least one: from 10 with steps of 10, the edge at 54946 takes
    // 5494 steps and time lands on 54950. A step of 0 would never arrive, so it jumps straight to
    // the edge.
    if (s.step_us != 0) steps = std::max<uint64_t>(1, (edge - from + s.step_us - 1) / s.step_us);
    s.virtual_us = s.step_us != 0 ? from + steps * s.step_us : edge;
    s.clock_wait_us += s.virtual_us - from;
    return;
  }
  const uint64_t from = time_us();
  const uint64_t tick = tick_of(from);
  const uint64_t edge = next_tick_edge_us(tick);
  uint64_t now = from;
  // The tick is read again after each sleep, so the call returns only once it has changed, however
  // the sleep ended.
  while (tick_of(now) == tick) {
    std::this_thread::sleep_until(real_moment_of(s, edge));
    now = time_us();
  }
  s.clock_wait_us += now - from;
}

bool clock_sleep_toward_next_tick(uint32_t max_us) {
  TimeSource& s = source();
  if (s.is_virtual) {
    clock_step();
    const uint64_t from = s.virtual_us;
    const uint64_t edge = next_tick_edge_us(tick_of(from));
    // A max_us of 0 counts as 1 here, so a caller's loop still moves virtual time on.
    const uint64_t to = std::min<uint64_t>(edge, from + std::max<uint32_t>(max_us, 1));
    uint64_t steps = 1;
    if (s.step_us != 0) steps = std::max<uint64_t>(1, (to - from + s.step_us - 1) / s.step_us);
    s.virtual_us = s.step_us != 0 ? from + steps * s.step_us : to;
    s.clock_wait_us += s.virtual_us - from;
    return tick_of(s.virtual_us) != tick_of(from);
  }
  const uint64_t from = time_us();
  const uint64_t tick = tick_of(from);
  // The limit is station time: at speed 10, a max_us of 1000 sleeps about 100 us.
  const uint64_t to = std::min<uint64_t>(next_tick_edge_us(tick), from + max_us);
  std::this_thread::sleep_until(real_moment_of(s, to));
  const uint64_t now = time_us();
  s.clock_wait_us += now - from;
  return tick_of(now) != tick;
}

uint64_t clock_wall_span_us(uint64_t us) { return us / source().speed; }

void clock_let_others_run() {
  if (source().is_virtual) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

uint64_t clock_watch_us() { return source().is_virtual ? source().virtual_us : wall_us(); }

uint64_t wall_us() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(steady::now() - process_start).count());
}

void clock_use_virtual(uint32_t step_us) {
  TimeSource& s = source();
  s.is_virtual = true;
  s.speed = 1;
  s.step_us = step_us;
  // Only the time restarts; port_accesses and clock_wait_us run on through a switch.
  s.virtual_us = 0;
}

void clock_use_real(uint32_t speed) {
  TimeSource& s = source();
  s.is_virtual = false;
  // Kept between 1 and clock_max_speed, since real_moment_of and clock_wall_span_us divide by it.
  s.speed = speed < 1 ? 1 : (speed > clock_max_speed ? clock_max_speed : speed);
  s.start = steady::now();
}

bool clock_is_virtual() { return source().is_virtual; }

uint32_t clock_speed() { return source().speed; }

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
