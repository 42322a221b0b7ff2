// The Rx-Test card of the rig and the presence echoes of all four cards,
// through the program's own operations: the readings of a healthy card, the
// ready flag on its set read, the selector's echo and its faults, the
// board's line resistances, an open line at full scale, calibration errors;
// the Delta-T and Cx-Test echoes as the hardware test reads them; the
// scenario keys; and what each shipped scenario for these faults shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/capacitance_cards.h"
#include "bus/rx_card.h"
#include "measure/hardware.h"
#include "measure/line_table.h"
#include "measure/pauses.h"
#include "measure/resistance.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "rig/scenario.h"
#include "rig_fixture.h"
#include "station/station.h"
#include "support/records_fixture.h"

namespace {

using rig_testing::RigTest;
using testing_support::read_bytes;

// 0x20 here is the code that rx_adc_read and rx_card_check return for a conversion that never gets
// ready. key_waits_with looks for this text as a part of the screen at a key wait, so what stands
// around it does not matter.
const std::string timeout_message = ">> ERROR : ADC reading problems !   hwerr = 0x20";

class RxTestCardOnRig : public RigTest {
 protected:
  // The board type goes into the names of the record files, so 'B' here is the B of ZK4B0042
  // below; change both together. Tests that loop over cases call SetUp() again to begin each case
  // afresh.
  void SetUp() override {
    RigTest::SetUp();
    platform::dos_clock_fix(1996, 5, 9, 14, 7, 33);
    pcb_type = 'B';
  }
  void TearDown() override {
    platform::dos_clock_release();
    RigTest::TearDown();
  }

  // Runs the program's card check and returns its code, leaving the calibration in ground and gain
  // for the test to look at. The code starts at -1, so a check that never came to its end is not
  // taken for the 0 of a good card.
  int16_t check(int16_t mode) {
    int16_t code = -1;
    // The check, and what the hardware and resistance tests show of it.
    EXPECT_TRUE(run_until_idle([&] {
      RxCheck found;
      code = rx_card_check(mode, ground, gain, tick_pause(), &found);
      show_rx_check(found, mode != rx_check_silent);
    })) << screen();
    return code;
  }
  // F4 on board 42, socket 1; the lines of its result file.
  std::vector<std::string> resistance_run() {
    EXPECT_TRUE(run_until_idle([] { rx_test(42, 1); })) << screen();
    return testing_support::crlf_lines("ZK4B0042.TST");
  }
  // The resistance verdict of socket 1 is byte 44 of the board's 61 flag bytes: '1' passed, '0'
  // failed. A flag file that is missing or of another length gives '-' too, the same as no verdict
  // recorded.
  static char resistance_verdict() {
    const std::string flags = read_bytes("ZK4B0042.FLG");
    return flags.size() == 61 ? flags[44] : '-';
  }
  // The reads of 0x0C after a start until the ready flag shows (0: not
  // within limit reads).
  static int reads_until_ready(int limit = 40) {
    // The write to 0x0D starts the conversion, and from there the rig counts the reads of 0x0C.
    // The loop counts from 1 to match ready_on_read: with 3, two reads come back without bit 0x80
    // and the third returns 3. Another read of 0x0C put in between would shift the count.
    bus_write(0x0D, 0x00);
    for (int read = 1; read <= limit; ++read)
      if (bus_read(0x0C) & 0x80) return read;
    return 0;
  }
  // The Delta-T and Cx-Test cards' presence checks give these answers.
  void expect_answers(bool delta_t, bool cx_test) {
    bool dt = false, cx = false;
    // An ASSERT leaves only this helper, so the calling test goes on after a failure here. Both
    // answers start as false, which makes a card that was never asked look absent.
    ASSERT_TRUE(run_until_idle([&] {
      dt = delta_t_card_answers();
      cx = cx_test_card_answers();
    }));
    EXPECT_EQ(dt, delta_t);
    EXPECT_EQ(cx, cx_test);
  }
  // Counts the key waits of the whole test so far, not of the last run: a test that makes several
  // runs has to add up what it expects.
  int key_waits_with(const std::string& text) const {
    return static_cast<int>(std::count_if(seen_.begin(), seen_.end(), [&](const std::string& s) {
      return s.find(text) != std::string::npos;
    }));
  }

