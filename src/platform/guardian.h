// The guardian: a small process of the station's own that keeps the high
// voltage from outliving its test, whatever happens to the station.
//
// It is forked after the station has taken the port, into a process group
// of its own (Ctrl+C and a hang-up of the terminal reach the station, not
// it), and it ignores every signal that can be ignored: only the station's
// own end, the close of a pipe whose writing end only the station holds,
// ends it. It shares the station's port (the open port's descriptor, whose
// ppdev claim is the station's; the direct I/O permission; the simulated
// rig's shared lines), so it can drive it at any moment.
//
// Two duties:
//
// The dead man's switch. While the high voltage is on (the station arms
// it just before the switch-on and disarms it after the switch-off) the
// station reports every step of its measurement. When no report comes for
// guardian_progress_limit_ms (the station stopped with SIGSTOP, stuck in
// the kernel, looping), or a write handed to one of the station's writers
// has not completed for guardian_write_limit_ms (a frozen disk, a trace
// reader that reads no more), the guardian switches the high voltage off at
// once and notes why (as it does when it could not look itself for twice
// that, stopped or frozen with the station); from then on the station's own
// port writes are dropped, so that a station that wakes in the middle of a
// bus cycle cannot finish a write of the switch-on bit, until the station
// has taken note of the trip. The drop and the switch-off cannot cross: a station write that
// was already under way when the guardian tripped is followed by the
// guardian's switch-off once more, and the guardian reads the card's
// control register back after every switch-off and writes it again until
// the card reads off.
//
// The station's end. When the station ends, by any cause, SIGKILL included,
// the kernel closes its end of the pipe and the guardian wakes at once. It
// writes the port writes the station handed it (the whole bus write of 0x00
// to the HV-Test card's register 0x08), appends its own line to the bus
// trace, gives the terminal back the modes the station found at start, and
// ends. After a normal exit it does the same: the switch-off is harmless
// then.
//
// The station notices within a second when its guardian has gone (or no
// longer answers) and says so; a station that must not switch the high
// voltage on without a guardian starts a new one first. While the high
// voltage is on it looks far more often (every guardian_armed_check_ms),
// and a guardian that has gone, is stopped or traced, or has been silent
// for guardian_armed_silent_ms then is lost: the station switches the high
// voltage off itself at once (its own writes go out whatever the guardian
// left), and only then ends the old guardian; the test hears of it as of a
// trip (GuardianTrip::guardian_lost).
//
// Everything the guardian needs is set up at its start; after that it does
// no heap work and uses no terminal library.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/port_io.h"

namespace platform {

// The port as the guardian drives it once the station has gone.
class GuardianPort {
 public:
  virtual ~GuardianPort() = default;
  // In the guardian, at its start (the only moment it may allocate): get
  // ready to drive the port. False, with the reason, when it cannot.
  virtual bool prepare(std::string& reason) = 0;
  // The station has settled on the port at base: the others are not the
  // guardian's business either.
  virtual void settle(uint16_t) {}
  // After the station's end: take the port at base. False when there is
  // none to take (nothing is written then).
  virtual bool take(uint16_t base) = 0;
  // One port write, while the station lives (a trip) or after its end.
  virtual void out(uint16_t address, uint8_t value) = 0;
  // One port read (the look at the card after a switch-off).
  virtual uint8_t in(uint16_t address) = 0;
};

// A port backend that lives in the station's own process, such as the
// simulated rig: the guardian drives its copy of it, which the fork made.
// (The rig keeps what its port and its high voltage show in shared memory,
// so the copy's writes reach the same state.)
class BackendGuardianPort : public GuardianPort {
 public:
  explicit BackendGuardianPort(PortBackend& backend) : backend_(backend) {}
  bool prepare(std::string&) override { return true; }
  void settle(uint16_t base) override { backend_.settle(base); }
  bool take(uint16_t) override { return true; }
  void out(uint16_t address, uint8_t value) override { backend_.out(address, value); }
  uint8_t in(uint16_t address) override { return backend_.in(address); }

