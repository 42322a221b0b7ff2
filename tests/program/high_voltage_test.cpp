// The high-voltage test against a scripted HV-Test card and board: the
// screen rows and the result file of a good board, the warnings and their
// moments, the keys in each phase, converter faults, a failed calibration,
// the short form, missing or failing files, and the high voltage left off
// on every road.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/hv_card.h"
#include "measure/high_voltage.h"
#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/guardian.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "platform/shutdown.h"
#include "records/result_files.h"
#include "rig/rig.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/card_bus.h"
#include "support/disk_full.h"
#include "support/fake_hv_card.h"
#include "support/records_fixture.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;
using testing_support::counts_for_bias;
using testing_support::counts_for_na;
using testing_support::counts_for_volts;

// The board under the high voltage: the currents (nA) and the bias (V) as
// the seconds since switch-on go by, and the bias as the seconds since
// switch-off go by.
struct Board {
  std::function<double(double)> ignd = [](double) { return 25.0; };
  std::function<double(double)> ihvret = [](double) { return 25.0; };
  std::function<double(double)> bias = [](double) { return 480.0; };
  std::function<double(double)> bias_off = [](double t) { return 480.0 * std::exp(-t); };
};

using DatedStation = testing_support::DatedStationFixture;

class HighVoltage : public DatedStation {
 protected:
  void SetUp() override {
    DatedStation::SetUp();
    pcb_type = 'D';
    bus.log.clear();
    board = Board{};
    switches.clear();
    key_after_on_s.reset();
    on_at_wait.clear();
    card = testing_support::FakeHvCard{};
    card.reading = [this](int channel, int) { return reading(channel); };
    card.attach(bus);
    bus.on_write = [this, card_write = bus.on_write](int address, int value) {
      card_write(address, value);
      if (address == 0x08 && ((value & 0x80) != 0) != high_voltage_on()) {
        switches.push_back(time_us());
        if (key_after_on_s && switches.size() == 1)
          key_push_at(bios_code_for_char('k'), clock_ms() + static_cast<uint32_t>(*key_after_on_s * 1000.0));
      }
    };
    bus.attach();
  }

  // A fresh card and board, with the charged plug of the last run kept.
  void SetUpKeepingThePlug() {
    switches.clear();
    key_after_on_s.reset();
    card.starts.clear();
    seen_.clear();
    std::filesystem::remove("ZK4D0042.TST");
  }
  bool high_voltage_on() const { return switches.size() % 2 == 1; }
  double seconds_since_switch() const {
    return switches.empty() ? 0.0 : static_cast<double>(time_us() - switches.back()) / 1e6;
  }
  int16_t reading(int channel) const {
    const double t = seconds_since_switch();
    const bool on = high_voltage_on();
    switch (channel) {
      case 1: return counts_for_volts(2.5);
      case 4: return on ? counts_for_na(board.ignd(t)) : 0;
      case 5: return on ? counts_for_na(board.ihvret(t)) : 0;
      case 6: return counts_for_bias(on ? board.bias(t) : switches.empty() ? 0.0 : board.bias_off(t));
      default: return 0;
    }
  }

  int16_t run(int16_t seconds = 30, int16_t board_no = 42, int16_t socket = 3) {
    int16_t code = -1;
    EXPECT_TRUE(run_until_idle([&] { code = hv_test(board_no, socket, seconds ? HvTestForm::full_test : HvTestForm::short_form); })) << screen();
    return code;
  }
  // A key pressed this far into the high voltage's time on.
  void key_at_seconds_on(double s) { key_after_on_s = s; }

  // The lines of the result file without their CR LF.
  static std::vector<std::string> file_lines(const char* name = "ZK4D0042.TST") {
    return testing_support::crlf_lines(name);
  }
  static int count(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    for (const auto& l : lines) n += l == text ? 1 : 0;
    return n;
  }
  // The flag of test 2 for a socket, '-' when there is no flag file.
  static char verdict(int socket = 3) {
    const std::string flags = testing_support::read_bytes("ZK4D0042.FLG");
    return flags.size() == 61 ? flags[static_cast<size_t>(25 + 2 * (socket - 1))] : '-';
  }
  // How long the high voltage was on (the first on to the first off), s.
  double seconds_on() const {
    return switches.size() >= 2 ? static_cast<double>(switches[1] - switches[0]) / 1e6 : -1.0;
  }
  // The high voltage is off at the end: the last write of register 0x08 is
  // 0x00 and nothing was switched on after it.
  void expect_high_voltage_off() const {
    const auto writes = testing_support::accesses_to(bus.log, 0x08);
    int last = -1;
    for (const auto& a : writes)
      if (a.kind == 'W') last = a.value;
    EXPECT_EQ(last, 0x00);
    EXPECT_FALSE(high_voltage_on());
  }
  // Every key wait answered with Enter, noting whether the high voltage was
  // on while the station waited.
  void acknowledge_every_key_wait_noting_high_voltage() {
    keyboard_set_feeder([this](bool blocking) {
      if (!blocking || keys_pending() > 0) return;
      seen_.push_back(screen());
      on_at_wait.push_back(high_voltage_on());
      key_push(key_enter);
    });
  }
  bool saw_anywhere(const std::string& text) const {
    for (const auto& s : seen_)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }

  testing_support::CardBus bus;
  testing_support::FakeHvCard card;
  Board board;
  std::vector<uint64_t> switches;  // the moments the high voltage went on and off
  std::optional<double> key_after_on_s;
  std::vector<bool> on_at_wait;  // per key wait: the high voltage was on
};

