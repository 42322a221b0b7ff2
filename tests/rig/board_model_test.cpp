// The rig's board under test, seen through the program: the raw counts of a
// good board, turned into nanofarads with the station's formulas, land on
// every line's reference in use on each PCB type; and the faults a scenario
// sets show in the capacitance test as the operator would see them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/capacitance_cards.h"
#include "measure/capacitance.h"
#include "measure/line_table.h"
#include "measure/pauses.h"
#include "platform/keyboard.h"
#include "rig_fixture.h"
#include "station/station.h"

namespace {

using rig_testing::RigTest;

struct Reading {
  uint32_t count = 0;
  uint16_t xcon = 0;
};

// One line measured with the program's card operations, in the capacitance
// test's order: reset, wait while busy, arm, select, wait for the count.
Reading read_line(int selector) {
  cx_card_reset(tick_pause());
  while (cx_status_read() & 0x10) {
  }
  dt_arm();
  cx_line_select(selector);
  while (!(dt_status_read() & 0xC0)) {
  }
  Reading r;
  dt_count_read(r.count);
  r.xcon = cx_xcon_read();
  return r;
}

// The station's conversion of the counts of a whole connector.
std::vector<std::pair<int, double>> measure_connector(char type) {
  std::vector<std::pair<int, double>> values;  // index, nF
  double line14 = 0.0, line15 = 0.0;
  for (int index = 0; index <= cx_last_index(type); ++index) {
    if (line_is_skipped(type, index)) continue;
    const int line = index + 1;
    const Reading r = read_line(cx_line_code(type, index));
    EXPECT_EQ(r.xcon & ~line_table[index].xcon_bit, 0) << "line " << line << " joined to nothing";
    double cx = r.count * 100.0 / (std::log(2.509) * 220000.0) * 0.96;
    if (line == 2 || (line >= 9 && line <= 12)) cx *= 0.97;
    if (line == 14 && type != 'B') line14 = cx *= 0.923;
    if (line == 15) line15 = cx *= 0.925;
    if (line == 16) cx = (cx - line15) * 0.52;
    if (line == 17) cx = (cx - line14) * 0.67;
    values.emplace_back(index, cx);
  }
  return values;
}

TEST_F(RigTest, AGoodBoardReadsItsReferencesOnEveryType) {
  for (char type : {'B', 'F', 'D'}) {
    SCOPED_TRACE(type);
    rig::Scenario s;
    s.switch_at_b = type == 'B';
    start(s);
    const auto values = measure_connector(type);
    EXPECT_EQ(values.size(), type == 'F' ? 16u : 15u);
    for (const auto& [index, nf] : values) {
      const double reference = cx_reference_nf(type, index);
      EXPECT_NEAR(nf / reference, 1.0, 0.03) << "line " << index + 1 << ": " << nf << " nF";
    }
  }
}

TEST_F(RigTest, ReadingsCarryALittleNoiseTheSameOnEveryRun) {
  auto three_readings = [this] {
    start();
    std::vector<uint32_t> counts;
    for (int i = 0; i < 3; ++i) counts.push_back(read_line(0x03).count);
    return counts;
  };
  const std::vector<uint32_t> first = three_readings();
  EXPECT_EQ(three_readings(), first);
  EXPECT_NE(first[0], first[1]);
  EXPECT_NEAR(first[0], first[1], first[0] * 0.005);
}

TEST_F(RigTest, AShortAddsThePartnersChargeAndShowsInTheWordBothWays) {
  rig::Scenario s;
  s.line(5).short_with = {9};
  start(s);
  const Reading five = read_line(0x04), nine = read_line(0x08);
  EXPECT_EQ(five.xcon, 0x0040 | 0x0020);
  EXPECT_EQ(nine.xcon, 0x0040 | 0x0020);
  const double counts_per_nf = 2023.7454 / 0.96;
  EXPECT_NEAR(five.count / counts_per_nf, 1100.0, 1100.0 * 0.03);
  EXPECT_NEAR(nine.count / counts_per_nf * 0.97, 1100.0, 1100.0 * 0.03);

  // Shorts chain: 1-2 and 2-3 join all three.
  s = rig::Scenario{};
  s.line(1).short_with = {2};
  s.line(3).short_with = {2};
  start(s);
  EXPECT_EQ(read_line(0x00).xcon, 0x0080 | 0x0002 | 0x8000);
}

// The capacitance test on the rig, as the operator runs it.
class RigCapacitance : public RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    dir.emplace();
  }
  void TearDown() override {
    dir.reset();
    RigTest::TearDown();
  }
  // Run F2's measurement on socket 1 of board 42.
  int run(char type, rig::Scenario s = {}) {
    pcb_type = type;
    s.switch_at_b = type == 'B';
    start(s);
    clear_lines(1, 25);
    int result = -1;
    EXPECT_TRUE(run_until_idle([&] { result = cx_test(42, 1); }));
    return result;
  }
  static int xcon_on_row(int line) { return std::stoi(row(line + 5, 43, 3)); }
  static int tol_on_row(int line) { return std::stoi(row(line + 5, 49, 5)); }
  static bool row_is_blank(int line) { return trimmed(line + 5).empty(); }
  static std::string result_file(char type) {
    std::ifstream in(std::string("ZK4") + type + "0042.TST", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The capacitance verdict of socket 1: '1' passed, '0' failed.
  static char verdict(char type) {
    std::ifstream in(std::string("ZK4") + type + "0042.FLG", std::ios::binary);
    std::string flags;
    std::getline(in, flags);
    return flags.size() > 6 ? flags[6] : '?';
  }
  std::optional<testing_support::ScratchDir> dir;
};

TEST_F(RigCapacitance, AGoodBoardPassesOnEveryType) {
  for (char type : {'B', 'F', 'D'}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(run(type), 0);
    for (int index = 0; index <= cx_last_index(type); ++index) {
      const int line = index + 1;
      if (line_is_skipped(type, index)) {
        EXPECT_TRUE(row_is_blank(line)) << line;
        continue;
      }
      EXPECT_EQ(xcon_on_row(line), 0) << line;
      EXPECT_LE(std::abs(tol_on_row(line)), 3) << trimmed(line + 5);
    }
    EXPECT_EQ(result_file(type).find(">>"), std::string::npos) << "no warning";
    EXPECT_EQ(verdict(type), '1');
  }
}

TEST_F(RigCapacitance, ShortBetweenTwoLines) {
  rig::Scenario s;
  s.line(5).short_with = {9};
  EXPECT_EQ(run('F', s), 0);
  EXPECT_EQ(xcon_on_row(5), 9);
  EXPECT_EQ(xcon_on_row(9), 5);
  EXPECT_GT(tol_on_row(5), 900);
  const std::string file = result_file('F');
  EXPECT_NE(file.find(" >> Possible short with line  9 !"), std::string::npos) << file;
  EXPECT_EQ(verdict('F'), '0');
}

TEST_F(RigCapacitance, OpenLine) {
  rig::Scenario s;
  s.line(4).open = true;
  EXPECT_EQ(run('D', s), 0);
  EXPECT_LT(tol_on_row(4), -90);
  EXPECT_NE(result_file('D').find(" >> Warning : Line   4 disconnected ???"), std::string::npos);
  EXPECT_EQ(verdict('D'), '0');
}

TEST_F(RigCapacitance, ShortToTheGroundPlane) {
  rig::Scenario s;
  s.line(6).short_to_ground = true;
  press(platform::key_enter);  // acknowledges the over range
  EXPECT_EQ(run('B', s), 0);
  EXPECT_EQ(keys_left(), 0);
  EXPECT_EQ(xcon_on_row(6), -1);
  EXPECT_EQ(tol_on_row(6), -100);
  EXPECT_NE(result_file('B').find(" >> Possible short to GROUND-PLANE !"), std::string::npos);
  EXPECT_EQ(xcon_on_row(7), 0) << "the next line is measured normally";
  EXPECT_EQ(verdict('B'), '0');
}

TEST_F(RigCapacitance, BadDeltaTStatus) {
  // Three reads of 0x00: the program's second read of its check is 0x00 too,
  // so it reports the status and stops the count: a fault of the card, and
  // no verdict for the board.
  rig::Scenario s;
  s.line(2).bad_status = rig::BadStatus::zero;
  press(platform::key_enter);
  EXPECT_EQ(run('F', s), 0);
  EXPECT_EQ(keys_left(), 0) << "the bad status was acknowledged";
  EXPECT_EQ(verdict('F'), '?');

  // Two reads of 0x00: the check's second read shows counting; no message.
  s.line(2).bad_status_reads = 2;
  EXPECT_EQ(run('F', s), 0);
  EXPECT_EQ(keys_left(), 0);
  EXPECT_EQ(verdict('F'), '1');
  EXPECT_LE(std::abs(tol_on_row(2)), 3);

  // Complete shows only on the check's second read: that read is taken as
  // it stands, and the count read.
  s = rig::Scenario{};
  s.line(3).bad_status = rig::BadStatus::complete_unread;
  dir.emplace();
  EXPECT_EQ(run('B', s), 0);
  EXPECT_LE(std::abs(tol_on_row(3)), 3);
  EXPECT_EQ(verdict('B'), '1');
}

TEST_F(RigCapacitance, ASlowTriggerOnlyDelays) {
  rig::Scenario s;
  s.line(1).trigger_delay_ms = 400;
  const uint64_t t0 = now_us();
  EXPECT_EQ(run('F', s), 0);
  EXPECT_EQ(verdict('F'), '1');
  EXPECT_GT(now_us() - t0, 400000u);
}

// A key ends the wait for a card that never gets ready: the card is at
// fault, no line is measured and the board gets no verdict.
TEST_F(RigCapacitance, ACxTestCardThatStaysBusyWaitsForAKeyAndIsTheCardsFault) {
  rig::Scenario s;
  s.cx_stays_busy = true;
  // The key once the station has said that it waits for the card.
  platform::key_push_at(platform::key_enter, 2500);
  platform::key_push_at(platform::key_enter, 2600);  // the card's message acknowledged
  EXPECT_EQ(run('F', s), 1);
  EXPECT_TRUE(row_is_blank(1)) << "no line measured on a card that never got ready";
  EXPECT_NE(result_file('F').find(">> ERROR : Cx-Test card not ready !"), std::string::npos);
  EXPECT_EQ(result_file('F').find("stopped by a key"), std::string::npos);
  EXPECT_EQ(verdict('F'), '?') << "no flag file: no verdict";
}

}  // namespace