 private:
  PortBackend& backend_;
};

// Start the guardian for the terminal on terminal_fd (its modes now are the
// ones it gives back). Returns false with the reason when the guardian could
// not start; the station then runs without it.
bool guardian_start(GuardianPort& port, int terminal_fd, std::string& reason);
// A guardian runs and answers (as last seen; guardian_check looks again).
bool guardian_running();
// The guardian's process id (0 when none runs).
int guardian_pid();

// The write the guardian makes after the station's end, and at a trip: the
// port writes in order on the port at base, traced as a write of value to
// register address. read_back, when given, reads that register back (the
// port accesses of a register read): the guardian makes the write again
// while the register reads the high voltage's bit 0x80 on, up to
// guardian_write_attempts times. Replaces an earlier one. At most
// guardian_max_writes port writes and as many steps of the read.
inline constexpr int guardian_max_writes = 16;
inline constexpr int guardian_write_attempts = 10;
void guardian_set_final_write(uint8_t address, uint8_t value, uint16_t base, std::span<const PortWrite> writes,
                              std::span<const PortStep> read_back = {});

// Tell the guardian the modes the station has set on the terminal: after the
// station's end it gives back the start modes only while the terminal is
// still in these (so it never undoes what the station's own restore or the
// shell has set since).
void guardian_note_terminal_modes();

// The station's own end, for the shutdown hooks: close the pipe and wait
// (briefly) until the guardian has done its work, so that the shell gets the
// terminal after it. The emergency form only closes the pipe.
void guardian_release();
void guardian_release_emergency();

// --- the dead man's switch ---------------------------------------------------

// No report of progress for this long while armed trips the switch.
inline constexpr int guardian_progress_limit_ms = 500;
// A write handed to a writer and not completed for this long trips it too.
// (Under the second a stuck write is allowed: the switch-off comes within
// it, checks included.)
inline constexpr int guardian_write_limit_ms = 900;

// The station's writers, each with its oldest write not yet completed.
enum GuardianWriter : int { writer_results = 0, writer_trace = 1, writer_screen = 2, guardian_writers = 3 };

// Why the high voltage went off under the station while it lived: the
// guardian switched it off, or the station itself when it lost its guardian.
enum class GuardianTrip : int { none = 0, no_progress = 1, write_stuck = 2, guardian_lost = 3 };
// How the station lost its guardian.
enum class GuardianLoss : int { none = 0, gone = 1, stopped = 2, traced = 3, silent = 4 };
// "gone", "stopped", "traced", "silent".
const char* guardian_loss_name(GuardianLoss loss);

// What the station takes note of after a trip.
struct GuardianTripNote {
  GuardianTrip why = GuardianTrip::none;
  GuardianWriter writer = writer_results;  // for a stuck write
  GuardianLoss loss = GuardianLoss::none;  // for a lost guardian
};

// The high voltage is about to go on: from now on the station reports its
// progress. Arming clears a trip that was never taken.
void guardian_arm();
// One step of the measurement done (a conversion, a tick waited).
void guardian_progress();
// The high voltage is off: no more reports are due.
void guardian_disarm();
// Whether the guardian has tripped since the last arm and the station has
// not yet taken note (the station's port writes are dropped meanwhile).
bool guardian_tripped();
// Takes note of a trip (or of the loss of the guardian while armed): why,
// once; the station's port writes go out again. why is GuardianTrip::none
// when there was none.
GuardianTripNote guardian_take_trip();
// A port write of the station's own (port_out's): dropped while the guardian
// has tripped, and never landing after the guardian's switch-off.
void guardian_guarded_out(PortBackend& backend, uint16_t address, uint8_t value);
// A writer's oldest write not yet completed was handed over at since_ns
// (CLOCK_MONOTONIC); 0: it has nothing outstanding. Safe from any thread.
void guardian_writer_pending(GuardianWriter writer, uint64_t since_ns);
// CLOCK_MONOTONIC now, in nanoseconds, as the writers note it.
uint64_t guardian_clock_ns();

// --- when the guardian has gone ------------------------------------------------

// Looks (at most every guardian_check_period_ms of real time, every
// guardian_armed_check_ms while armed, and at once when the guardian's pipe
// says it has ended or SIGCHLD that it ended or was stopped) whether the
// guardian is still there and answering; one that has gone is reaped, one
// that no longer answers is ended (while armed: after the station's own
// switch-off), and the listener hears of it once. Returns
// guardian_running(). Cheap enough for every key poll.
inline constexpr int guardian_check_period_ms = 100;
inline constexpr int guardian_armed_check_ms = 20;
inline constexpr int guardian_armed_silent_ms = 500;
bool guardian_check();
// The descriptor that becomes readable when the guardian has ended (for a
// wait that blocks); -1 when none runs.
int guardian_end_fd();
// A wait that blocked on guardian_end_fd saw it become readable: the next
// check counts the guardian as gone.
void guardian_end_seen();
void guardian_set_gone_listener(void (*listener)());
// Before the high voltage goes on: true when a guardian runs, or when a new
// one could be started (it is handed the final write and the terminal modes
// of the old one).
bool guardian_ready();
// Whether the station may switch the high voltage on only with a guardian
// (the real station: yes; the unit tests, which run without one: no).
void guardian_set_required(bool required);
bool guardian_required();

}  // namespace platform
