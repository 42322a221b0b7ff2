// The resistance test against a scripted Rx-Test card: known readings give
// known rows, warnings and verdicts; the walk per PCB type; what a key, a
// calibration or conversion error, a missing result file and a full disk do
// to the run and its verdict. Then a good board's run on the simulated rig
// against its golden result file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "measure/line_table.h"
#include "measure/resistance.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "station/station.h"
#include "support/disk_full.h"
#include "support/card_bus.h"
#include "support/records_fixture.h"
#include "support/rx_card_fake.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;
using testing_support::FakeRxCard;
using testing_support::read_bytes;

using testing_support::crlf_lines;

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The flag of test 3 for a socket in a flag file ('-' without a file).
char verdict(int socket, const char* name = "ZK4D0042.FLG") {
  const std::string flags = read_bytes(name);
  if (flags.empty()) return '-';
  return flags.size() == 61 ? flags[static_cast<size_t>(44 + 2 * (socket - 1))] : '?';
}

class Resistance : public testing_support::DatedStationFixture {
 protected:
  void SetUp() override {
    DatedStationFixture::SetUp();
    bus.log.clear();
    card = FakeRxCard{};
    card.attach(bus);
    pcb_type = 'D';
  }

  int16_t run(int16_t board = 42, int16_t socket = 3) {
    int16_t status = -1;
    EXPECT_TRUE(run_until_idle([&] { status = rx_test(board, socket); })) << screen();
    return status;
  }
  // The line codes written to the selector, in order (the card's own inputs
  // left out).
  std::vector<int> line_selections() const {
    std::vector<int> codes;
    for (int s : card.selections)
      if (s < 0x23 || s > 0x27) codes.push_back(s);
    return codes;
  }
  bool saw_message(const std::string& text) const {
    return std::any_of(seen_.begin(), seen_.end(),
                       [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  testing_support::CardBus bus;
  FakeRxCard card;
};

TEST_F(Resistance, AGoodBoardGivesItsRowsItsBlockAndAPass) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(trimmed(4), "Rx-Test : board = 0042 : socket = 3");
  EXPECT_EQ(trimmed(5), "Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol");
  EXPECT_EQ(row(6, 1, 48), "   1  HV-Bias        0.500     +0.050       -89 ");
  EXPECT_EQ(row(19, 1, 48), "  14  Vdd-Supp       0.100     +0.050       -49 ");
  EXPECT_EQ(row(23, 1, 48), "  18  Shield         0.100     +0.050       -49 ");
  EXPECT_EQ(trimmed(24), "PASS : Rx-Test of board 0042, socket 3");
  EXPECT_EQ(bell_count(), 0u);

  const auto lines = crlf_lines("ZK4D0042.TST");
  ASSERT_EQ(lines.size(), 4u + 16u);  // a D board has 16 lines here, no warnings
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Rx-Test : board = 0042 : socket = 3 ");
  EXPECT_EQ(lines[2], "-------------------- 05/09/96 - 14:07:33 -------");
  EXPECT_EQ(lines[3], "Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol");
  EXPECT_EQ(lines[4], "   1  HV-Bias        0.500     +0.050       -89 ");
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), "0042  . . . . . . . . .  . . . . . . . . .  . . 1 . . . . . .");
  // Calibrated first, and the selector back at ground at the end.
  EXPECT_EQ(card.conversions[0x24], 256);
  EXPECT_EQ(card.conversions[0x25], 256);
  EXPECT_EQ(card.selected, 0x24);
}

