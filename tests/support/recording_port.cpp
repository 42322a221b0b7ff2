/*
 * Installs a test's backend as the port at 0x378 and answers each recorded read from the first
 * source that has a value: the script, the echoed last write, the fallback, else 0xFF.
 */
#include "support/recording_port.h"

#include <cstdio>

#include "bus/bus.h"

namespace testing_support {

void attach_at_378(platform::PortBackend& backend) {
  platform::port_set_backend(&backend);
  port_base = 0x378;
  status_port = 0x379;
  control_port = 0x37A;
}

std::string to_string(const PortAccess& a) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s 0x%03X 0x%02X", a.kind == 'I' ? "in " : "out", a.address,
                a.value);
  return buf;
}

std::string to_string(const std::vector<PortAccess>& list) {
  std::string s;
  for (const auto& a : list) s += to_string(a) + "\n";
  return s;
}

uint8_t RecordingPort::in(uint16_t address) {
  uint8_t v = 0xFF;
  auto& q = scripted_[address];
  if (!q.empty()) {
    v = q.front();
    q.pop_front();
  } else if (echo_[address] && latched_.count(address)) {
    v = latched_[address];
  } else if (fallback_.count(address)) {
    v = fallback_[address];
  }
  accesses.push_back({'I', address, v});
  return v;
}

void RecordingPort::out(uint16_t address, uint8_t value) {
  // Latched even while echo is off, so an echo switched on later returns a value written before
  // it.
  latched_[address] = value;
  accesses.push_back({'O', address, value});
}

void RecordingPort::script_reads(uint16_t address, std::initializer_list<uint8_t> values) {
  // Appends, so a second call for the same address queues behind values not yet read.
  for (uint8_t v : values) scripted_[address].push_back(v);
}

}  // namespace testing_support