TEST_F(HighVoltage, AGoodBoardPassesWithTheRowsAndTheFileLines) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(trimmed(4), "HV-Test : board = 0042 : socket = 3");
  EXPECT_EQ(trimmed(7), ">> 500V 30s Sustain and Leakage Test :");
  EXPECT_EQ(row(9, 1, 25), "    HVBias =  +480.0 V   ");
  EXPECT_EQ(row(10, 1, 25), "    IHVret =   +25.0 nA  ");
  EXPECT_EQ(row(11, 1, 25), "      Ignd =   +25.0 nA  ");
  EXPECT_EQ(trimmed(13), ">> Average values for 5s ...");
  EXPECT_EQ(row(15, 1, 26), "avg HVBias =  +480.0 V    ");
  EXPECT_EQ(row(16, 1, 26), "avg IHVret =   +25.0 nA   ");
  EXPECT_EQ(row(17, 1, 26), "avg   Ignd =   +25.0 nA   ");
  EXPECT_EQ(trimmed(19), ">> HV OFF : Wait untill HVBias falls below 10V ...");
  EXPECT_LE(std::stod(row(21, 14, 7)), 10.0);
  EXPECT_EQ(row(6, 35, 21), std::string(21, ' ')) << "the countdown field is blanked";
  EXPECT_EQ(trimmed(24), "PASS : HV-Test of board 0042, socket 3") << "no warning, and the verdict";
  EXPECT_EQ(bell_count(), 1u) << "only the bell of the fallen bias";

  const std::vector<std::string> expected = {
      "",
      "HV-Test : board = 0042 : socket = 3 ",
      "-------------------- 05/09/96 - 14:07:33 -------",
      ">> 500V 30s Sustain and Leakage Test : ",
      "  HVBias [V]    IHVret [nA]    Ignd [nA]",
      "    +480.0         +25.0        +25.0",
      ">> 5s average :",
      "    +480.0         +25.0        +25.0 ",
  };
  EXPECT_EQ(file_lines(), expected);
  EXPECT_EQ(testing_support::read_bytes("ZK4D0042.FLG"),
            "0042  . . . . . . . . .  . . 1 . . . . . .  . . . . . . . . .");
  // Six ticks to charge, 25 s and 5 s, each phase ending within a sample set
  // (three ticks) of its time.
  EXPECT_GE(seconds_on(), 30.2);
  EXPECT_LE(seconds_on(), 30.6);
  expect_high_voltage_off();
}

TEST_F(HighVoltage, ReadingsBecomeVoltsAndNanoamperes) {
  // Offset 0 and gain 1: 1000 counts of bias are +47.3 V, -100 counts of
  // leakage +30.5 nA; positive counts are a negative current.
  card.reading = [this](int channel, int) -> int16_t {
    switch (channel) {
      case 1: return counts_for_volts(2.5);
      case 4: return -100;
      case 5: return 200;
      case 6: return high_voltage_on() ? 1000 : 0;
      default: return 0;
    }
  };
  key_at_seconds_on(1.0);  // the watch's first rows are enough
  run();
  EXPECT_EQ(row(9, 1, 25), "    HVBias =   +47.3 V   ");
  EXPECT_EQ(row(10, 1, 25), "    IHVret =   -61.0 nA  ");
  EXPECT_EQ(row(11, 1, 25), "      Ignd =   +30.5 nA  ");
  // The key that ended the watch is filed where it ended it, then the
  // watch's last set.
  EXPECT_EQ(file_lines()[4], " >> HV-Test stopped by a key : connector failed !");
  EXPECT_EQ(file_lines()[6], "     +47.3         -61.0        +30.5");
}

TEST_F(HighVoltage, TheJudgementsAndTheirLimits) {
  struct Case {
    double value;
    bool leakage_high, cross_charge_low, output_low, bias_fallen;
  };
  const Case cases[] = {
      {0.0, false, true, true, true},          {10.0, false, true, true, true},
      {10.01, false, true, true, false},       {19.99, false, true, true, false},
      {20.0, false, false, true, false},       {100.0, false, false, true, false},
      {100.01, true, false, true, false},      {449.99, true, false, true, false},
      {450.0, true, false, false, false},      {-19.99, false, true, true, true},
      {-100.01, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(hv_leakage_high(c.value, 25.0), c.leakage_high);
    EXPECT_EQ(hv_leakage_high(25.0, c.value), c.leakage_high);
    EXPECT_EQ(hv_cross_charge_low(c.value, 25.0), c.cross_charge_low);
    EXPECT_EQ(hv_cross_charge_low(25.0, c.value), c.cross_charge_low);
    EXPECT_EQ(hv_output_low(c.value), c.output_low);
    EXPECT_EQ(hv_bias_fallen(c.value), c.bias_fallen);
  }
}

TEST_F(HighVoltage, LowCrossChargeAtTheCheckMomentWarnsOnce) {
  // 15 nA of return current 5 s in, normal again from 7 s on.
  board.ihvret = [](double t) { return t < 7.0 ? 15.0 : 25.0; };
  run();
  const auto lines = file_lines();
  EXPECT_EQ(count(lines, "WARNING : Low cross-charge, <  20 nA : Disconnected ???"), 1);
  EXPECT_EQ(lines[4], "WARNING : Low cross-charge, <  20 nA : Disconnected ???") << "right after the title";
  EXPECT_EQ(bell_count(), 2u) << "the warning and the fallen bias";
  EXPECT_EQ(verdict(), '0');

  // Before the check moment it does not matter.
  SetUp();
  board.ihvret = [](double t) { return t < 4.0 ? 15.0 : 25.0; };
  run();
  EXPECT_EQ(file_lines().size(), 8u);
  EXPECT_EQ(verdict(), '1');
}

TEST_F(HighVoltage, HighLeakageIsShownWithTheSizeOnScreenAndTheSignInTheFile) {
  // A return current of -150 nA: 491.52 counts, read as 491 and 492 by turns.
  card.reading = [this](int channel, int n) {
    return channel == 5 && high_voltage_on() ? static_cast<int16_t>(n % 2 ? 491 : 492) : reading(channel);
  };
  run();
  EXPECT_EQ(row(16, 1, 26), "avg IHVret =  +150.0 nA   ");
  const auto lines = file_lines();
  // Each warning shown is filed after the rows it judges: the watch's last
  // set, and the means.
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"    +480.0        -149.8        +25.0",
                                            "WARNING : High leakage, >  100 nA !", ">> 5s average :",
                                            "    +480.0        -150.0        +25.0 ",
                                            "WARNING : High leakage, >  100 nA !"}));
  EXPECT_EQ(trimmed(24), "FAIL : WARNING : High leakage, >  100 nA !");
  EXPECT_EQ(bell_count(), 3u) << "at the end of the watch, on the average, and the fallen bias";
  EXPECT_EQ(verdict(), '0');
}