TEST_F(Resistance, ReadingsToRowsWarningsAndVerdicts) {
  struct Case {
    const char* what;
    int line;
    int16_t counts;
    int16_t reference_counts;  // 20480: gain 1; 10240: gain 2
    const char* row;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {"1638 counts", 4, 1638, 20480, "   4  VccSense       0.500     +0.980       +95 ",
       "Warning :  Line   4 out of tollerance !"},
      {"0.504 Ohm on 0.5", 4, 859, 20480, "   4  VccSense       0.500     +0.504        +0 ", ""},
      {"0.506 Ohm on 0.5", 4, 862, 20480, "   4  VccSense       0.500     +0.506        +1 ",
       "Warning :  Line   4 out of tollerance !"},
      {"16 Ohm on 0.1", 15, 26247, 20480, "  15  Vcc-Supp       0.100    +16.000     +9999 ",
       "Warning :  Line  15 disconnected ???"},
      {"a negative resistance", 4, -100, 20480, "   4  VccSense       0.500     -0.081      -116 ", ""},
      // Far beyond what 16 bits hold: it must not wrap round to a pass.
      {"full scale", 15, 32767, 20480, "  15  Vcc-Supp       0.100    +19.979     +9999 ",
       "Warning :  Line  15 disconnected ???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    card.lines[c.line] = c.counts;
    card.reading = [&](int input, int) -> int16_t {
      return input == 0x25 ? c.reference_counts : card.healthy_reading(input);
    };
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(row(c.line + 5, 1, 48), c.row);
    // A row that warns shows its Tol in light red.
    for (int column = 43; column <= 47; ++column)
      EXPECT_EQ(screen_attr(c.line + 5, column), *c.warning ? 0x0C : 0x07) << column;
    EXPECT_EQ(screen_attr(c.line + 5, 42), 0x07);
    EXPECT_EQ(screen_attr(c.line + 5, 48), 0x07);
    const auto lines = crlf_lines("ZK4D0042.TST");
    EXPECT_TRUE(contains(lines, c.row));
    if (*c.warning) {
      // On the message row without a key wait, and the verdict line names it.
      EXPECT_TRUE(message_shown(c.warning));
      EXPECT_EQ(trimmed(24), std::string("FAIL : ") + c.warning);
      EXPECT_TRUE(seen_.empty());
      // The warning follows its row in the file.
      const auto at = std::find(lines.begin(), lines.end(), c.row);
      ASSERT_NE(at + 1, lines.end());
      EXPECT_EQ(*(at + 1), c.warning);
      EXPECT_EQ(bell_count(), 1u);
      EXPECT_EQ(verdict(3), '0');
    } else {
      EXPECT_EQ(lines.size(), 4u + 16u);
      EXPECT_EQ(trimmed(24), "PASS : Rx-Test of board 0042, socket 3");
      EXPECT_EQ(verdict(3), '1');
    }
  }
}

TEST_F(Resistance, ACalibrationFarFromItsNominalGainIsTheCardsFaultAndMeasuresNothing) {
  // The reference reading sets the gain (20480 counts: gain 1). Within 0.05
  // of 1 the calibration is trusted; beyond it every resistance would be
  // scaled (a line too high might read within its limit, one good at gain 2
  // reads twice its value): the card's message is shown and filed, no line
  // is measured and the board is not tested.
  struct Case {
    int16_t reference_counts;
    bool trusted;
  };
  const Case cases[] = {{19506, true}, {19321, false}, {21557, true}, {21620, false}, {10240, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference_counts);
    SetUp();
    card.reading = [&](int input, int) -> int16_t {
      return input == 0x25 ? c.reference_counts : card.healthy_reading(input);
    };
    if (!c.trusted) press(key_enter);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(saw_message(">> ERROR : Rx-Test card not initiallized !"), !c.trusted);
    const auto lines = crlf_lines("ZK4D0042.TST");
    if (c.trusted) {
      EXPECT_EQ(lines.size(), 4u + 16u) << "every line measured, no warning";
      EXPECT_EQ(verdict(3), '1');
    } else {
      ASSERT_EQ(lines.size(), 5u) << "no line measured";
      EXPECT_EQ(lines[4], ">> ERROR : Rx-Test card not initiallized !");
      EXPECT_EQ(verdict(3), '-');
      for (int r = 6; r <= 23; ++r) EXPECT_EQ(trimmed(r), "") << r;
    }
  }
}

TEST_F(Resistance, SeveralWarningsRingTheBellOnce) {
  card.lines[2] = 1638;
  card.lines[9] = 32767;
  card.lines[17] = 1000;
  run();
  const auto lines = crlf_lines("ZK4D0042.TST");
  EXPECT_TRUE(contains(lines, "Warning :  Line   2 out of tollerance !"));
  EXPECT_TRUE(contains(lines, "Warning :  Line   9 disconnected ???"));
  EXPECT_TRUE(contains(lines, "Warning :  Line  17 out of tollerance !"));
  EXPECT_EQ(trimmed(24), "FAIL : Warning :  Line   2 out of tollerance !") << "the first reason";
  EXPECT_EQ(bell_count(), 1u);
  EXPECT_EQ(verdict(3), '0');
}

TEST_F(Resistance, TheWalkPerType) {
  struct Case {
    char type;
    std::vector<int> codes;  // the selector codes of the lines measured, in order
    std::vector<int> blank;  // line numbers without a row
  };
  const std::vector<int> all_but_12 = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
                                       0x11, 0x12, 0x14, 0x15, 0x16, 0x17, 0x20, 0x21};
  std::vector<int> d_codes = all_but_12;
  d_codes.erase(d_codes.begin() + 2);  // no line 3
  const Case cases[] = {{'B', all_but_12, {12}}, {'F', all_but_12, {12}}, {'D', d_codes, {3, 12}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SetUp();
    pcb_type = c.type;
    run();
    EXPECT_EQ(line_selections(), c.codes);
    for (int line = 1; line <= 18; ++line) {
      const bool blank = std::find(c.blank.begin(), c.blank.end(), line) != c.blank.end();
      EXPECT_EQ(trimmed(line + 5).empty(), blank) << "line " << line;
      if (!blank) {
        EXPECT_EQ(std::stoi(row(line + 5, 1, 4)), line);
      }
    }
    char name[] = "ZK4?0042.FLG";
    name[3] = c.type;
    EXPECT_EQ(verdict(3, name), '1');
  }
}

TEST_F(Resistance, AKeyStopsTheRunAtTheLineItCameInAndFailsTheConnector) {
  // The operator presses a key while line 5 is averaged: the key is seen
  // at line 6's settling tick (a D board: lines 1, 2, 4, 5, 6), and line 6
  // is not measured. The key is taken, and the screen and the block say
  // where the run stopped; no row of line 6 is filed.
  card.on_start = [](int input, int n) {
    if (input == 0x0C && n == 1) key_push(bios_code_for_char('k'));
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line_selections().size(), 5u);
  EXPECT_EQ(card.conversions[0x0D], 0) << "line 6 is selected, never averaged";
  EXPECT_EQ(trimmed(10).substr(0, 4), "   5");
  EXPECT_EQ(trimmed(11), " >> Line   6 not measured : stopped by a key");
  EXPECT_EQ(trimmed(12), "");
  EXPECT_EQ(keys_pending(), 0) << "the key is taken";
  EXPECT_TRUE(message_shown(" >> Rx-Test stopped by a key : connector failed !"));
  EXPECT_EQ(trimmed(24), "FAIL : Rx-Test stopped by a key at line   6");
  const auto lines = crlf_lines("ZK4D0042.TST");
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
            (std::vector<std::string>{"   5  AgndSens       0.500     +0.050       -89 ",
                                      " >> Rx-Test stopped by a key : connector failed !",
                                      " >> Line   6 not measured : stopped by a key"}));
  EXPECT_EQ(verdict(3), '0');
}

