// A port backend for unit tests: records every access in order and answers
// reads from a script (per address, in order), falling back to a fixed value.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/port_io.h"

namespace testing_support {

struct PortAccess {
  char kind;  // 'I' in, 'O' out
  uint16_t address;
  uint8_t value;
  bool operator==(const PortAccess&) const = default;
};

// Point the program's bus at a port backend whose port sits at 0x378, as the
// port search would have left it (the search itself is skipped).
void attach_at_378(platform::PortBackend& backend);

std::string to_string(const PortAccess& a);
std::string to_string(const std::vector<PortAccess>& list);

class RecordingPort : public platform::PortBackend {
 public:
  uint8_t in(uint16_t address) override;
  void out(uint16_t address, uint8_t value) override;

  // Reads of address return these values in order, then the fallback.
  void script_reads(uint16_t address, std::initializer_list<uint8_t> values);
  void set_fallback(uint16_t address, uint8_t value) { fallback_[address] = value; }
  // A data register that reads back what was written (a PC port that echoes).
  void set_echo(uint16_t data_address, bool echo) { echo_[data_address] = echo; }

  // Ports outside the PC addresses that this fake reports, and the base the
  // port search settled on.
  int other_base_count() const override { return static_cast<int>(other_bases.size()); }
  uint16_t other_base(int i) const override { return other_bases[static_cast<size_t>(i)]; }
  void settle(uint16_t base) override { settled = base; }
  std::vector<uint16_t> other_bases;
  uint16_t settled = 0;

  std::vector<PortAccess> accesses;
  void clear() { accesses.clear(); }

 private:
  std::map<uint16_t, std::deque<uint8_t>> scripted_;
  std::map<uint16_t, uint8_t> fallback_;
  std::map<uint16_t, bool> echo_;
  std::map<uint16_t, uint8_t> latched_;
};

}  // namespace testing_support
