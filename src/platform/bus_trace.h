// The bus trace: with --trace, every register access of the card bus is
// appended to a file (time, direction, register, value), for a technician
// chasing a hardware fault.
//
// A run of identical consecutive accesses (a poll loop reading the same
// status again and again) keeps its first line and, when the run ends, one
// line that says how many followed and when the last one was:
//
//        12.345 ms  R  reg 0x07  0x2A
//        98.765 ms  R  reg 0x07  0x2A  (4711 more alike up to here)
//
// Lines are written one by one, each with one write to the file, so that
// nothing is lost however the run ends; the emergency road of a crash or a
// forced stop leaves its own line, written with async-signal-safe calls only.
// A trace that cannot be written (full disk, size limit, I/O error) stops
// without disturbing the station: it is cut back to its last whole line and
// the reason is handed out once, for the station to show.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Trace to fd (taken over; -1 turns tracing off) and write its first line.
// path, when given, names the file (for the emergency road's own way to it,
// should the process not reach it otherwise).
void trace_open(int fd, const char* header, const char* path = nullptr);
bool trace_active();

// One register access of the card bus ('R' or 'W').
void trace_bus_access(char direction, uint8_t address, uint8_t value);

// A write the emergency road made (from a signal handler): async-signal-safe.
void trace_emergency_write(uint8_t address, uint8_t value);

// The guardian's line for a write it made, with what it says of it
// ("high voltage off: ..."), formatted into out (newline included); its
// length, 0 when it does not fit. Nothing that allocates.
size_t trace_format_guardian(char* out, size_t size, uint8_t address, uint8_t value, long pid, const char* what);
// Text of whole lines, with one write (for the guardian's own lines).
void trace_write_whole(const char* text, size_t length);

// A line of text of the station's own (for instance the end of a run).
void trace_note(const char* text);

// The normal end of the trace: the last run of identical accesses is
// written out, and what still waits for the trace's writer gets up to
// trace_close_wait_ms to go out.
inline constexpr int trace_close_wait_ms = 1000;
void trace_close();

// How long the oldest trace line handed to the trace's writer has been
// waiting, on the station's clock (us; 0 when nothing waits).
uint64_t trace_oldest_write_us();

// Once, after the trace has stopped because it could not be written: why,
// as a short text ("No space left on device"); nullptr otherwise.
const char* trace_take_stop_reason();

}  // namespace platform
