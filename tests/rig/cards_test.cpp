// The cards' behaviour in time, through the program's card operations: the
// Cx-Test card's busy after a reset and its B/F switch, the Delta-T card's
// states and counting time, its faults, and the converter cards' BUSY and
// ready bits and the high voltage.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/capacitance_cards.h"
#include "bus/hv_card.h"
#include "measure/pauses.h"
#include "rig/converter.h"
#include "rig_fixture.h"

namespace {

using rig_testing::RigTest;

class CardsTest : public RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    start();
  }
  // Arm, switch the line on and follow the Delta-T status until it shows
  // complete or over range (or the time limit passes). Returns the distinct
  // count states seen, in order; sets the time from the switch to the end.
  std::vector<int> follow(int selector, uint64_t& elapsed_us, uint64_t limit_us = 3000000) {
    dt_mode_write(0x2A);
    dt_arm();
    cx_line_select(selector);
    const uint64_t t0 = now_us();
    std::vector<int> states;
    for (;;) {
      const int s = dt_status_read() & 0xF0;
      if (states.empty() || states.back() != s) states.push_back(s);
      elapsed_us = now_us() - t0;
      if (s == 0x40 || s == 0x80 || elapsed_us > limit_us) return states;
      wait_us(50);
    }
  }
};

TEST_F(CardsTest, TheCxTestCardIsBusyWhileTheResetIsHeldAndForAWhileAfter) {
  bus_write(0x00, 0xD0);
  wait_us(1000000);
  EXPECT_EQ(cx_status_read() & 0x10, 0x10) << "held";
  bus_write(0x01, 0x00);
  bus_write(0x00, 0x10);
  EXPECT_EQ(cx_status_read(), 0x50) << "busy, switch at B, low nibble of 0x10";
  wait_us(1900);
  EXPECT_EQ(cx_status_read() & 0x10, 0x10);
  wait_us(200);
  EXPECT_EQ(cx_status_read(), 0x40);

  cx_card_reset(tick_pause());  // the program's form, with its tick between
  EXPECT_EQ(cx_status_read() & 0x10, 0x10);
  wait_us(2100);
  EXPECT_EQ(cx_status_read() & 0x10, 0x00);
}

TEST_F(CardsTest, ACardThatStaysBusyNeverClears) {
  rig().scenario().cx_stays_busy = true;
  cx_card_reset(tick_pause());
  wait_us(10000000);
  EXPECT_EQ(cx_status_read() & 0x10, 0x10);
}

TEST_F(CardsTest, TheBfSwitchShowsInBit0x40AndInTheStatusLine) {
  EXPECT_EQ(cx_status_read() & 0x40, 0x40);
  EXPECT_NE(rig().status_line().find("switch at B"), std::string::npos);
  rig().flip_bf_switch();
  EXPECT_EQ(cx_status_read() & 0x40, 0x00);
  EXPECT_NE(rig().status_line().find("switch at F"), std::string::npos);
  rig().flip_bf_switch();
  EXPECT_EQ(cx_status_read() & 0x40, 0x40);
}

TEST_F(CardsTest, DeltaTWaitsForTheTriggerCountsThenCompletes) {
  dt_mode_write(0x2A);
  dt_arm();
  EXPECT_EQ(dt_status_read(), 0x1A) << "armed, waiting for the trigger";
  uint64_t elapsed = 0;
  EXPECT_EQ(follow(0x03, elapsed), (std::vector<int>{0x20, 0x40})) << "the trigger follows the switch within a read";
  uint32_t count = 0;
  dt_count_read(count);
  // Line 4, 100 nF: about 210807 counts at 10 MHz, about 21 ms.
  EXPECT_NEAR(count, 210807.0, 210807.0 * 0.03);
  EXPECT_NEAR(static_cast<double>(elapsed), count / 10.0, 200.0);
  EXPECT_EQ(dt_status_read(), 0x4A) << "complete stays until the next arm";
  dt_arm();
  EXPECT_EQ(dt_status_read(), 0x1A);
  dt_count_read(count);
  EXPECT_EQ(count, 0u);
}

