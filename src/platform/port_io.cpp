#include "platform/port_io.h"

#include "platform/clock.h"

namespace platform {
namespace {

PortBackend* active_backend = nullptr;
std::FILE* trace_file = nullptr;

}  // namespace

void port_set_backend(PortBackend* backend) { active_backend = backend; }
PortBackend* port_backend() { return active_backend; }

uint8_t port_in(uint16_t address) {
  clock_note_port_access();
  return active_backend ? active_backend->in(address) : 0xFF;
}

void port_out(uint16_t address, uint8_t value) {
  clock_note_port_access();
  if (active_backend) active_backend->out(address, value);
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

void port_settle(uint16_t base) {
  if (active_backend) active_backend->settle(base);
}

void trace_open(std::FILE* file) { trace_file = file; }

void trace_bus_access(char direction, uint8_t address, uint8_t value) {
  if (!trace_file) return;
  const uint64_t us = time_us();
  std::fprintf(trace_file, "%10llu.%03llu ms  %c  reg 0x%02X  0x%02X\n",
               static_cast<unsigned long long>(us / 1000), static_cast<unsigned long long>(us % 1000),
               direction, address, value);
}

}  // namespace platform
