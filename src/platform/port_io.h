// Byte-wide port input and output, with raw PC register semantics: what the
// program writes to base + 2 is the PC's control register value, what it
// reads from base + 1 is the PC's status register value, nothing inverted.
//
// One backend serves the whole run: the real parallel ports (port_lpt), the
// simulated test rig, or a recording fake in tests. Without a backend the
// ports float, as on a PC with nothing at those addresses: every read gives
// 0xFF and writes go nowhere.
#pragma once

#include <cstdint>

namespace platform {

// One byte-wide port write, for a sequence handed to someone else to write
// (the guardian's switch-off).
struct PortWrite {
  uint16_t address;
  uint8_t value;
  bool operator==(const PortWrite&) const = default;
};

// A port that another driver or program holds, so that the station may not
// take it: its base address and the kernel's names of what holds it (empty
// when they cannot be read). No cycle is run on it.
struct PortHeld {
  uint16_t base = 0;
  char name[16] = "";     // the port's own name (parport0)
  char holders[40] = "";  // "lp", "ppdev0", ... joined by ", "
};

// One step of a register read handed to someone else (the guardian's look
// at the HV-Test card after its switch-off): a port write, or a read of the
// status port whose bits 4 to 7 are discarded, become bits 0 to 3 of the
// register (low), or stay bits 4 to 7 (high).
struct PortStep {
  enum Kind : uint8_t { write, read_discarded, read_low_nibble, read_high_nibble };
  uint16_t address;
  uint8_t value;  // for a write
  Kind kind;
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;
  virtual uint8_t in(uint16_t address) = 0;
  virtual void out(uint16_t address, uint8_t value) = 0;
  // Safe from a signal handler: drive the last outputs the program needs to
  // leave behind on a fatal signal (the backend writes its bytes directly).
  virtual void emergency_out(uint16_t address, uint8_t value) { out(address, value); }
  // Parallel ports that sit outside the three PC addresses (add-in cards),
  // in the order the system lists them; the port search tries them last.
  virtual int other_base_count() const { return 0; }
  virtual uint16_t other_base(int) const { return 0; }
  // Ports the backend found held by another driver, in the system's order.
  virtual int held_count() const { return 0; }
  virtual PortHeld held(int) const { return {}; }
  // The port search has settled on base for the rest of the run.
  virtual void settle(uint16_t) {}
};

// Install the backend for the run (not owned); nullptr leaves the ports floating.
void port_set_backend(PortBackend* backend);
PortBackend* port_backend();

uint8_t port_in(uint16_t address);
void port_out(uint16_t address, uint8_t value);
// For the fatal-signal path only.
void port_emergency_out(uint16_t address, uint8_t value);
int port_other_base_count();
uint16_t port_other_base(int index);
int port_held_count();
PortHeld port_held(int index);
// The port search has settled on base: the backend lets the other ports go.
void port_settle(uint16_t base);

}  // namespace platform
