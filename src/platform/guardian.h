// The guardian: a small process of the station's own that switches the high
// voltage off when the station has gone, whatever ended it, SIGKILL
// included, which no handler of the station's can see.
//
// It is forked at start-up, before the station takes the port, into a
// process group of its own (Ctrl+C and a hang-up of the terminal reach the
// station, not it; it ignores the stop signals, so that it outlives the
// station). It then blocks on a pipe whose writing end only the station
// holds: when the station ends, by any cause, the kernel closes that end and
// the guardian wakes at once, with no polling. It takes the port (on ppdev
// its claim waits until the kernel has released the dead station's), writes
// the port writes the station handed it (the whole bus write of 0x00 to the
// HV-Test card's register 0x08), appends its own line to the bus trace,
// gives the terminal back the modes the station found at start, and ends.
// After a normal exit it does the same: the switch-off is harmless then.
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
  // ready to take the port later. False, with the reason, when it cannot.
  virtual bool prepare(std::string& reason) = 0;
  // After the station's end: take the port at base. False when there is
  // none to take (nothing is written then).
  virtual bool take(uint16_t base) = 0;
  virtual void out(uint16_t address, uint8_t value) = 0;
};

// A port backend that lives in the station's own process, such as the
// simulated rig: the guardian drives its copy of it, which the fork made.
// (The rig keeps what its port and its high voltage show in shared memory,
// so the copy's writes reach the same state.)
class BackendGuardianPort : public GuardianPort {
 public:
  explicit BackendGuardianPort(PortBackend& backend) : backend_(backend) {}
  bool prepare(std::string&) override { return true; }
  bool take(uint16_t) override { return true; }
  void out(uint16_t address, uint8_t value) override { backend_.out(address, value); }

 private:
  PortBackend& backend_;
};

// Start the guardian for the terminal on terminal_fd (its modes now are the
// ones it gives back). Returns false with the reason when the guardian could
// not start; the station then runs without it.
bool guardian_start(GuardianPort& port, int terminal_fd, std::string& reason);
bool guardian_running();
// The guardian's process id (0 when none runs).
int guardian_pid();

// The write the guardian makes after the station's end: the port writes in
// order on the port at base, traced as a write of value to register address.
// Replaces an earlier one. At most guardian_max_writes port writes.
inline constexpr int guardian_max_writes = 16;
void guardian_set_final_write(uint8_t address, uint8_t value, uint16_t base, std::span<const PortWrite> writes);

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

}  // namespace platform