// The card's faults are filed as the card's, and the board is not tested:
// no row is filed for what the converter did.
TEST_F(Resistance, AConverterErrorIsTheCardsFaultAndRecordsNoVerdict) {
  struct Case {
    const char* what;
    int input;        // the selector whose conversion is not ready
    int n;            // at this conversion
    size_t rows;      // rows of lines measured before it
    std::vector<std::string> filed;
  };
  const std::string adc = ">> ERROR : ADC reading problems !   hwerr = 0x20";
  const Case cases[] = {
      // In the calibration: the converter's message, then the card is not
      // ready for any line.
      {"the 10th ground conversion of the calibration", 0x24, 10, 0, {adc, ">> ERROR : Rx-Test card not initiallized !"}},
      // Line 7's third conversion: lines 1 to 6 stand (no line 3 on a D
      // board), line 7 gets no row.
      {"line 7's third conversion", 0x0E, 3, 5, {adc}},
      {"the last line's first conversion", 0x21, 1, 15, {adc}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    card.ready_on_read = [&c](int input, int n) { return input == c.input && n == c.n ? 0 : 1; };
    press(key_enter);
    press(key_enter);
    run();
    EXPECT_TRUE(saw_message(adc));
    const auto lines = crlf_lines("ZK4D0042.TST");
    ASSERT_EQ(lines.size(), 4u + c.rows + c.filed.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<long>(c.filed.size()), lines.end()), c.filed);
    EXPECT_EQ(trimmed(24), "NO VERDICT : " + adc.substr(3)) << "the first fault";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("Warning") != std::string::npos; }), 0);
    EXPECT_EQ(verdict(3), '-');
  }
}