TEST_F(HighVoltage, AWeakSupplyWarnsAtTheCheckMomentAndAtTheEnds) {
  board.bias = [](double) { return 440.0; };
  board.bias_off = [](double t) { return 440.0 * std::exp(-t); };
  run();
  const auto lines = file_lines();
  EXPECT_EQ(count(lines, "WARNING : Low output voltage :  +440.0 V !"), 3) << "each shown, each filed";
  EXPECT_EQ(trimmed(24), "FAIL : WARNING : Low output voltage :  +440.0 V !");
  EXPECT_EQ(bell_count(), 4u);
  EXPECT_EQ(verdict(), '0');
}

// The checks warn in pairs (high leakage and low output voltage on the same
// readings): each warning stands on the message row for a second before the
// next one takes its place, so none hides another.
TEST_F(HighVoltage, EachWarningStandsOnTheMessageRowBeforeTheNextTakesItsPlace) {
  board.bias = [](double) { return 440.0; };
  board.bias_off = [](double t) { return 440.0 * std::exp(-t); };
  board.ignd = [](double) { return 150.0; };
  struct Shown {
    std::string text;
    uint64_t at_us;
  };
  std::vector<Shown> shown;
  console_set_write_hook([&] {
    const std::string now = trimmed(24);
    // (The verdict line at the end is no warning.)
    if (now.rfind("FAIL : ", 0) == 0) return;
    if (!now.empty() && (shown.empty() || shown.back().text != now)) shown.push_back({now, time_us()});
  });
  // Meanwhile the measuring goes on: no warning holds a conversion up.
  std::vector<uint64_t> starts_on;
  bus.on_write = [this, on_write = bus.on_write, &starts_on](int address, int value) {
    on_write(address, value);
    if (address == 0x09 && high_voltage_on()) starts_on.push_back(time_us());
  };
  run();
  console_set_write_hook(nullptr);
  ASSERT_GT(starts_on.size(), 100u);
  uint64_t longest = 0;
  for (size_t i = 1; i < starts_on.size(); ++i) longest = std::max(longest, starts_on[i] - starts_on[i - 1]);
  EXPECT_LT(longest, 70000u) << "a conversion a tick";
  // Low output 5 s in; high leakage and low output at the end of the watch
  // and on the average.
  ASSERT_EQ(shown.size(), 5u);
  for (size_t i = 1; i < shown.size(); ++i)
    EXPECT_GE(shown[i].at_us - shown[i - 1].at_us, 1000000u) << shown[i - 1].text << " then " << shown[i].text;
  EXPECT_EQ(count(file_lines(), "WARNING : High leakage, >  100 nA !"), 2);
  EXPECT_EQ(count(file_lines(), "WARNING : Low output voltage :  +440.0 V !"), 3);
}

// The station's own timeline: a gap of more than 500 ms between two
// conversions with the 500 V on (the station stopped, frozen, swapped out)
// voids the run: the high voltage off at once, one message that names the
// gap, filed as the block's last line after what was measured before it,
// nothing measured after it shown or filed, and no verdict. A gap within
// the limit changes nothing.
TEST_F(HighVoltage, AGapBetweenConversionsVoidsTheRun) {
  struct Case {
    const char* what;
    int16_t seconds;
    int channel, conversion;  // the conversion during which the gap comes
    uint64_t gap_us;
    bool void_run;
  };
  // Calibration conversions are of channels 0 and 1; a set is three, about
  // six a second.
  const Case cases[] = {
      {"in the watch", 30, 5, 40, 600000, true},
      {"in the average", 30, 4, 160, 800000, true},
      {"within the limit", 30, 5, 40, 400000, false},
      {"in the short form", 0, 5, 100, 600000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    uint64_t gap_at = 0;
    card.reading = [this, c, &gap_at](int channel, int n) {
      if (channel == c.channel && n == c.conversion) {
        clock_advance_us(c.gap_us);
        gap_at = time_us();
      }
      return reading(channel);
    };
    acknowledge_every_key_wait();
    run(c.seconds, c.seconds ? 42 : -1, c.seconds ? 3 : -1);
    ASSERT_NE(gap_at, 0u);
    ASSERT_EQ(switches.size(), 2u) << "never on again";
    expect_high_voltage_off();
    if (!c.void_run) {
      EXPECT_TRUE(seen_.empty());
      EXPECT_EQ(verdict(), '1');
      continue;
    }
    EXPECT_LT(switches[1] - gap_at, 10000u) << "off at the next look";
    ASSERT_EQ(seen_.size(), 1u) << "one message";
    const std::regex said(">> HV OFF : No conversion for ([0-9]+) ms : no verdict !\n    Press any key");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(seen_[0], m, said)) << seen_[0];
    EXPECT_GE(std::stoul(m[1]), c.gap_us / 1000);
    EXPECT_LT(std::stoul(m[1]), c.gap_us / 1000 + 60);
    if (!c.seconds) continue;
    const auto lines = file_lines();
    EXPECT_EQ(lines.back(), m[0].str().substr(0, m[0].str().find('\n'))) << "the block's last line";
    EXPECT_EQ(count(lines, ">> 5s average :"), 0) << "no average of a cut phase";
    if (c.conversion == 40) {
      EXPECT_EQ(count(lines, "  HVBias [V]    IHVret [nA]    Ignd [nA]"), 0) << "no last set of a cut watch";
      EXPECT_EQ(trimmed(13), "");
    }
    EXPECT_EQ(verdict(), '-');
    EXPECT_EQ(trimmed(19), ">> HV OFF : Wait untill HVBias falls below 10V ...") << "the switch-off wait follows";
  }
}

TEST_F(HighVoltage, ALeakageThatSetsInLateIsCaughtAtTheEnd) {
  // Breaks down to ground 12 s into the test: past the check moment.
  board.ignd = [](double t) { return t < 12.0 ? 25.0 : 400.0; };
  run();
  EXPECT_EQ(row(17, 1, 26), "avg   Ignd =  +400.1 nA   ");
  EXPECT_EQ(trimmed(24), "FAIL : WARNING : High leakage, >  100 nA !");
  EXPECT_EQ(verdict(), '0');
}

