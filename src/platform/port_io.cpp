#include "platform/port_io.h"

#include <unistd.h>

#include "platform/clock.h"

namespace platform {
namespace {

PortBackend* active_backend = nullptr;
std::FILE* trace_file = nullptr;
int trace_fd = -1;

// Digits of value, right-aligned in width (padded with pad), at out.
char* put_decimal(char* out, unsigned long long value, int width, char pad) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = n; i < width; ++i) *out++ = pad;
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* put_hex_byte(char* out, uint8_t value) {
  static const char hex[] = "0123456789ABCDEF";
  *out++ = '0';
  *out++ = 'x';
  *out++ = hex[value >> 4];
  *out++ = hex[value & 0x0F];
  return out;
}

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

void trace_open(std::FILE* file) {
  trace_file = file;
  trace_fd = file ? fileno(file) : -1;
}

void trace_bus_access(char direction, uint8_t address, uint8_t value) {
  if (!trace_file) return;
  const uint64_t us = time_us();
  std::fprintf(trace_file, "%10llu.%03llu ms  %c  reg 0x%02X  0x%02X\n",
               static_cast<unsigned long long>(us / 1000), static_cast<unsigned long long>(us % 1000),
               direction, address, value);
}

// The line of trace_bus_access, put together by hand: no stdio in a handler.
void trace_bus_access_emergency(char direction, uint8_t address, uint8_t value) {
  if (trace_fd < 0) return;
  const uint64_t us = time_us();
  char line[64];
  char* p = put_decimal(line, us / 1000, 10, ' ');
  *p++ = '.';
  p = put_decimal(p, us % 1000, 3, '0');
  const auto put = [&p](const char* text) {
    while (*text) *p++ = *text++;
  };
  put(" ms  ");
  *p++ = direction;
  put("  reg ");
  p = put_hex_byte(p, address);
  *p++ = ' ';
  *p++ = ' ';
  p = put_hex_byte(p, value);
  *p++ = '\n';
  const ssize_t written = write(trace_fd, line, static_cast<size_t>(p - line));
  (void)written;
}

}  // namespace platform