  // The record files and keys.toml are named without a directory and land in this one. Tests that
  // run F4 for several cases make a fresh one for each, since board 42 has the same file names
  // each time.
  testing_support::ScratchDir dir;
  // Neither start value can come out of a calibration here, where ground lies near 0 and gain near
  // 1, so a check that leaves them unset fails the comparison.
  double ground = -7.0;
  double gain = -7.0;
};

TEST_F(RxTestCardOnRig, AHealthyCardReadsItsReferencesAtTheirValues) {
  start();
  EXPECT_EQ(check(1), 0);
  EXPECT_NEAR(ground, 0.0, 0.0005);
  EXPECT_NEAR(gain, 1.0, 0.0005);
  EXPECT_EQ(trimmed(11), ">> Rx-Test card : averaged Vref =  +2.500V");
  EXPECT_EQ(trimmed(12), ">> Rx-Test card : averaged Gain =  +1.000");
  EXPECT_EQ(trimmed(14), ">> Rx-Test card : +12V = +12.000V");
  EXPECT_EQ(trimmed(15), ">> Rx-Test card : -12V = -12.000V");
  EXPECT_EQ(check(0), 0);
  EXPECT_EQ(trimmed(13), ">> Reference 10 Ohm resistor = +10.000 Ohm");
  EXPECT_TRUE(seen_.empty()) << "no message";
  // The mask drops the ready bit 0x80 and the beyond-full-scale bit 0x40 and leaves the six
  // selector bits; 0x24 selects ground.
  EXPECT_EQ(bus_read(0x0C) & 0x3F, 0x24) << "left at ground";
}

TEST_F(RxTestCardOnRig, TheReadyFlagShowsOnItsReadAndTheProgramWaits21Reads) {
  struct Case {
    int ready_on_read;
    bool answers;
    int16_t code;  // of the program's conversion
  };
  // 21 and 22 are the two sides of the program's limit: ready on read 21 still gives a value,
  // ready on read 22 is a timeout. The helper's own limit of 40 reads lets it see the flag at 22,
  // where the program has given up.
  for (const Case c : {Case{1, true, 0}, Case{3, true, 0}, Case{20, true, 0}, Case{21, true, 0},
                       Case{22, true, 0x20}, Case{1, false, 0x20}}) {
    SCOPED_TRACE(testing::Message() << c.ready_on_read << (c.answers ? "" : " never"));
    rig::Scenario s;
    s.rx_converter.ready_on_read = c.ready_on_read;
    s.rx_test.converter_answers = c.answers;
    start(s);
    bus_write(0x0C, 0x24);
    EXPECT_EQ(reads_until_ready(), c.answers ? c.ready_on_read : 0);
    EXPECT_EQ(bus_read(0x0C) & 0x80, c.answers ? 0x80 : 0) << "ready stays until the next selection";
    // A new selection clears the ready flag. Without it the flag of the conversion above would
    // still stand, and rx_adc_read would not have to wait for its own.
    bus_write(0x0C, 0x24);
    EXPECT_EQ(bus_read(0x0C) & 0x80, 0);
    // The timeout's message waits for a key, so the key has to be queued before the run begins.
    if (c.code) press(platform::key_enter);
    int16_t value = 0;
    int16_t code = -1;
    ASSERT_TRUE(run_until_idle([&] { code = rx_adc_read(value); }));
    EXPECT_EQ(code, c.code);
    EXPECT_NEAR(value, 0, 2) << "the ground reading, also after a timeout";
  }
}

TEST_F(RxTestCardOnRig, TheSelectorEchoAndItsFloatingBits) {
  struct Case {
    // A floating bit reads as 1 whatever was written. An absent card floats on all bits and gives
    // 0xC0, the same code as bit 0x02 or 0x08 alone, so the code does not tell the two faults
    // apart.
    uint8_t floating;
    bool present;
    int16_t code;  // of the echo test (mode 2)
  };
  // (Bit 0x20 is set in both patterns, so its floating goes unseen.)
  const Case cases[] = {{0x00, true, 0x00}, {0x01, true, 0x40}, {0x02, true, 0xC0},
                        {0x08, true, 0xC0}, {0x20, true, 0x00}, {0x00, false, 0xC0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.floating} << (c.present ? "" : " absent"));
    rig::Scenario s;
    s.rx_test.echo_floating_bits = c.floating;
    s.rx_test.present = c.present;
    start(s);
    // Mode 2 goes on to the calibration once the echo has passed, so a code of 0x00 stands for
    // both.
    EXPECT_EQ(check(2), c.code);
    bus_write(0x0C, 0x13);
    // For example 0x13 with bit 0x08 floating reads 0x1B, while bits 0x01 and 0x02 are set in 0x13
    // already and change nothing.
    EXPECT_EQ(bus_read(0x0C) & 0x3F, c.present ? (0x13 | c.floating) : 0x3F);
  }
}

