// The whole station on the simulated rig with and without the high-voltage
// watchdog (pptest --hv-watchdog): what its control register carries in
// every command, and a good board's F3 with the circuit fitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "shell/shell.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

uint16_t ch(char c) { return bios_code_for_char(c); }

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The rig behind a port that watches the control register: every value
// written, the SELECT IN windows (from the first write with bit 3 set to the
// last), and while the HV-Test card's switch is on, the longest time
// between two rises of SELECT IN and whether the bus ran its line.
class WatchedRig : public PortBackend {
 public:
  explicit WatchedRig(rig::Rig& rig) : rig_(rig) {}
  uint8_t in(uint16_t address) override { return rig_.in(address); }
  void out(uint16_t address, uint8_t value) override {
    // The station held up (descheduled, stopped) for a while in session n,
    // at_s into it.
    if (rig_.hv_card_on() && !card_was_on_) {
      ++session;
      session_on_us = time_us();
    }
    card_was_on_ = rig_.hv_card_on();
    if (hold.us && session == hold.session && !hold.done && time_us() - session_on_us >= hold.at_us) {
      hold.done = true;
      clock_advance_us(hold.us);
    }
    if (address == control_port) {
      values.push_back(value);
      const uint64_t now = time_us();
      if ((value & 0x08) && !(last_ & 0x08)) {
        if (rig_.hv_card_on() && last_rise_us_ != 0) longest_rise_gap_us = std::max(longest_rise_gap_us, now - last_rise_us_);
        last_rise_us_ = now;
        ++rises;
      }
      if ((value & 0x08) && !bus_select_in_running()) ++select_in_outside;
      last_ = value;
    }
    if (rig_.hv_card_on() && !bus_select_in_running()) ++card_on_without_line;
    if (rig_.hv_card_on() && !rig_.high_voltage_on()) ++relay_open_under_card;
    rig_.out(address, value);
  }
  int other_base_count() const override { return rig_.other_base_count(); }
  uint16_t other_base(int i) const override { return rig_.other_base(i); }

  struct Hold {
    int session = 0;
    uint64_t at_us = 0;
    uint64_t us = 0;
    bool done = false;
  } hold;
  int session = 0;
  uint64_t session_on_us = 0;
  std::vector<uint8_t> values;
  uint64_t rises = 0;
  uint64_t longest_rise_gap_us = 0;
  int select_in_outside = 0;
  int card_on_without_line = 0;
  int relay_open_under_card = 0;

 private:
  rig::Rig& rig_;
  bool card_was_on_ = false;
  uint8_t last_ = 0;
  uint64_t last_rise_us_ = 0;
};

class HvWatchdogStation : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    dos_clock_fix(1996, 5, 9, 14, 7, 33);
  }
  void TearDown() override {
    dos_clock_release();
    StationFixture::TearDown();
  }
  void board_test(uint16_t key, char socket) {
    press({key, key_backspace, key_backspace, key_backspace, key_backspace});
    type("0100");
    press({key_enter, ch(socket), key_enter});
  }
  // The start-up (with the hardware test's short check of the high
  // voltage), the tests given by keys on a board of type, then ESC.
  void run_on(rig::Rig& rig, WatchedRig& port, char pcb) {
    port_set_backend(&port);
    // No result file yet: the start-up warns; and its own messages.
    for (int i = 0; i <= startup_messages_; ++i) script_.push_front(key_enter);
    press({key_f8, ch(pcb)});
    for (uint16_t key : keys_) press(key);
    press(key_esc);
    EXPECT_TRUE(run_until_idle([] { station_main(probe_printer_port()); })) << screen();
    EXPECT_EQ(keys_left(), 0);
    EXPECT_FALSE(rig.high_voltage_on());
    EXPECT_FALSE(rig.hv_card_on());
    port_set_backend(nullptr);
  }
  static rig::Scenario switch_for(char pcb) {
    rig::Scenario s;
    s.switch_at_b = pcb == 'B';
    return s;
  }
  std::vector<uint16_t> keys_;
  int startup_messages_ = 0;
  testing_support::ScratchDir dir;
};

// The flag of a test and socket in a flag file's one line.
char flag(const std::string& line, int test, int socket) {
  const int group[] = {6, 25, 44};
  return line.size() == 61 ? line[static_cast<size_t>(group[test - 1] + 2 * (socket - 1))] : '?';
}

// Without the option the port is as it has always been: every control
// write of every command is one of the protocol's 0x00 to 0x07.
TEST_F(HvWatchdogStation, WithoutItTheControlRegisterNeverLeavesTheProtocolsValues) {
  rig::Rig rig(switch_for('B'));
  WatchedRig port(rig);
  for (uint16_t key : {key_f1, key_f2, key_f3, key_f4}) {
    keys_.push_back(key);
    if (key != key_f1) {
      keys_.insert(keys_.end(), {key_backspace, key_backspace, key_backspace, key_backspace, ch('0'), ch('1'),
                                 ch('0'), ch('0'), key_enter, ch('2'), key_enter});
    }
  }
  run_on(rig, port, 'B');
  ASSERT_GT(port.values.size(), 1000u);
  EXPECT_EQ(*std::max_element(port.values.begin(), port.values.end()), 0x07);
  EXPECT_EQ(port.rises, 0u);
  EXPECT_EQ(read_file("ZK4B0100.FLG"), "0100  . 1 . . . . . . .  . 1 . . . . . . .  . 1 . . . . . . .");
}

