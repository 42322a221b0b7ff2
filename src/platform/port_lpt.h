// The PC's real parallel ports, through libieee1284.
//
// At start every port the system reports is opened and claimed for the run,
// exclusively where the access method allows it (ppdev: no other driver or
// program may claim the port while the station has it; the direct-I/O
// methods know no claims and share it as before). A port that another
// driver holds (lp, another program's claim) is left alone and named with
// what holds it, so that the station runs no cycle on it;
// the program's port addresses are matched by base address to those ports
// (data at base, status at base + 1, control at base + 2), with the raw PC
// register values the program expects: the library's inverted lines are
// turned back (S1284_INVERTED on status, C1284_INVERTED on control). An
// address with no claimed port behind it floats: reads give 0xFF, writes go
// nowhere, so the program's echo test fails there as on a PC.
//
// Ports outside 0x3BC, 0x378 and 0x278 (add-in cards) are offered to the
// port search in the order the library lists them. Once the search has
// settled on a base the other ports are released. Every port is released and
// closed on every way out (a shutdown hook, with a signal-safe release for
// the emergency path).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/guardian.h"
#include "platform/port_io.h"

namespace platform {

class LptPorts : public PortBackend {
 public:
  // parport_proc: where the kernel lists each port's drivers
  // (NAME/devices/DRIVER), for naming what holds a port.
  explicit LptPorts(std::string parport_proc = "/proc/sys/dev/parport");
  ~LptPorts() override;
  LptPorts(const LptPorts&) = delete;
  LptPorts& operator=(const LptPorts&) = delete;

  // Find, open and claim the ports. Returns false when none could be used,
  // with the reason (for example "/dev/parport0: Permission denied (add the
  // user to group lp)"); the backend then floats every address. Problems
  // with single ports, when others worked, are added to problems.
  bool open(std::string& reason, std::vector<std::string>& problems);
  // For the guardian's copy of the ports (see LptGuardianPort): close every
  // port but the one at base, without releasing a claim (which is the
  // station's); claim the port at base again, whatever this copy believes.
  void forget_others(uint16_t base);
  bool claim_again(uint16_t base);
  // Release and close every port (also done by the shutdown hook).
  void close();
  // From a signal handler: release the claimed ports, nothing that allocates.
  void release_for_signal();

  uint8_t in(uint16_t address) override;
  void out(uint16_t address, uint8_t value) override;
  void emergency_out(uint16_t address, uint8_t value) override;
  int other_base_count() const override;
  uint16_t other_base(int index) const override;
  void settle(uint16_t base) override;
  int held_count() const override;
  PortHeld held(int index) const override;

  // The bases of the ports in use, in the library's order.
  std::vector<uint16_t> bases() const;
  // Whether the port at base was claimed exclusively (ppdev).
  bool exclusive(uint16_t base) const;

 private:
  struct Port;
  Port* port_at(uint16_t address, int& offset);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Open the real ports, install them as the port backend for the run and
// register their release with the shutdown hooks. When no port can be used a
// shutdown note says why, and the ports float. The object lives for the run.
LptPorts& lpt_install();

// The real ports as the guardian drives them: the station's own, opened and
// claimed before the guardian was forked. A ppdev claim belongs to the open
// port (the file description), which the guardian shares, so its writes go
// out while the station holds the claim, and after the station's end too
// (the claim lasts while the guardian still has the port open); the direct
// I/O permission is inherited by the fork.
class LptGuardianPort : public GuardianPort {
 public:
  explicit LptGuardianPort(LptPorts& ports) : ports_(ports) {}
  bool prepare(std::string&) override { return true; }
  // The ports the station let go are closed in the guardian too, so that
  // they go back to the system.
  void settle(uint16_t base) override { ports_.forget_others(base); }
  // After a normal end the station has released its claim: the guardian
  // claims the port for its write (a claim that still holds stays).
  bool take(uint16_t base) override { return ports_.claim_again(base); }
  void out(uint16_t address, uint8_t value) override { ports_.out(address, value); }
  uint8_t in(uint16_t address) override { return ports_.in(address); }

 private:
  LptPorts& ports_;
};

}  // namespace platform
