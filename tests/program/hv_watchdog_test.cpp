// The whole station on the simulated rig with and without the high-voltage
// watchdog (pptest --hv-watchdog): what its control register carries in
// every command, and a good board's F3 with the circuit fitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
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

  std::vector<uint8_t> values;
  uint64_t rises = 0;
  uint64_t longest_rise_gap_us = 0;
  int select_in_outside = 0;
  int card_on_without_line = 0;
  int relay_open_under_card = 0;

 private:
  rig::Rig& rig_;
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
    script_.push_front(key_enter);  // no result file yet: the start-up warns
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

}  // namespace