TEST_F(RxTestCardOnRig, TheLinesReadTheBoardsResistancesAndAnOpenLineFullScale) {
  rig::Scenario s;
  s.line(3).resistance_ohm = 0.312;
  s.line(9).open = true;
  start(s);
  const auto lines = resistance_run();
  // Line n stands on row n + 5. The last column is the deviation from the nominal value in
  // percent, cut off and not rounded: (0.312 - 0.5) / 0.5 is -37.6 %, shown as -37. The open
  // line's 19.979 Ohm is the converter at full scale, which gives +3895 in the same way.
  EXPECT_EQ(row(8, 1, 48), "   3  Temp-2         0.500     +0.312       -37 ");
  EXPECT_EQ(row(14, 1, 48), "   9  Temp-1         0.500    +19.979     +3895 ");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Warning :  Line   9 disconnected ???"), lines.end());
  EXPECT_EQ(resistance_verdict(), '0');
  // Every other line of the good board lies between 0.045 and 0.055 Ohm.
  for (int line : {1, 2, 4, 8, 13, 15, 18}) {
    // The seven characters from column 31 are the measured resistance.
    const double rx = std::stod(row(line + 5, 31, 7));
    EXPECT_GE(rx, 0.045) << line;
    EXPECT_LE(rx, 0.055) << line;
  }
  // Bit 0x40 of the selector shows the open line driving the converter
  // beyond full scale.
  bus_write(0x0C, rx_select_code(8));
  EXPECT_EQ(bus_read(0x0C), 0x40 | 0x10);
  bus_write(0x0C, rx_select_code(7));
  EXPECT_EQ(bus_read(0x0C), 0x0F);
}