TEST_F(HighVoltage, AKeyInTheWatchEndsItUncheckedAndFailsTheBoard) {
  // Too little current, which the check moment would report; a key 3 s in.
  board.ihvret = [](double) { return 15.0; };
  key_at_seconds_on(3.0);
  run();
  EXPECT_EQ(keys_pending(), 0) << "the key is taken";
  const auto lines = file_lines();
  EXPECT_EQ(count(lines, "WARNING : Low cross-charge, <  20 nA : Disconnected ???"), 0) << "never checked";
  EXPECT_EQ(trimmed(13), ">> Average values for 5s ...") << "the averaging phase follows";
  EXPECT_GE(seconds_on(), 7.5);
  EXPECT_LE(seconds_on(), 8.4);
  EXPECT_EQ(verdict(), '0') << "a 500 V test cut short cannot pass";
  expect_high_voltage_off();
}

TEST_F(HighVoltage, AKeyInTheAverageFailsTheBoardAKeyInTheSwitchOffWaitDoesNot) {
  struct Case {
    const char* phase;
    double key_s;
    char verdict;
  };
  for (const Case c : {Case{"average", 27.0, '0'}, Case{"switch-off wait", 31.0, '1'}}) {
    SCOPED_TRACE(c.phase);
    SetUp();
    key_at_seconds_on(c.key_s);
    run();
    EXPECT_EQ(keys_pending(), 0);
    EXPECT_EQ(verdict(), c.verdict);
    expect_high_voltage_off();
  }
}

// A key in the switch-off wait with the plug still charged does not end the
// wait: the bias as measured stands on the message row as a danger warning
// until it has fallen to 10 V, then the row is cleared. A bias that the
// converter does not see fall within 30 s of the key is an equipment fault,
// shown with a key wait and filed. Either way the sustain test's verdict is
// as it was.
TEST_F(HighVoltage, AKeyWhileThePlugIsChargedShowsTheBiasUntilItHasFallen) {
  struct Case {
    const char* what;
    bool bias_falls;
    char verdict;
  };
  for (const Case c : {Case{"the bias falls", true, '1'}, Case{"the bias stays at 50 V", false, '1'}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (!c.bias_falls) board.bias_off = [](double) { return 50.0; };
    key_at_seconds_on(30.6);  // just after the switch-off, at some 280 V
    acknowledge_every_key_wait();
    // Every danger warning on the message row, with the bias row under it.
    std::vector<std::pair<std::string, std::string>> warnings;
    console_set_write_hook([&] {
      const std::string now = trimmed(24);
      if (now.rfind(">> DANGER", 0) == 0 && (warnings.empty() || warnings.back().first != now))
        warnings.emplace_back(now, trimmed(21));
    });
    run();
    console_set_write_hook(nullptr);
    ASSERT_FALSE(warnings.empty());
    const std::string head = ">> DANGER : Plug still charged : HVBias = ";
    for (const auto& [warning, bias_row] : warnings) {
      ASSERT_EQ(warning.substr(0, head.size()), head);
      // The warning's bias is the one on row 21, above 10 V.
      const std::string value = warning.substr(head.size(), 7);
      EXPECT_EQ(bias_row, "    HVBias = " + value + " V") << warning;
      EXPECT_GT(std::stod(value), 10.0) << warning;
    }
    const auto lines = file_lines();
    const std::string fault = ">> EQUIPMENT FAULT : HVBias not seen below 10V : plug charged ?";
    if (c.bias_falls) {
      EXPECT_GT(warnings.size(), 3u) << "the warning follows the bias";
      EXPECT_EQ(trimmed(24), "PASS : HV-Test of board 0042, socket 3") << "cleared once the bias has fallen, for the verdict";
      EXPECT_LE(std::stod(row(21, 14, 7)), 10.0);
      EXPECT_EQ(count(lines, fault), 0);
      EXPECT_FALSE(saw_anywhere(fault));
    } else {
      EXPECT_EQ(warnings.size(), 1u);
      EXPECT_TRUE(saw_anywhere(fault + "\n    Press any key ..."));
      EXPECT_EQ(count(lines, fault), 1);
      // 30 s after the key, not before.
      EXPECT_GE(seconds_since_switch(), 30.0);
    }
    EXPECT_EQ(verdict(), c.verdict);
    expect_high_voltage_off();
  }
}

// A plug the test left charged (its bias not seen below 10 V 30 s after the
// key): the danger line with the bias as measured stays on the message row
// at every wait for the operator afterwards, whatever else wrote the row;
// the bias is read about once a second while it is so, and no test switches
// the high voltage on meanwhile. Once it is read below 10 V the line goes
// (with the bell), nothing is read any more, and the high voltage may go on
// again.
TEST_F(HighVoltage, APlugLeftChargedKeepsItsDangerLineAndItsHighVoltageOffUntilItHasFallen) {
  double bias_off = 50.0;
  board.bias_off = [&bias_off](double) { return bias_off; };
  key_at_seconds_on(30.6);
  acknowledge_every_key_wait();
  run();
  ASSERT_TRUE(hv_plug_charged());
  EXPECT_EQ(verdict(), '1') << "the board's verdict is its own";
  keyboard_set_feeder(nullptr);
  keyboard_set_wait_duty(&hv_charged_plug_watch());
  const std::string danger = ">> DANGER : Plug still charged : HVBias =   +50.0 V !";
  EXPECT_EQ(trimmed(24), danger);

  // The operator takes 5 s over the next key, at the menu; the row was
  // blanked meanwhile, as the key loop does.
  clear_lines(3, 25);
  const auto bias_reads = [this] {
    int n = 0;
    for (const int control : card.starts) n += control == 0x06;
    return n;
  };
  const auto wait_at_the_menu = [this](double seconds) {
    const uint64_t until = time_us() + static_cast<uint64_t>(seconds * 1e6);
    std::vector<std::string> rows;
    keyboard_set_feeder([this, until, &rows](bool blocking) {
      if (!blocking || keys_pending() > 0) return;
      rows.push_back(trimmed(24));
      if (time_us() >= until) key_push(key_enter);
      else clock_advance_us(100000);
    });
    get_key();
    keyboard_set_feeder(nullptr);
    return rows;
  };
  const int reads_before = bias_reads();
  for (const std::string& r : wait_at_the_menu(5.0)) EXPECT_EQ(r, danger);
  EXPECT_GE(bias_reads() - reads_before, 4);
  EXPECT_LE(bias_reads() - reads_before, 6) << "about once a second";

  // F3 meanwhile: the danger, and the high voltage stays off.
  SetUpKeepingThePlug();
  acknowledge_every_key_wait();
  run();
  EXPECT_TRUE(switches.empty()) << "never on with the plug charged";
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find(danger + "\n    Press any key"), std::string::npos) << seen_[0];
  EXPECT_FALSE(testing_support::file_exists("ZK4D0042.TST")) << "no test begun";

  // It falls: within a second the line goes, with the bell, and no more is read.
  bias_off = 5.0;
  keyboard_set_feeder(nullptr);
  const unsigned bells = bell_count();
  wait_at_the_menu(3.0);
  EXPECT_FALSE(hv_plug_charged());
  EXPECT_EQ(trimmed(24), "");
  EXPECT_EQ(bell_count(), bells + 1);
  const int reads_after = bias_reads();
  wait_at_the_menu(3.0);
  EXPECT_EQ(bias_reads(), reads_after) << "nothing read with the plug discharged";
  SetUpKeepingThePlug();
  run();
  EXPECT_EQ(switches.size(), 2u) << "the high voltage on again";
  keyboard_set_wait_duty(nullptr);
}

