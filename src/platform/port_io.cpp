#include "platform/port_io.h"

#include <unistd.h>

#include "platform/clock.h"
#include "platform/guardian.h"

namespace platform {
namespace {

PortBackend* active_backend = nullptr;

}  // namespace

void port_set_backend(PortBackend* backend) { active_backend = backend; }
PortBackend* port_backend() { return active_backend; }

uint8_t port_in(uint16_t address) {
  clock_note_port_access();
  return active_backend ? active_backend->in(address) : 0xFF;
}

// Once the guardian has switched the high voltage off under a station that
// had stalled, the station's writes stay off the port until the station has
// taken note: woken in the middle of a bus cycle, it would otherwise finish
// that cycle on top of the guardian's, and perhaps latch the switch-on bit.
// The guardian decides which write is the last (guardian_guarded_out).
void port_out(uint16_t address, uint8_t value) {
  clock_note_port_access();
  if (active_backend) guardian_guarded_out(*active_backend, address, value);
}

void port_emergency_out(uint16_t address, uint8_t value) {
  if (active_backend) active_backend->emergency_out(address, value);
}

int port_other_base_count() { return active_backend ? active_backend->other_base_count() : 0; }

uint16_t port_other_base(int index) {
  return active_backend && index >= 0 && index < active_backend->other_base_count()
             ? active_backend->other_base(index)
             : 0;
}

int port_held_count() { return active_backend ? active_backend->held_count() : 0; }

PortHeld port_held(int index) {
  return active_backend && index >= 0 && index < active_backend->held_count() ? active_backend->held(index)
                                                                              : PortHeld{};
}

void port_settle(uint16_t base) {
  if (active_backend) active_backend->settle(base);
}

}  // namespace platform