TEST_F(RxTestCardOnRig, TheCalibrationTakesOutTheGroundOffsetButTrustsTheReference) {
  struct Case {
    double ground_v, reference_v;
    const char* line_3;    // Rx of a 0.3 Ohm line
    const char* resistor;  // row 13
  };
  // The calibration measures ground and subtracts it, but takes the reference to be 2.5 V. If it
  // is really 2.4 V, the gain comes out as 2.5 / 2.4 = 1.042 and every resistance reads that much
  // too high: 0.3 Ohm shows as 0.313 and 10 Ohm as about 10.42.
  const Case cases[] = {
      {0.1, 2.5, " +0.300", ">> Reference 10 Ohm resistor = +10.000 Ohm"},
      {-0.05, 2.5, " +0.300", ">> Reference 10 Ohm resistor = +10.000 Ohm"},
      {0.0, 2.4, " +0.313", ">> Reference 10 Ohm resistor = +10.419 Ohm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference_v);
    SetUp();
    testing_support::ScratchDir fresh;
    rig::Scenario s;
    s.rx_converter.ground_v = c.ground_v;
    s.rx_converter.reference_v = c.reference_v;
    s.line(3).resistance_ohm = 0.3;
    start(s);
    EXPECT_EQ(check(0), 0);
    EXPECT_NEAR(ground, c.ground_v, 0.0005);
    EXPECT_EQ(trimmed(13), c.resistor);
    resistance_run();
    EXPECT_EQ(row(8, 31, 7), c.line_3);
  }
}

TEST_F(RxTestCardOnRig, TheSuppliesReadAsSet) {
  rig::Scenario s;
  s.rx_converter.plus_12v = 11.5;
  s.rx_converter.minus_12v = -12.25;
  start(s);
  // Supplies this far from 12 V are shown as measured, and the check still returns 0.
  EXPECT_EQ(check(1), 0);
  EXPECT_EQ(trimmed(14), ">> Rx-Test card : +12V = +11.500V");
  EXPECT_EQ(trimmed(15), ">> Rx-Test card : -12V = -12.250V");
}

TEST_F(RxTestCardOnRig, TheDeltaTAndCxTestEchoesAsTheHardwareTestReadsThem) {
  struct Case {
    const char* what;
    void (*setup)(rig::Scenario&);
    bool delta_t, cx_test;
  };
  const Case cases[] = {
      {"all cards", [](rig::Scenario&) {}, true, true},
      {"no Delta-T card", [](rig::Scenario& s) { s.delta_t.present = false; }, false, true},
      {"no Cx-Test card", [](rig::Scenario& s) { s.cx_test.present = false; }, true, false},
      {"Delta-T bit 0x1 floating", [](rig::Scenario& s) { s.delta_t.echo_floating_bits = 0x1; }, false, true},
      {"Cx-Test bit 0x8 floating", [](rig::Scenario& s) { s.cx_test.echo_floating_bits = 0x8; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig::Scenario s;
    c.setup(s);
    // start() puts a new rig in place of the last one, so a fault set for one case does not reach
    // the next.
    start(s);
    expect_answers(c.delta_t, c.cx_test);
  }
  // What the compared nibbles sit beside: the Delta-T card's count state and
  // the Cx-Test card's busy and B/F switch bits.
  start();
  dt_mode_write(0x05);
  dt_arm();
  // The low nibble 0x5 is the mode just written, the part the presence check compares; 0x10 is the
  // count state.
  EXPECT_EQ(dt_status_read(), 0x15) << "waiting for the trigger";
  cx_card_reset(tick_pause());
  bus_write(0x00, 0x05);
  // Again the low nibble is the echo of the 0x05 written; the upper 0x5 comes from the busy and
  // switch bits.
  EXPECT_EQ(cx_status_read(), 0x55) << "busy after the reset, switch at B";
}

TEST_F(RxTestCardOnRig, TheScenarioKeysOfTheRxTestCardAndTheEchoes) {
  // The stream is a temporary, closed at the end of this statement, so the whole text is in the
  // file before load_scenario opens it. The values differ from those of a healthy card, so a key
  // that was read but not applied would show.
  std::ofstream("keys.toml") << R"([rx_test]
ready_on_read = 20
echo_floating_bits = 0x21
ground_v = -0.25
reference_v = 2.4
plus_12v = 11.9
minus_12v = -11.8
reference_resistor_ohm = 10.2
[delta_t]
echo_floating_bits = 0x4
[cx_test]
echo_floating_bits = 0xF
[line.6]
resistance_ohm = 0.35
[line.7]
resistance_ohm = "open"
)";
  rig::Scenario s;
  std::string error;
  ASSERT_TRUE(rig::load_scenario("keys.toml", s, error)) << error;
  EXPECT_EQ(s.rx_converter.ready_on_read, 20);
  EXPECT_EQ(s.rx_test.echo_floating_bits, 0x21);
  EXPECT_EQ(s.rx_converter.ground_v, -0.25);
  EXPECT_EQ(s.rx_converter.reference_v, 2.4);
  EXPECT_EQ(s.rx_converter.plus_12v, 11.9);
  EXPECT_EQ(s.rx_converter.minus_12v, -11.8);
  EXPECT_EQ(s.rx_converter.reference_resistor_ohm, 10.2);
  EXPECT_EQ(s.delta_t.echo_floating_bits, 0x4);
  EXPECT_EQ(s.cx_test.echo_floating_bits, 0xF);
  EXPECT_EQ(s.line(6).resistance_ohm, 0.35);
  // A line the file does not name keeps an empty resistance, which is not the same as 0 Ohm.
  EXPECT_FALSE(s.line(5).resistance_ohm.has_value());
  // The word "open" is stored as an infinite resistance. A bare inf is refused all the same, as
  // the cases below show: the word is the one way to write it.
  EXPECT_EQ(s.line(7).resistance_ohm, std::numeric_limits<double>::infinity());

  struct Case {
    const char* text;
    const char* error;
  };
  // Each faulty key stands on the second line of its text, hence the :2 in the errors. The bit
  // masks 0x40 and 0x10 are the first values beyond the six selector bits and the four echo bits.
  const Case cases[] = {
      {"[rx_test]\nready_on_read = 0\n", "keys.toml:2: [rx_test] ready_on_read: expected a whole number from 1 to 1000"},
      {"[rx_test]\nground_v = 2.5\n", "keys.toml:2: [rx_test] ground_v: expected a number from -2 to 2"},
      {"[rx_test]\nreference_v = nan\n", "keys.toml:2: [rx_test] reference_v: expected a finite number"},
      {"[rx_test]\nplus_12v = \"12\"\n", "keys.toml:2: [rx_test] plus_12v: expected a number"},
      {"[rx_test]\nreference_resistor_ohm = -1\n",
       "keys.toml:2: [rx_test] reference_resistor_ohm: expected a finite number of at least 0"},
      {"[rx_test]\necho_floating_bits = 0x40\n",
       "keys.toml:2: [rx_test] echo_floating_bits: expected a bit mask from 0x00 to 0x3F"},
      {"[delta_t]\necho_floating_bits = 0x10\n",
       "keys.toml:2: [delta_t] echo_floating_bits: expected a bit mask from 0x0 to 0xF"},
      {"[hv_test]\necho_floating_bits = 1\n", "keys.toml:2: [hv_test] echo_floating_bits: unknown key"},
      {"[delta_t]\nready_on_read = 3\n", "keys.toml:2: [delta_t] ready_on_read: unknown key"},
      {"[line.4]\nresistance_ohm = -0.1\n",
       "keys.toml:2: [line.4] resistance_ohm: expected a number of at least 0, or \"open\""},
      {"[line.4]\nresistance_ohm = nan\n", "keys.toml:2: [line.4] resistance_ohm: expected a finite number"},
      {"[line.4]\nresistance_ohm = inf\n", "keys.toml:2: [line.4] resistance_ohm: expected a finite number"},
      {"[line.4]\nresistance_ohm = \"shut\"\n",
       "keys.toml:2: [line.4] resistance_ohm: expected a number of at least 0, or \"open\""},
  };
  for (const Case& c : cases) {
    std::ofstream("keys.toml") << c.text;
    rig::Scenario bad;
    EXPECT_FALSE(rig::load_scenario("keys.toml", bad, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

// The shipped scenarios for these faults, each loaded from its file.
class ShippedScenario : public RxTestCardOnRig {
 protected:
  // The scenario's path starts at the source directory because the test works in its scratch
  // directory. A file that does not load fails the test but leaves only this helper, with no new
  // rig started.
  void load(const char* file) {
    rig::Scenario s;
    std::string error;
    ASSERT_TRUE(rig::load_scenario(std::string(PPTEST_SOURCE_DIR) + "/scenarios/" + file, s, error)) << error;
    start(s);
  }
};

TEST_F(ShippedScenario, HighResistanceAndOpenLineFailTheResistanceTest) {
  struct Case {
    const char* file;
    const char* warning;
  };
  for (const Case c : {Case{"high_resistance.toml", "Warning :  Line   7 out of tollerance !"},
                       Case{"open_line.toml", "Warning :  Line  10 disconnected ???"}}) {
    SCOPED_TRACE(c.file);
    SetUp();
    testing_support::ScratchDir fresh;
    load(c.file);
    const auto lines = resistance_run();
    // Exactly one line may begin with "Warning": the faulty line is reported and no good line with
    // it.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Warning", 0) == 0; }),
              1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.warning), lines.end());
    EXPECT_EQ(resistance_verdict(), '0');
  }
}

TEST_F(ShippedScenario, AConverterNeverReadyFailsTheChecksAndEveryConversion) {
  load("rx_converter_never_ready.toml");
  // Queued ahead for the messages of all the runs below. How many messages came is checked through
  // key_waits_with, not through the number of keys.
  for (int i = 0; i < 20; ++i) press(platform::key_enter);
  EXPECT_EQ(check(2), 0x20) << "the echo passes, the calibration's first conversion times out";
  EXPECT_EQ(check(1), 0x20) << "the converter test fails silently";
  // The one message is from the echo test's calibration; the converter test after it adds none.
  EXPECT_EQ(key_waits_with(timeout_message), 1);
  const auto lines = resistance_run();
  // One more in the test's calibration, which is then the card's fault: no
  // line is measured, and the board is not tested.
  EXPECT_EQ(key_waits_with(timeout_message), 1 + 1);
  EXPECT_EQ(key_waits_with(">> ERROR : Rx-Test card not initiallized !"), 1);
  EXPECT_EQ(lines.back(), ">> ERROR : Rx-Test card not initiallized !");
  EXPECT_EQ(resistance_verdict(), '-');
}

TEST_F(ShippedScenario, ABrokenSelectorEchoFailsTheEchoTestOnly) {
  load("rx_echo_fault.toml");
  EXPECT_EQ(check(2), 0xC0);
  // Neither the converter test nor F4 looks at the echo, so the card still measures and a good
  // board passes.
  EXPECT_EQ(check(1), 0);
  resistance_run();
  EXPECT_EQ(resistance_verdict(), '1');
}

TEST_F(ShippedScenario, ABadReferenceDoublesEveryResistance) {
  load("rx_bad_calibration.toml");
  // The reference reads 1.25 V where 2.5 V is expected, so the gain becomes 2 and the 10 Ohm
  // resistor shows about 20. The check itself still returns 0; it is F4 that refuses such a gain,
  // while it accepts the 1.04 of a 2.4 V reference.
  EXPECT_EQ(check(0), 0);
  EXPECT_EQ(trimmed(11), ">> Rx-Test card : averaged Vref =  +1.250V");
  EXPECT_EQ(trimmed(12), ">> Rx-Test card : averaged Gain =  +2.000");
  EXPECT_EQ(trimmed(13), ">> Reference 10 Ohm resistor = +20.059 Ohm");
  // F4 does not trust a gain of 2: it files the card's fault, measures no
  // line (none is filed out of tolerance for what the card did) and
  // records no verdict.
  press(platform::key_enter);
  const auto lines = resistance_run();
  EXPECT_EQ(key_waits_with(">> ERROR : Rx-Test card not initiallized !"), 1);
  EXPECT_EQ(lines.back(), ">> ERROR : Rx-Test card not initiallized !");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Warning", 0) == 0; }),
            0);
  EXPECT_EQ(resistance_verdict(), '-');
}

TEST_F(ShippedScenario, EachMissingCardFloats) {
  struct Case {
    const char* file;
    int card_register;  // a register of the missing card
    bool delta_t, cx_test;
    int16_t rx_echo;
  };
  // A missing card shows only in its own registers and its own echo, and the other cards answer as
  // before. The missing HV-Test card therefore leaves all three echo results good and is seen by
  // its register alone.
  const Case cases[] = {
      {"missing_delta_t.toml", 0x07, false, true, 0},
      {"missing_cx_test.toml", 0x00, true, false, 0},
      {"missing_hv_test.toml", 0x08, true, true, 0},
      {"missing_card.toml", 0x0C, true, true, 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    load(c.file);
    // Nothing drives the bus for a register without a card, so all eight bits read as 1.
    EXPECT_EQ(bus_read(c.card_register), 0xFF);
    expect_answers(c.delta_t, c.cx_test);
    EXPECT_EQ(check(2), c.rx_echo);
  }
}

}  // namespace