TEST_F(HighVoltage, ASilentConversionIsTheCardsFaultAndRecordsNoVerdict) {
  struct Case {
    const char* phase;
    int channel, conversion;  // the silent conversion of the test's samples
  };
  // A set is three conversions; calibration conversions are of channels 0 and 1.
  for (const Case c : {Case{"watch", 5, 40}, Case{"average", 4, 160}}) {
    SCOPED_TRACE(c.phase);
    SetUp();
    card.silent = [c](int channel, int n) { return channel == c.channel && n == c.conversion; };
    acknowledge_every_key_wait();
    run();
    EXPECT_EQ(seen_.size(), 1u);
    EXPECT_TRUE(saw_anywhere(">> Error ADC1601 : loop = 0x0A - no_BUSY !"));
    // The card's fault, filed in its own words: the board is not tested.
    EXPECT_EQ(count(file_lines(), ">> Error ADC1601 : loop = 0x0A - no_BUSY !"), 1);
    EXPECT_EQ(verdict(), '-');
    expect_high_voltage_off();
  }
}

// "HIGH VOLTAGE ON" stands at row 3, columns 57 to 80, in bright white on
// red, from before the switch-on until after the switch-off, and nowhere
// else: at every bus write between the two switches the screen and the
// card agree, on every road (a good run, a run whose converter falls silent
// with the 500 V on, the hardware test's short form). The notice of a
// terminal too small to show the screen hears of it the same way.
TEST_F(HighVoltage, HighVoltageOnStandsAtRow3WhileTheHighVoltageIsOn) {
  struct Case {
    const char* what;
    int16_t seconds;
    bool silent_in_watch;
  };
  const std::string shown = "    HIGH VOLTAGE ON     ";
  for (const Case c : {Case{"a good board", 30, false}, Case{"a converter silent in the watch", 30, true},
                       Case{"the short form", 0, false}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.silent_in_watch) card.silent = [](int channel, int n) { return channel == 5 && n == 40; };
    acknowledge_every_key_wait();
    int checked = 0;
    bus.on_write = [&, previous = bus.on_write](int address, int value) {
      const bool switching = address == 0x08 && ((value & 0x80) != 0) != high_voltage_on();
      // The indicator is up before the switch-on and goes after the switch-off.
      const bool expected = high_voltage_on() || (switching && (value & 0x80));
      EXPECT_EQ(row(3, 57, 24) == shown, expected) << "at a write of 0x" << std::hex << value;
      EXPECT_EQ(console_activity().high_voltage, expected);
      if (expected) {
        EXPECT_EQ(screen_attr(3, 57), 0x4F);
      }
      ++checked;
      previous(address, value);
    };
    run(c.seconds);
    EXPECT_GT(checked, 100);
    EXPECT_EQ(row(3, 57, 24), std::string(24, ' '));
    EXPECT_EQ(screen_attr(3, 57), 0x07);
    EXPECT_FALSE(console_activity().high_voltage);
    expect_high_voltage_off();
  }
}

TEST_F(HighVoltage, ABiasReadingWithoutBusyEndsTheSwitchOffWaitWithoutTheBell) {
  // The bias never falls, and the first bias conversion after switch-off is
  // silent: its 0 ends the wait, but nothing says the bias has fallen.
  board.bias_off = [](double) { return 300.0; };
  card.silent = [this](int channel, int) { return channel == 6 && !high_voltage_on() && !switches.empty(); };
  acknowledge_every_key_wait();
  run();
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(bell_count(), 1u) << "the message's bell only";
  EXPECT_EQ(file_lines().back(), ">> Error ADC1601 : loop = 0x0A - no_BUSY !");
  EXPECT_EQ(verdict(), '-');
}