TEST_F(Resistance, WithoutAResultFileTheRunIsShownButNoVerdictRecorded) {
  ASSERT_EQ(std::system("mkdir ZK4D0042.TST"), 0);  // a directory in the way
  press(key_enter);
  EXPECT_EQ(run(), 0);
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(row_seen(0, 24), ">> ERROR : File \"ZK4D0042.TST\" could not be opened !");
  EXPECT_EQ(bell_count(), 1u);
  EXPECT_EQ(trimmed(4), "Rx-Test : board = 0042 : socket = 3");
  EXPECT_EQ(row(6, 1, 48), "   1  HV-Bias        0.500     +0.050       -89 ");
  EXPECT_EQ(verdict(3), '-');
}

// A result or flag file that shares its file with another name (a hard
// link, here to a file outside the directory) is refused as a symbolic link
// is, with the same message: nothing of the run goes into the other file,
// and no verdict is recorded through it.
TEST_F(Resistance, AFileWithMoreThanOneLinkIsRefusedAndNothingGoesThroughIt) {
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"ZK4B0050.TST", ">> ERROR : File \"ZK4B0050.TST\" could not be opened !"},
      {"ZK4B0050.FLG", ">> Can't open output file !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    pcb_type = 'B';
    const std::filesystem::path outside = dir->path() / "outside";
    std::filesystem::create_directory(outside);
    testing_support::write_bytes((outside / "OTHER.TXT").string(), "kept\r\n");
    std::filesystem::create_hard_link(outside / "OTHER.TXT", c.name);
    press(key_enter);
    EXPECT_EQ(run(50, 3), 0);
    EXPECT_TRUE(saw_message(c.message));
    EXPECT_EQ(testing_support::read_bytes((outside / "OTHER.TXT").string()), "kept\r\n");
    EXPECT_EQ(std::filesystem::hard_link_count(c.name), 2u);
    EXPECT_EQ(trimmed(24).substr(0, 13), "NO VERDICT : ");
  }
}

TEST_F(Resistance, AFullDiskReportsEveryFlushAndRecordsNoVerdict) {
  testing_support::DiskFull full;  // every flush of the result file fails
  for (int i = 0; i < 30; ++i) press(key_enter);
  run();
  const auto shown = std::count_if(seen_.begin(), seen_.end(), [](const std::string& s) {
    return s.find(">> Can't open output file !") != std::string::npos;
  });
  EXPECT_EQ(shown, 2 + 1 + 16);  // the header's two lines, the headings, every row
  EXPECT_EQ(row(23, 1, 8), "  18  Sh") << "the run went on to its end";
  EXPECT_EQ(verdict(3), '-');
}

// A good F board, socket 5, on the simulated rig: the result file as the
// golden one holds it.
TEST(ResistanceOnRig, AGoodBoardGivesTheGoldenResultFile) {
  testing_support::ScratchDir dir;
  clock_use_virtual();
  console_reset();
  keyboard_reset();
  dos_clock_fix(1996, 5, 9, 14, 7, 33);
  rig::Scenario scenario;
  scenario.switch_at_b = false;
  rig::Rig rig(scenario);
  port_set_backend(&rig);
  port_base = 0;
  probe_printer_port();
  pcb_type = 'F';
  EXPECT_EQ(rx_test(42, 5), 0);
  port_set_backend(nullptr);
  port_base = status_port = control_port = 0;
  dos_clock_release();

  testing_support::expect_matches_golden("ZK4F0042.TST", "ZK4F0042.TST");
  EXPECT_EQ(read_bytes("ZK4F0042.FLG"), "0042  . . . . . . . . .  . . . . . . . . .  . . . . 1 . . . .");
}

}  // namespace
