// The station's one time source and the PC timer-tick clock built on it.
//
// Real runs use the steady clock. Tests switch to a virtual clock that
// advances by a small fixed step on every clock read, key poll and port
// access, so that waits of many seconds run in milliseconds and every run is
// the same. The simulated rig reads the same time, so the cards' timing and
// the program's waits stay in step.
#pragma once

#include <cstdint>

namespace platform {

// Length of one PC timer tick: 1000 / 18.2 ms, in microseconds.
inline constexpr double tick_us = 1000000.0 / 18.2;

// Microseconds since the start of the run.
uint64_t time_us();

// Milliseconds since start, advancing once per timer tick (about 55 ms).
uint32_t clock_ms();

// Switch to the virtual time source, restarting it at 0. Every clock read,
// key poll and port access then advances it by step_us.
void clock_use_virtual(uint32_t step_us = 2);
// Switch (back) to the steady clock, restarting it at 0.
void clock_use_real();
bool clock_is_virtual();

// Virtual clock only: move time forward by us (a test's "the operator waits").
void clock_advance_us(uint64_t us);

// One step of the virtual clock; called by key polls and port accesses.
// Does nothing on the real clock.
void clock_step();

// Port accesses report here, so that a real-time poll loop that talks to
// nothing but the keyboard and the clock can yield the processor.
void clock_note_port_access();
// How many port accesses there have been so far.
uint64_t port_access_count();
// Microseconds spent so far between clock reads with no port access between
// them: the time the program spent in tick waits (for benchmarks).
uint64_t clock_wait_us();

}  // namespace platform