TEST_F(HighVoltage, AFailedCalibrationSaysSoAndNeverSwitchesOn) {
  struct Case {
    double offset_v, reference_v;
    int16_t code;
  };
  for (const Case c : {Case{0.02, 2.52, hv_offset_out_of_tolerance}, Case{0.0, 2.2, hv_gain_out_of_tolerance},
                       Case{0.02, 2.2, hv_offset_out_of_tolerance | hv_gain_out_of_tolerance}}) {
    SCOPED_TRACE(c.code);
    // The full test: the message with the bell and a key, filed as the
    // card's fault under the block's header; no verdict.
    const auto card_reads = [c](int channel, int) -> int16_t {
      return channel == 0 ? counts_for_volts(c.offset_v) : channel == 1 ? counts_for_volts(c.reference_v) : 0;
    };
    SetUp();
    card.reading = card_reads;
    acknowledge_every_key_wait();
    EXPECT_EQ(run(), c.code);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_NE(seen_[0].find(">> ERROR : HV-Test card not running !\n    Press any key ..."), std::string::npos);
    EXPECT_EQ(bell_count(), 1u);
    EXPECT_TRUE(switches.empty()) << "the high voltage never went on";
    EXPECT_EQ(testing_support::read_bytes("ZK4D0042.TST"),
              "\r\nHV-Test : board = 0042 : socket = 3 \r\n-------------------- 05/09/96 - 14:07:33 -------\r\n"
              ">> ERROR : HV-Test card not running !\r\n");
    EXPECT_FALSE(testing_support::file_exists("ZK4D0042.FLG"));
    expect_high_voltage_off();

    // The short form: nothing shown, nothing touched, the code returned.
    SetUp();
    card.reading = card_reads;
    EXPECT_EQ(run(0, -1, -1), c.code);
    EXPECT_TRUE(seen_.empty());
    EXPECT_EQ(bell_count(), 0u);
    EXPECT_TRUE(switches.empty());
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmed(r), "") << r;
    EXPECT_TRUE(testing_support::directory_names().empty());
  }
}

TEST_F(HighVoltage, AConverterSilentInTheCalibrationIsOneMessageAndOneKey) {
  // The card's fault is told by the converter's message; nothing more is
  // shown for it, the high voltage never goes on, no verdict.
  card.busy_read = 0;
  acknowledge_every_key_wait();
  EXPECT_EQ(run(), hv_converter_silent);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find(">> Error ADC1601 : loop = 0x0A - no_BUSY !\n    Press any key ..."), std::string::npos);
  EXPECT_EQ(bell_count(), 1u);
  EXPECT_TRUE(switches.empty());
  EXPECT_EQ(testing_support::read_bytes("ZK4D0042.TST"),
            "\r\nHV-Test : board = 0042 : socket = 3 \r\n-------------------- 05/09/96 - 14:07:33 -------\r\n"
            ">> Error ADC1601 : loop = 0x0A - no_BUSY !\r\n")
      << "filed as the card's fault";
  EXPECT_FALSE(testing_support::file_exists("ZK4D0042.FLG"));
  expect_high_voltage_off();
}

// A station that must have a guardian and has none (nor can start one)
// says so at F3 and leaves the high voltage off: no rows, no verdict. The
// hardware test's short form is not held back.
TEST_F(HighVoltage, WithoutItsGuardianNeitherF3NorTheShortFormSwitchesOn) {
  platform::guardian_set_required(true);
  acknowledge_every_key_wait();
  EXPECT_EQ(run(), 0);
  platform::guardian_set_required(false);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find(">> WARNING : No HV guardian ! A kill -9 leaves HV on !\n    Press any key ..."),
            std::string::npos)
      << seen_[0];
  EXPECT_TRUE(switches.empty()) << "the high voltage never went on";
  EXPECT_FALSE(testing_support::file_exists("ZK4D0042.TST")) << "no empty result file of a test that wrote nothing";
  EXPECT_FALSE(testing_support::file_exists("ZK4D0042.FLG"));
  expect_high_voltage_off();

  // The hardware test's short form no more: its second of 500 V needs a
  // guardian as much.
  SetUp();
  platform::guardian_set_required(true);
  acknowledge_every_key_wait();
  EXPECT_EQ(run(0, -1, -1), 0);
  platform::guardian_set_required(false);
  EXPECT_TRUE(switches.empty());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_NE(seen_[0].find(">> WARNING : No HV guardian ! A kill -9 leaves HV on !"), std::string::npos) << seen_[0];
  expect_high_voltage_off();
}

TEST_F(HighVoltage, TheShortFormShowsTheMeansOfTwoHundredFiftySixAndSwitchesOff) {
  board.ihvret = [](double) { return -40.0; };
  EXPECT_EQ(run(0, -1, -1), 0);
  EXPECT_EQ(trimmed(21), ">> HV-Test card : HVBias =  +480.0V");
  EXPECT_EQ(trimmed(22), ">> HV-Test card : Ilkgnd =   +25.0nA");
  EXPECT_EQ(trimmed(23), ">> HV-Test card : Ilkret =   -40.0nA");
  EXPECT_EQ(card.conversions[4], 257);
  EXPECT_EQ(card.conversions[5], 257);
  EXPECT_EQ(card.conversions[6], 257);
  for (size_t i = 514; i < card.starts.size(); ++i) EXPECT_EQ(card.starts[i] & 0x80, 0x80) << i;
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_GE(seconds_on(), 6 * tick_us / 1e6) << "the supply's six ticks to charge";
  EXPECT_TRUE(testing_support::directory_names().empty()) << "no file touched";
  for (int r = 4; r <= 19; ++r) EXPECT_EQ(trimmed(r), "") << r;
  expect_high_voltage_off();
}