// With the circuit fitted a good board passes on every type: the line runs
// whenever the card's switch is on (the start-up's short check and F3),
// rises often enough that the relay never opens under it, and is 0 outside.
TEST_F(HvWatchdogStation, WithItAGoodBoardPassesOnEveryTypeAndTheLineRunsOnlyWhileTheHighVoltageMayBeOn) {
  struct Case {
    char type, socket;
  };
  for (const Case c : {Case{'B', '6'}, Case{'F', '3'}, Case{'D', '9'}}) {
    SCOPED_TRACE(c.type);
    SetUp();
    testing_support::ScratchDir fresh;
    bus_hv_watchdog = true;
    rig::Rig rig(switch_for(c.type));
    rig.fit_hv_watchdog();
    WatchedRig port(rig);
    keys_ = {key_f3, key_backspace, key_backspace, key_backspace, key_backspace, ch('0'), ch('1'), ch('0'), ch('0'),
             key_enter, ch(c.socket), key_enter};
    run_on(rig, port, c.type);
    char name[] = "ZK4?0100.FLG";
    name[3] = c.type;
    EXPECT_EQ(flag(read_file(name), 2, c.socket - '0'), '1') << read_file(std::string(name, 8) + ".TST");
    for (uint8_t v : port.values) ASSERT_EQ(v & ~0x0F, 0) << static_cast<int>(v);
    EXPECT_EQ(port.select_in_outside, 0);
    EXPECT_EQ(port.card_on_without_line, 0);
    EXPECT_EQ(port.relay_open_under_card, 0);
    // Rises at least every 25 ms of the 50 ms period.
    EXPECT_GT(port.rises, 1000u);
    EXPECT_LE(port.longest_rise_gap_us, 25000u);
    EXPECT_EQ(port.values.back(), 0x00);
    EXPECT_FALSE(bus_select_in_running());
  }
}

// The station held up long enough for the line to go more than the
// watchdog's period without a rise, with the 500 V on (well under the half
// second that its guardian and its own timeline allow): the relay may have
// dropped the high voltage under the test, so the run is void, said in one
// line with the time, and records no verdict. Held up for less, nothing
// changes; without the watchdog nothing is watched.
TEST_F(HvWatchdogStation, ALineWithoutARiseForMoreThanItsPeriodVoidsTheRun) {
  struct Case {
    const char* what;
    bool watchdog;
    int session;  // 1: the start-up's short check, 2: F3
    uint64_t at_us, hold_us;
    bool void_run;
  };
  const Case cases[] = {
      {"in the watch", true, 2, 5000000, 120000, true},
      {"in the average", true, 2, 27000000, 90000, true},
      {"in the short check", true, 1, 300000, 120000, true},
      {"for less than the period", true, 2, 5000000, 20000, false},
      {"without the watchdog", false, 2, 5000000, 120000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    testing_support::ScratchDir fresh;
    bus_hv_watchdog = c.watchdog;
    rig::Rig rig(switch_for('B'));
    if (c.watchdog) rig.fit_hv_watchdog();
    WatchedRig port(rig);
    port.hold = {c.session, c.at_us, c.hold_us, false};
    keys_.clear();
    // The message's key, after the start-up's warning or after F3's keys.
    startup_messages_ = c.void_run && c.session == 1 ? 1 : 0;
    keys_.insert(keys_.end(), {key_f3, key_backspace, key_backspace, key_backspace, key_backspace, ch('0'), ch('1'),
                               ch('0'), ch('0'), key_enter, ch('2'), key_enter});
    if (c.void_run && c.session == 2) keys_.push_back(key_enter);
    run_on(rig, port, 'B');
    ASSERT_TRUE(port.hold.done);
    const std::string flags = read_file("ZK4B0100.FLG");
    const std::regex said(">> HV OFF : No watchdog pulse for ([0-9]+) ms : no verdict !");
    std::smatch m;
    bool shown = false;
    for (const std::string& screen : seen_) {
      if (std::regex_search(screen, m, said)) {
        shown = true;
        EXPECT_GE(std::stoul(m[1]), c.hold_us / 1000);
        EXPECT_LT(std::stoul(m[1]), c.hold_us / 1000 + 30);
      }
    }
    EXPECT_EQ(shown, c.void_run);
    if (c.session == 2) {
      // Void: no verdict (a flag file that another test made, or none).
      const char expected = c.void_run ? (flags.empty() ? '?' : '.') : '1';
      EXPECT_EQ(flag(flags, 2, 2), expected) << read_file("ZK4B0100.TST");
    }
    if (c.void_run && c.session == 2) {
      const std::string block = read_file("ZK4B0100.TST");
      EXPECT_NE(block.find(">> HV OFF : No watchdog pulse for "), std::string::npos) << "filed";
      EXPECT_EQ(block.find("Low output voltage"), std::string::npos) << block;
    }
  }
}

}  // namespace