TEST_F(CardsTest, TheCountingTimeGrowsWithTheCapacitance) {
  struct Case {
    int selector;
    double nf;        // the line's value on a good board
    double gain;      // the fixture path's correction
  };
  for (const Case c : {Case{0x00, 15, 1}, Case{0x03, 100, 1}, Case{0x02, 1000, 1}, Case{0x8E, 4700, 0.925}}) {
    SCOPED_TRACE(c.selector);
    uint64_t elapsed = 0;
    follow(c.selector, elapsed);
    const double expected_us = c.nf / 0.96 / c.gain * 2023.7454 / 10.0;
    EXPECT_NEAR(static_cast<double>(elapsed), expected_us, expected_us * 0.03 + 100);
  }
}

TEST_F(CardsTest, StopEndsTheCountWithWhatWasCountedSoFar) {
  dt_arm();
  cx_line_select(0x8E);
  wait_us(100000);
  dt_stop();
  EXPECT_EQ(dt_status_read() & 0xF0, 0x40);
  uint32_t count = 0;
  dt_count_read(count);
  EXPECT_NEAR(count, 1000000.0, 5000.0);
  wait_us(2000000);
  uint32_t later = 0;
  dt_count_read(later);
  EXPECT_EQ(later, count) << "the count stands after the stop";
}

TEST_F(CardsTest, WithoutArmingASwitchedLineStartsNoCount) {
  cx_line_select(0x03);
  wait_us(100000);
  EXPECT_EQ(dt_status_read() & 0xF0, 0x00) << "idle since the bus reset";
  uint64_t elapsed = 0;
  follow(0x03, elapsed);
  uint32_t count = 0;
  dt_count_read(count);
  cx_line_select(0x0D);  // a second line without arming again
  wait_us(2000000);
  EXPECT_EQ(dt_status_read() & 0xF0, 0x40);
  uint32_t again = 0;
  dt_count_read(again);
  EXPECT_EQ(again, count);
}

TEST_F(CardsTest, AShortToTheGroundPlaneRunsOverRange) {
  rig().scenario().line(6).short_to_ground = true;
  uint64_t elapsed = 0;
  EXPECT_EQ(follow(0x05, elapsed), (std::vector<int>{0x20, 0x80}));
  EXPECT_NEAR(static_cast<double>(elapsed), 16777216 / 10.0, 200.0);
  uint32_t count = 0;
  dt_count_read(count);
  EXPECT_EQ(count, 0xFFFFFFu);
}

TEST_F(CardsTest, ASlowTriggerShowsW4TForItsDelay) {
  rig().scenario().line(1).trigger_delay_ms = 300;
  dt_arm();
  cx_line_select(0x00);
  wait_us(299000);
  EXPECT_EQ(dt_status_read() & 0xF0, 0x10);
  wait_us(1100);
  EXPECT_EQ(dt_status_read() & 0xF0, 0x20);
}

TEST_F(CardsTest, BadDeltaTStatusReads) {
  rig().scenario().line(2).bad_status = rig::BadStatus::zero;
  dt_mode_write(0x2A);
  dt_arm();
  cx_line_select(0x01);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dt_status_read(), 0x0A) << i;
  EXPECT_NE(dt_status_read() & 0xF0, 0x00);

  // Complete, but the first read after it shows nothing.
  rig().scenario().line(3).bad_status = rig::BadStatus::complete_unread;
  dt_arm();
  cx_line_select(0x02);
  wait_us(400000);
  EXPECT_EQ(dt_status_read(), 0x0A);
  EXPECT_EQ(dt_status_read(), 0x4A);
  uint32_t count = 0;
  dt_count_read(count);
  EXPECT_GT(count, 2000000u);
}