TEST_F(HighVoltage, WithoutAResultFileOrWithAFailingOneNoVerdictIsRecorded) {
  struct Case {
    const char* what;
    bool full_disk;       // else a directory stands in the result file's way
    const char* message;  // what the operator is told
  };
  const Case cases[] = {
      {"a directory in the way", false, ">> Can't open input file !"},
      {"a full disk: every flush fails", true, ">> Can't open output file !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    std::optional<testing_support::DiskFull> full;
    if (c.full_disk)
      full.emplace();
    else
      ASSERT_EQ(std::system("mkdir ZK4D0042.TST"), 0);
    acknowledge_every_key_wait();
    run();
    EXPECT_TRUE(saw_anywhere(c.message));
    // Opened before the switch-on, a missing file leaves the 500 V test to
    // run its full time.
    if (!c.full_disk) {
      EXPECT_EQ(row(15, 1, 26), "avg HVBias =  +480.0 V    ");
    }
    EXPECT_EQ(verdict(), '-');
    expect_high_voltage_off();
  }
}

// A disk that stops answering while the 500 V are on (the record is
// written behind: nothing on the measuring path waits for it): a line
// handed over and not on the disk 1 s later switches the high voltage off
// at once, the operator is told of the file, and no verdict is recorded.
// The measuring never waits: the switch-off comes 1 s after the first line
// that stuck, or on the test's schedule when that is sooner. Once the disk
// answers again, every line is there, whole and in order, and the block
// says that it is incomplete.
TEST_F(HighVoltage, AStalledDiskSwitchesOffWithinASecondAndLosesNothing) {
  struct Case {
    const char* what;
    double stall_s;       // seconds after the switch-on (-1: before the test)
    double first_stuck_s; // the first line handed over after it
    double off_s;         // when the high voltage must be off
  };
  for (const Case c : {Case{"before the test", -1.0, 0.33, 1.33}, Case{"in the watch", 12.0, 25.3, 26.3},
                       Case{"in the average", 27.0, 30.3, 30.35}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.stall_s < 0) dos_hold_writes(true);
    const auto stall_us = static_cast<uint64_t>(c.stall_s * 1e6);
    bus.on_write = [this, stall_us, hold = c.stall_s >= 0, write = bus.on_write](int address, int value) {
      write(address, value);
      if (hold && !switches.empty() && time_us() - switches[0] >= stall_us) dos_hold_writes(true);
    };
    acknowledge_every_key_wait_noting_high_voltage();
    run();
    dos_hold_writes(false);
    EXPECT_TRUE(saw_anywhere(">> Can't open output file !")) << screen();
    for (const bool on : on_at_wait) EXPECT_FALSE(on) << "a key wait with the high voltage on";
    EXPECT_LE(seconds_on(), c.off_s + 0.2);
    EXPECT_GE(seconds_on(), c.off_s - 0.1);
    EXPECT_EQ(verdict(), '-') << "no verdict on a block the disk did not take";
    expect_high_voltage_off();
    // The writer finishes once the disk answers: the whole block, in order.
    std::vector<std::string> lines;
    for (int i = 0; i < 1000; ++i) {
      lines = file_lines();
      if (!lines.empty() && lines.back() == block_incomplete_line) break;
      usleep(10000);
    }
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "HV-Test : board = 0042 : socket = 3 ");
    EXPECT_EQ(lines[3], ">> 500V 30s Sustain and Leakage Test : ");
    EXPECT_EQ(lines.back(), block_incomplete_line);
    EXPECT_EQ(count(lines, block_incomplete_line), 1);
  }
}

TEST_F(HighVoltage, NoMessageWaitsForAKeyWithTheHighVoltageOn) {
  // A message that waits for the operator while the 500 V are on switches
  // them off first, and for good: the sustain test is over and the
  // connector fails (or records nothing when its file could not be written).
  struct Case {
    const char* what;
    int16_t seconds;                // 0: the hardware test's short form
    int silent_channel, silent_at;  // a conversion without BUSY (0: none)
    bool full_disk;
    char verdict;
  };
  // Calibration conversions are of channels 0 and 1; a set is three.
  const Case cases[] = {
      {"a silent converter in the watch", 30, 5, 40, false, '-'},
      {"a silent converter in the average", 30, 4, 160, false, '-'},
      {"a full disk", 30, 0, 0, true, '-'},
      {"a silent converter in the short form", 0, 5, 100, false, '-'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.silent_channel)
      card.silent = [c](int channel, int n) { return channel == c.silent_channel && n == c.silent_at; };
    std::optional<testing_support::DiskFull> full;
    if (c.full_disk) full.emplace();
    acknowledge_every_key_wait_noting_high_voltage();
    run(c.seconds, c.seconds ? 42 : -1, c.seconds ? 3 : -1);
    ASSERT_FALSE(on_at_wait.empty());
    for (size_t i = 0; i < on_at_wait.size(); ++i) EXPECT_FALSE(on_at_wait[i]) << "key wait " << i;
    EXPECT_EQ(switches.size(), 2u) << "never on again after the message";
    EXPECT_EQ(verdict(), c.verdict);
    if (c.seconds) {
      EXPECT_LT(seconds_on(), 30.0) << "the sustain test ended at the message";
      // Dropped in the watch, nothing is averaged with the high voltage off.
      if (c.silent_at == 40) {
        EXPECT_EQ(trimmed(13), "");
        EXPECT_EQ(count(file_lines(), ">> 5s average :"), 0);
      }
      EXPECT_EQ(trimmed(19), ">> HV OFF : Wait untill HVBias falls below 10V ...") << "the switch-off wait follows";
    }
    expect_high_voltage_off();
  }
}

}  // namespace

namespace {

// F3 through the whole station on the simulated rig with a good board, as an
// operator runs it: the PCB type, the dialogue, the test, ESC.
class HighVoltageOnRig : public DatedStation {
 protected:
  void SetUp() override {
    DatedStation::SetUp();
    // A result file of another board, so that the start-up finds one to
    // report and goes straight on to the menu.
    testing_support::write_bytes("ZK4B0001.TST", "");
  }
  void f3_on(char pcb, const char* board4, char socket) {
    rig::Scenario scenario;
    scenario.switch_at_b = pcb == 'B';
    rig::Rig rig(scenario);
    port_set_backend(&rig);
    press({key_f8, bios_code_for_char(pcb)});
    press({key_f3, key_backspace, key_backspace, key_backspace, key_backspace});
    type(board4);
    press({key_enter, bios_code_for_char(socket), key_enter, key_esc});
    EXPECT_TRUE(run_until_idle([] { station_main(probe_printer_port()); })) << screen();
    EXPECT_EQ(keys_left(), 0);
    EXPECT_FALSE(rig.high_voltage_on());
    port_set_backend(nullptr);
  }
};

TEST_F(HighVoltageOnRig, AGoodDBoardGivesTheGoldenResultFile) {
  f3_on('D', "0042", '3');
  testing_support::expect_matches_golden("ZK4D0042.TST", "hv_ZK4D0042.TST");
  EXPECT_EQ(testing_support::read_bytes("ZK4D0042.FLG"),
            "0042  . . . . . . . . .  . . 1 . . . . . .  . . . . . . . . .");
}

TEST_F(HighVoltageOnRig, AGoodBoardPassesOnEveryType) {
  struct Case {
    char type, socket;
    const char* flag_file;
  };
  for (const Case c : {Case{'B', '6', "ZK4B0100.FLG"}, Case{'F', '3', "ZK4F0100.FLG"}, Case{'D', '9', "ZK4D0100.FLG"}}) {
    SCOPED_TRACE(c.type);
    SetUp();
    f3_on(c.type, "0100", c.socket);
    const std::string flags = testing_support::read_bytes(c.flag_file);
    ASSERT_EQ(flags.size(), 61u);
    EXPECT_EQ(flags[static_cast<size_t>(25 + 2 * (c.socket - '1'))], '1');
  }
}

}  // namespace

