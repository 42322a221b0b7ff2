// Reads, on the host, QEMU's trace of every write to the guest's parallel
// port (the event parallel_ioport_write, with -msg timestamp=on) that
// select_in_check made: not part of make test.
//
//   select_in_trace TRACE
//
// The station's writes begin after the data register's first mark (0xC3
// 0x3C 0xC3 0x3C: what the kernel wrote before, probing the port at boot and
// claiming it, is not the station's), and its second mark (0xA5 0x5A 0xA5
// 0x5A) splits them into the run without the watchdog and the run with it. Each run's card bus is decoded from the writes as the cards
// decode it (address, write and read cycles, the bus reset), for when the
// HV-Test card's switch (register 0x08, bit 0x80) went on and off. Then:
//
//   every control write is 0x00 to 0x0F (bits 4 to 7 never), and its STROBE,
//   AUTO FEED and INIT (bits 0 to 2) follow the protocol's three cycles,
//   with nothing but 0x00 between them;
//   without the watchdog SELECT IN (bit 3) is never 1;
//   with it, SELECT IN is the same through each cycle, first rises in the
//   cycle that switches the high voltage on, rises throughout until the
//   switch-off, goes on after it (the wait for the bias) and is 0 from its
//   last write to the next switch-on and to the end.
//
// Prints what it found (the longest time between two rises with the
// switch on, on QEMU's clock) and exits 1 when any of it does not hold.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Write {
  double t = 0;  // s, QEMU's clock (0 without timestamps)
  int reg = 0;   // 0 data, 2 control
  int value = 0;
};

struct Session {
  size_t on = 0;         // the control write whose strobe latched the switch-on
  size_t off = 0;        // the one that latched the switch-off
  size_t first_rise = 0; // the first rise of SELECT IN for it
  bool has_rise = false;
};

int failures = 0;
void fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  ++failures;
}

bool parse(const std::string& line, Write& w) {
  const size_t name = line.find("parallel_ioport_write");
  if (name == std::string::npos) return false;
  const size_t at = line.find('@');
  if (at != std::string::npos && at < name) w.t = std::strtod(line.c_str() + at + 1, nullptr);
  const size_t addr = line.find("addr 0x", name), val = line.find("val 0x", name);
  if (addr == std::string::npos || val == std::string::npos) return false;
  w.reg = static_cast<int>(std::strtol(line.c_str() + addr + 7, nullptr, 16));
  w.value = static_cast<int>(std::strtol(line.c_str() + val + 6, nullptr, 16));
  return true;
}

// The control writes' STROBE, AUTO FEED and INIT, cycle by cycle.
void check_cycles(const std::vector<Write>& run, const char* name) {
  static const std::vector<std::vector<int>> cycles = {
      {0, 1, 0, 4, 5, 4, 0}, {0, 1, 0, 6, 7, 6, 6, 2, 0}, {2, 3, 2, 0}};
  std::vector<size_t> controls;
  for (size_t i = 0; i < run.size(); ++i)
    if (run[i].reg == 2) controls.push_back(i);
  size_t k = 0, counted = 0;
  while (k < controls.size()) {
    const int lines = run[controls[k]].value & 7;
    // Between cycles nothing but 0x00 (SELECT IN aside): a cycle starts
    // where a 0 is followed by its strobe, or with the reset's 2.
    if (lines == 0 && (k + 1 >= controls.size() || (run[controls[k + 1]].value & 7) == 0)) {
      ++k;
      continue;
    }
    bool matched = false;
    for (const auto& c : cycles) {
      if (k + c.size() > controls.size()) continue;
      bool same = true;
      for (size_t j = 0; j < c.size() && same; ++j) same = (run[controls[k + j]].value & 7) == c[j];
      if (!same) continue;
      const int select_in = run[controls[k]].value & 8;
      for (size_t j = 1; j < c.size(); ++j)
        if ((run[controls[k + j]].value & 8) != select_in) {
          fail(std::string(name) + ": SELECT IN changed inside a cycle");
          break;
        }
      k += c.size();
      ++counted;
      matched = true;
      break;
    }
    if (!matched) {
      char text[120];
      std::snprintf(text, sizeof text, "%s: control write %zu (0x%02X) is in no cycle of the protocol", name, k,
                    run[controls[k]].value);
      fail(text);
      return;
    }
  }
  std::printf("%s: %zu control writes, %zu bus cycles, each one of the protocol's\n", name, controls.size(), counted);
}

// The HV-Test card's switch, decoded from the writes as the cards see them.
std::vector<Session> sessions_of(const std::vector<Write>& run) {
  std::vector<Session> sessions;
  int data = 0, control = 0, address = -1;
  bool on = false;
  for (size_t i = 0; i < run.size(); ++i) {
    const Write& w = run[i];
    if (w.reg == 0) {
      data = w.value;
      continue;
    }
    if (w.reg != 2) continue;
    const bool strobe = !(control & 1) && (w.value & 1);
    control = w.value;
    if (!strobe) continue;
    const bool af = w.value & 2, init = w.value & 4;
    bool now_on = on;
    if (!af && !init) address = data;
    else if (!af && init && address == 0x08) now_on = data & 0x80;
    else if (af && !init) now_on = false;  // the bus reset
    if (now_on && !on) sessions.push_back(Session{i, 0, 0, false});
    if (!now_on && on) sessions.back().off = i;
    on = now_on;
  }
  if (on) fail("the high voltage was left on");
  return sessions;
}

