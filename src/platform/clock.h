// The station's one time source and the PC timer-tick clock built on it.
//
// Real runs use the steady clock. Tests switch to a virtual clock that
// advances by a small fixed step on every clock read, key poll and port
// access, so that waits of many seconds run in milliseconds and every run is
// the same. The simulated rig reads the same time, so the cards' timing and
// the program's waits stay in step. On the simulated rig the steady clock
// can run a whole number of times faster (a speed factor), for the rig and
// the station's ticks together.
//
// Reading the clock only reads it. Waiting is done by the calls that say so:
// clock_sleep_to_next_tick and clock_sleep_toward_next_tick here, key_nap_us
// of the keyboard.
#pragma once

#include <cstdint>

namespace platform {

// Length of one PC timer tick: 1000 / 18.2 ms, in microseconds.
inline constexpr double tick_us = 1000000.0 / 18.2;

// Microseconds since the start of the run, of the station's time source.
uint64_t time_us();

// Milliseconds since start, advancing once per timer tick (about 55 ms).
uint32_t clock_ms();

// Sleep until the millisecond clock next changes: just past the next tick
// edge. On the virtual clock, time moves there in the clock's own steps, as
// a loop that reads the clock until it changes would move it.
void clock_sleep_to_next_tick();
// The same in slices: sleep until the next tick edge or for at most
// max_us of the station's time, whichever comes first. True when the
// millisecond clock has changed since the call began (the tick is there).
// For a pause that must look at something more often than once a tick.
bool clock_sleep_toward_next_tick(uint32_t max_us);

// The wall-clock length of a span of the station's time: us itself, or
// less at a speed factor.
uint64_t clock_wall_span_us(uint64_t us);

// Part of a wait for another process (another station that holds a file's
// lock). On the steady clock the tick waits give it the time it needs; the
// virtual clock runs only as fast as the station works, so there a short
// real sleep lets the other process get on.
void clock_let_others_run();

// The clock by which the station judges its own timeline while the 500 V
// are on (in us): on a test's virtual clock the station's own time, else the
// steady clock's, never sped up. A stall of the station is a stall in real
// time whatever a speed factor makes of the cards: at --speed 10, a 50 ms
// hiccup of a loaded machine must not count as half a second unmeasured.
uint64_t clock_watch_us();

// Microseconds of the steady clock since the process began, never sped up
// nor virtual: for pacing what a person sees (the terminal), not the cards.
uint64_t wall_us();

// Switch to the virtual time source, restarting it at 0. Every clock read,
// key poll and port access then advances it by step_us.
void clock_use_virtual(uint32_t step_us = 2);
// Switch (back) to the steady clock, restarting it at 0, running speed times
// as fast as the wall clock (1: true time, as at a station).
void clock_use_real(uint32_t speed = 1);
bool clock_is_virtual();
// The speed factor of the steady clock (1 unless set).
uint32_t clock_speed();
// The largest speed factor the steady clock takes.
inline constexpr uint32_t clock_max_speed = 1000;

// Virtual clock only: move time forward by us (a test's "the operator waits").
void clock_advance_us(uint64_t us);

// One step of the virtual clock; called by key polls and port accesses.
// Does nothing on the real clock.
void clock_step();

// Port accesses report here (they step the virtual clock and are counted).
void clock_note_port_access();
// How many port accesses there have been so far.
uint64_t port_access_count();
// Microseconds of the station's time spent so far in clock_sleep_to_next_tick:
// the time the program spent in tick waits (for benchmarks).
uint64_t clock_wait_us();

}  // namespace platform