namespace {

// A stop signal or a crash while the 500 V are on: the station's shutdown
// switches them off, and the bus trace shows it. Each case runs the test on
// the rig in a child process (a death test) with the station's own signal
// handlers and shutdown hooks; the signal is raised from inside a port
// access at a chosen moment, and the child's trace file is read afterwards.
class HighVoltageStopDeathTest : public testing_support::StationFixture {
 protected:
  // The rig behind a port that raises sig once when now_on_s() > at_s, and
  // tells on standard error when the rig's high voltage goes off.
  class SignalAt : public PortBackend {
   public:
    SignalAt(rig::Rig& rig, int sig, double at_s, int during_read_of) :
        rig_(rig), sig_(sig), at_s_(at_s), during_read_of_(during_read_of) {}
    uint8_t in(uint16_t address) override { return rig_.in(address); }
    void out(uint16_t address, uint8_t value) override {
      rig_.out(address, value);
      follow();
      if (address == 0x378) data_ = value;
      // A read strobe (control 0x07) of the chosen register: mid bus cycle.
      const bool in_cycle = during_read_of_ < 0 || (address == 0x37A && value == 0x07 && data_ == during_read_of_);
      if (!raised_ && on_since_us_ && in_cycle && static_cast<double>(time_us() - on_since_us_) / 1e6 > at_s_) {
        raised_ = true;
        std::raise(sig_);
      }
    }
    void emergency_out(uint16_t address, uint8_t value) override {
      rig_.out(address, value);
      follow();
    }

   private:
    void follow() {
      const bool on = rig_.high_voltage_on();
      if (on && !on_since_us_) on_since_us_ = time_us();
      if (was_on_ && !on) {
        const char note[] = "[rig: high voltage off]";
        const ssize_t r = write(STDERR_FILENO, note, sizeof note - 1);
        (void)r;
      }
      was_on_ = on;
    }
    rig::Rig& rig_;
    int sig_;
    double at_s_;
    int during_read_of_;
    uint8_t data_ = 0;
    bool raised_ = false;
    bool was_on_ = false;
    uint64_t on_since_us_ = 0;
  };

  // In the child: the station's handlers and the high-voltage hook, a trace
  // file, the rig found by the port search, then F3 of board 42, socket 3.
  static void run_f3_with_signal(int sig, double at_s, int during_read_of = -1) {
    platform::shutdown_install_signal_handlers();
    // As the station has them: the trace ends after the switch-off is on it.
    platform::trace_open(open("trace.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644), "# trace");
    platform::shutdown_add(platform::trace_close, nullptr);
    platform::shutdown_add(hv_switch_off, hv_switch_off_emergency);
    rig::Rig rig;
    SignalAt port(rig, sig, at_s, during_read_of);
    port_set_backend(&port);
    pcb_type = 'D';
    probe_printer_port();
    hv_test(42, 3, HvTestForm::full_test);
  }

  // The last write in the trace, and whether the high voltage was on before.
  struct TraceEnd {
    std::string last_write;
    bool was_on = false;
  };
  static TraceEnd trace_end() {
    TraceEnd end;
    const std::string text = testing_support::read_bytes("trace.log");
    size_t start = 0;
    for (size_t stop; (stop = text.find('\n', start)) != std::string::npos; start = stop + 1) {
      const std::string line = text.substr(start, stop - start);
      const size_t w = line.find("  W  ");
      if (w == std::string::npos) continue;
      end.last_write = line.substr(w + 5);
      if (end.last_write.rfind("reg 0x08  0x8", 0) == 0) end.was_on = true;
    }
    return end;
  }

  testing_support::ScratchDir dir;
};

TEST_F(HighVoltageStopDeathTest, AStopSignalInEachPhaseLeavesTheHighVoltageOff) {
  struct Case {
    const char* phase;
    int signal;
    double at_s;  // seconds after switch-on
  };
  const Case cases[] = {
      {"watch", SIGTERM, 5.0},
      {"averaging", SIGINT, 27.0},
      {"switch-off wait", SIGHUP, 31.0},
      {"watch", SIGQUIT, 12.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    EXPECT_EXIT(run_f3_with_signal(c.signal, c.at_s), testing::ExitedWithCode(128 + c.signal),
                "\\[rig: high voltage off\\]pptest: stopped by signal");
    const TraceEnd end = trace_end();
    EXPECT_TRUE(end.was_on || std::string(c.phase) == "switch-off wait");
    EXPECT_EQ(end.last_write, "reg 0x08  0x00");
    std::remove("trace.log");
  }
}

TEST_F(HighVoltageStopDeathTest, ACrashInTheMiddleOfABusCycleLeavesTheHighVoltageOff) {
  // A fault during the read cycle of a conversion's high byte, 8 s into the
  // watch: the handler writes the switch-off over the unfinished cycle.
  EXPECT_EXIT(run_f3_with_signal(SIGSEGV, 8.0, 0x0A), testing::KilledBySignal(SIGSEGV),
              "^\\[rig: high voltage off\\]$");
  const TraceEnd end = trace_end();
  EXPECT_TRUE(end.was_on);
  EXPECT_EQ(end.last_write, "reg 0x08  0x00  emergency: high voltage off");
}

}  // namespace