void check_run(const std::vector<Write>& run, bool watchdog) {
  const char* name = watchdog ? "with --hv-watchdog" : "without the watchdog";
  for (const Write& w : run)
    if (w.reg == 2 && (w.value & 0xF0)) fail(std::string(name) + ": a control write with bits 4 to 7");
  check_cycles(run, name);
  std::vector<Session> sessions = sessions_of(run);
  std::printf("%s: the HV-Test card's switch on %zu times\n", name, sessions.size());
  if (sessions.size() != 2) fail(std::string(name) + ": expected the switch on twice (F1's short check, F3)");

  size_t rises = 0;
  int last = 0;
  std::vector<size_t> rise_at;
  for (size_t i = 0; i < run.size(); ++i) {
    if (run[i].reg != 2) continue;
    if ((run[i].value & 8) && !(last & 8)) rise_at.push_back(i);
    last = run[i].value;
  }
  rises = rise_at.size();
  if (!watchdog) {
    if (rises) fail(std::string(name) + ": SELECT IN rose");
    else std::printf("%s: SELECT IN never 1\n", name);
    return;
  }
  for (size_t s = 0; s < sessions.size(); ++s) {
    Session& ss = sessions[s];
    // The line's first rise belongs to the switch-on cycle: at its first
    // control write, after the address (write) and before the strobe.
    size_t first = rises;
    for (size_t r = 0; r < rises; ++r)
      if (rise_at[r] <= ss.on && rise_at[r] + 8 >= ss.on) {
        first = r;
        break;
      }
    if (first == rises) {
      fail("no rise of SELECT IN in the switch-on cycle of session " + std::to_string(s + 1));
      continue;
    }
    if (first > 0 && (s == 0 || rise_at[first - 1] < sessions[s - 1].on))
      fail("SELECT IN rose before the switch-on of session " + std::to_string(s + 1));
    // The longest time between two rises while the switch is on.
    double longest = 0;
    size_t during = 0;
    for (size_t r = first; r + 1 < rises && rise_at[r + 1] <= ss.off; ++r) {
      longest = std::max(longest, run[rise_at[r + 1]].t - run[rise_at[r]].t);
      ++during;
    }
    // After the switch-off it goes on (the wait for the bias), then stays
    // 0 until the next switch-on.
    size_t after = 0, end = run.size();
    if (s + 1 < sessions.size()) end = sessions[s + 1].on - 8;
    size_t last_one = ss.off;
    for (size_t i = ss.off; i < end; ++i)
      if (run[i].reg == 2 && (run[i].value & 8)) last_one = i;
    for (size_t r = 0; r < rises; ++r)
      if (rise_at[r] > ss.off && rise_at[r] < end) ++after;
    std::printf("session %zu: %zu rises with the switch on (%.1f ms between two at most), %zu after the switch-off\n",
                s + 1, during, longest * 1e3, after);
    if (during < 10) fail("session " + std::to_string(s + 1) + ": SELECT IN hardly toggled with the switch on");
    if (run[ss.on].t > 0 && longest > 0.050) fail("session " + std::to_string(s + 1) + ": a rise came late");
    for (size_t i = last_one + 1; i < end; ++i)
      if (run[i].reg == 2 && (run[i].value & 8)) fail("SELECT IN 1 after the end of session " + std::to_string(s + 1));
    if (last_one + 1 < end && run[last_one].reg == 2) {
      // The line's last write leaves it at 0.
      size_t next = last_one + 1;
      while (next < end && run[next].reg != 2) ++next;
      if (next == end) fail("session " + std::to_string(s + 1) + ": the line was left at 1");
    }
  }
}

// Where the data register's mark a b a b begins, from from on (the size:
// nowhere).
size_t find_mark(const std::vector<Write>& all, size_t from, int a, int b) {
  for (size_t i = from; i + 3 < all.size(); ++i) {
    bool is_mark = true;
    for (size_t j = 0; j < 4 && is_mark; ++j) is_mark = all[i + j].reg == 0 && all[i + j].value == (j % 2 ? b : a);
    if (is_mark) return i;
  }
  return all.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: select_in_trace TRACE\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<Write> all;
  for (std::string line; std::getline(in, line);) {
    Write w;
    if (parse(line, w)) all.push_back(w);
  }
  const size_t start = find_mark(all, 0, 0xC3, 0x3C);
  const size_t middle = find_mark(all, start, 0xA5, 0x5A);
  if (start == all.size() || middle == all.size()) {
    std::printf("FAIL: %zu writes, no mark of the check's runs\n", all.size());
    return 1;
  }
  std::printf("%zu port writes in the trace, %zu of them the kernel's before the station's\n", all.size(), start);
  check_run(std::vector<Write>(all.begin() + static_cast<long>(start + 4), all.begin() + static_cast<long>(middle)),
            false);
  check_run(std::vector<Write>(all.begin() + static_cast<long>(middle + 4), all.end()), true);
  std::printf(failures ? "FAILED\n" : "ok\n");
  return failures ? 1 : 0;
}
