// Every way out of the station leaves it safe: the high voltage switched
// off, the parallel port released, the terminal restored. The parts that own
// those things register hooks here; they run once, newest first, whether the
// program ends normally, on an error, or on Ctrl+C, SIGTERM, SIGHUP or
// SIGQUIT.
//
// A stop signal only sets a flag. The station's poll loops (every key poll
// and clock read) honour it at a safe point, between bus accesses, run the
// normal hooks and exit. Should the program not reach a poll within a
// second, or a second stop signal arrive, or a fatal signal (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT) strike, the emergency hooks run from the
// handler itself; they use only async-signal-safe calls.
#pragma once

#include <string>

namespace platform {

using SafeHook = void (*)();

// normal runs on an ordered exit; emergency (may be nullptr) from a handler.
// The table holds 16 hooks; one more is an error at start-up: its normal
// hook and all the others run at once and the station ends with status 2.
void shutdown_add(SafeHook normal, SafeHook emergency);

// Run the normal hooks (once; later calls do nothing) and print the notes.
void shutdown_run();

// A line for standard error, printed after the terminal is restored (for
// example why no parallel port could be used).
void shutdown_note(const std::string& line);

void shutdown_install_signal_handlers();

// A descriptor that becomes readable when a stop signal has come (or
// another signal that a wait must not sleep through, see shutdown_wake), so
// that a wait for input (which blocks with no time limit) wakes for it at
// once; -1 before the handlers are installed. A waiter that wakes empties
// it and looks at the flags the signals set.
int shutdown_wake_fd();

// Wakes every wait on shutdown_wake_fd. Async-signal-safe: for a signal
// handler that set a flag of its own (the terminal's resize), so that one
// pipe serves every signal the station waits on.
void shutdown_wake();

// At a safe point: if a stop signal came, shut down and exit with 128 + signal.
void shutdown_poll();

// Shut down and end the process with status.
[[noreturn]] void station_exit(int status);

}  // namespace platform