TEST_F(CardsTest, TheConvertersFlagComesAfterAFewReadsAndStaysUntilTheNextSelection) {
  struct Case {
    const char* card;
    int select_register, start_register, select, flag;
    int reads_before_flag;  // reads of the select register after a start
    int program_reads;      // how many the program makes before it gives up
    rig::CardSetup rig::Scenario::*setup;
  };
  const Case cases[] = {{"HV-Test BUSY", 0x08, 0x09, 0x01, 0x40, 1, 11, &rig::Scenario::hv_test},
                        {"Rx-Test ready", 0x0C, 0x0D, 0x24, 0x80, 2, 21, &rig::Scenario::rx_test}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    bus_write(c.select_register, c.select);
    bus_write(c.start_register, 0x00);
    for (int i = 0; i < c.reads_before_flag; ++i) EXPECT_EQ(bus_read(c.select_register), c.select) << i;
    EXPECT_EQ(bus_read(c.select_register), c.select | c.flag);
    EXPECT_EQ(bus_read(c.select_register), c.select | c.flag);
    bus_write(c.select_register, c.select);
    EXPECT_EQ(bus_read(c.select_register), c.select) << "a new selection ends the conversion";

    (rig().scenario().*c.setup).converter_answers = false;
    bus_write(c.start_register, 0x00);
    for (int i = 0; i < c.program_reads; ++i) EXPECT_EQ(bus_read(c.select_register), c.select) << i;
  }
  // The results, high byte first on the HV-Test card, low byte first on the Rx-Test card.
  bus_write(0x08, 0x01);  // 2.5 V reference
  bus_write(0x09, 0x00);
  EXPECT_EQ(bus_read(0x0A) * 256 + bus_read(0x0B), 8192);
  bus_write(0x0C, 0x25);  // 2.5 V through the 0.4 divider
  bus_write(0x0D, 0x00);
  EXPECT_EQ(bus_read(0x0F) * 256 + bus_read(0x0E), 20480);
}

TEST_F(CardsTest, TheRigKnowsWhenTheHighVoltageIsOn) {
  EXPECT_FALSE(rig().high_voltage_on());
  bus_write(0x08, 0x80);
  EXPECT_TRUE(rig().high_voltage_on());
  EXPECT_NE(rig().status_line().find("HIGH VOLTAGE ON"), std::string::npos);
  bus_write(0x08, 0x86);
  EXPECT_TRUE(rig().high_voltage_on());
  hv_switch_off();
  EXPECT_FALSE(rig().high_voltage_on());
  bus_write(0x08, 0x80);
  hv_switch_off_emergency();
  EXPECT_FALSE(rig().high_voltage_on());
  bus_write(0x08, 0x80);
  probe_printer_port();  // its bus reset
  EXPECT_FALSE(rig().high_voltage_on());
}

TEST_F(CardsTest, TheBiasRisesAfterSwitchOnAndFallsAfterSwitchOff) {
  auto bias_counts = [] {
    bus_write(0x09, 0x00);
    bus_read(0x08);
    bus_read(0x08);
    return static_cast<int16_t>(bus_read(0x0A) * 256 + bus_read(0x0B));
  };
  bus_write(0x08, 0x86);
  const int16_t at_once = bias_counts();
  wait_us(2000000);
  const int16_t on = bias_counts();
  EXPECT_LT(at_once, on / 10);
  EXPECT_NEAR(on / 3276.8 * 151.15015015015015 * 459.0 / 447.3, 480.0, 1.0);
  bus_write(0x08, 0x06);
  wait_us(5000000);
  EXPECT_LT(bias_counts() / 3276.8 * 151.15015015015015 * 459.0 / 447.3, 10.0);
}

// The converters' counts: rounded half away from zero and held at full scale,
// however far beyond it the input is.
TEST(Converter, CountsAreRoundedAndHeldAtFullScaleOfTheirSign) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double volts;
    int counts;
  } cases[] = {{0.0, 0},       {0.00015, 0},   {0.00016, 1},     {-0.00016, -1}, {1.0, 3277},
               {-1.0, -3277},  {2.5, 8192},    {9.9997, 32767},  {10.0, 32767},  {-10.0, -32768},
               {-12.0, -32768}, {1e300, 32767}, {-1e300, -32768}, {inf, 32767},   {-inf, -32768}};
  for (const auto& c : cases) EXPECT_EQ(rig::to_counts(c.volts), c.counts) << c.volts;
}

}  // namespace
