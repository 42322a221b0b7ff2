// The capacitance test against scripted cards: known counts give known rows,
// warnings and verdicts; the walk per PCB type; the pairs and the
// cross-connection partners; over range, bad status, key stops.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "measure/capacitance.h"
#include "measure/line_table.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/shutdown.h"
#include "station/station.h"
#include "support/disk_full.h"
#include "support/card_bus.h"
#include "support/records_fixture.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

// The count that reads as nf on a line whose only correction is the 0.96 of
// every line (line 4 and the like).
uint32_t count_for(double nf) { return static_cast<uint32_t>(std::lround(nf / 0.96 * std::log(2.509) * 2200.0)); }

// Cards that answer each line from a table: count, cross-connection word and
// the sequence of Delta-T states the line shows before its last (complete).
struct FakeCards {
  struct Line {
    uint32_t count = 0;
    uint16_t xcon = 0;                 // joined lines, active high here
    std::vector<int> states;           // Delta-T status reads before "complete"
    std::function<void()> on_select;   // runs when the line is selected
    std::function<void(size_t)> on_status;  // runs at each status read, with its number
  };
  std::map<int, Line> lines;  // by line number
  // The Cx-Test card's status after a reset (its echo of the reset in the
  // low nibble) and the low nibble of the Delta-T card's status: a card
  // that does not answer reads otherwise.
  int cx_status = 0x00;
  int dt_echo = 0x0A;
  int current = 0;
  size_t state_index = 0;
  int selects = 0;

  static int line_of(int selector) {
    if (selector == 0x4B) return 17;
    return (selector & 0x0F) + 1;
  }

  void attach(testing_support::CardBus& bus) {
    bus.on_write = [this](int address, int value) {
      if (address == 0x00 && (value & 0x20)) {
        current = line_of(value & ~0x20);
        state_index = 0;
        ++selects;
        if (lines[current].on_select) lines[current].on_select();
      }
    };
    bus.on_read = [this](int address) {
      Line& l = lines[current];
      switch (address) {
        case 0x00: return cx_status;  // ready, switch at F
        case 0x02: return ~l.xcon & 0xFF;
        case 0x03: return (~l.xcon >> 8) & 0xFF;
        case 0x04: return static_cast<int>(l.count & 0xFF);
        case 0x05: return static_cast<int>((l.count >> 8) & 0xFF);
        case 0x06: return static_cast<int>((l.count >> 16) & 0xFF);
        case 0x07:
          if (l.on_status) l.on_status(state_index);
          if (state_index < l.states.size()) return l.states[state_index++] | dt_echo;
          return 0x40 | dt_echo;
        default: return 0xFF;
      }
    };
  }
};

class Capacitance : public testing_support::DatedStationFixture {
 protected:
  void SetUp() override {
    DatedStationFixture::SetUp();
    cards = FakeCards{};
    bus.log.clear();
    cards.attach(bus);
    bus.attach();
    pcb_type = 'D';
    // Every line of a good board reads its reference in use.
    for (int line = 1; line <= 17; ++line) good(line);
  }

  // The count that gives a line its reference in use on the current type
  // (or that share of it: 0.7 reads 30 % low).
  void good(int line, double share = 1.0) {
    const int index = line - 1;
    double raw = share * cx_reference_nf(pcb_type, index) / 0.96;
    if (line == 2 || (line >= 9 && line <= 12)) raw /= 0.97;
    if (line == 14 && pcb_type != 'B') raw /= 0.923;
    if (line == 15) raw /= 0.925;
    // The pairs are charged with line 15 or 14, at the same share.
    if (line == 16) raw = share * (cx_reference_nf(pcb_type, 15) / 0.52 + 4700.0) / 0.96;
    if (line == 17) raw = share * (cx_reference_nf(pcb_type, 16) / 0.67 + 4700.0) / 0.96;
    cards.lines[line].count = count_for(raw * 0.96);
  }

  int run(int16_t board = 42, int16_t socket = 3) {
    int result = -1;
    EXPECT_TRUE(run_until_idle([&] { result = cx_test(board, socket); }));
    return result;
  }

  static std::string file(const char* name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The lines of the last block of a result file, without their CR LF.
  static std::vector<std::string> file_lines(const char* name) { return testing_support::crlf_lines(name); }
  static bool contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l == text) return true;
    return false;
  }
  // The flag of test 1 for a socket in ZK4D0042.FLG.
  static char verdict(int socket, const char* name = "ZK4D0042.FLG") {
    const std::string flags = file(name);
    return flags.size() == 61 ? flags[6 + 2 * (socket - 1)] : '?';
  }
  // The Cx column of a row on screen.
  static double cx_on_row(int r) { return std::stod(row(r, 27, 11)); }

  testing_support::CardBus bus;
  FakeCards cards;
};

TEST_F(Capacitance, GoodBoardRowsHeaderAndPass) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(trimmed(4), "Cx-Test : board = 0042 : socket = 3");
  EXPECT_EQ(row(5, 1, 55), "Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30  ");
  EXPECT_EQ(row(9, 1, 55), "  4    VccSense     100     100.00   C11    0      +0  ");
  const auto lines = file_lines("ZK4D0042.TST");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "Cx-Test : board = 0042 : socket = 3");
  EXPECT_EQ(lines[2], "-------------------- 05/09/96 - 14:07:33 -------");
  EXPECT_EQ(lines[3], "Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30");
  EXPECT_EQ(lines.size(), 4u + 15u);  // a D board has 15 lines, no warnings
  EXPECT_EQ(verdict(3), '1');
}

// At its end the run says on the message row what it concluded, across
// the row in the colours of the verdict: a pass, a fail with its first
// reason, no verdict with the fault of the equipment or the file trouble
// that stopped it. The record is what it always was.
TEST_F(Capacitance, TheVerdictLineSaysWhatTheRunConcluded) {
  struct Case {
    const char* what;
    std::function<void()> set_up;
    const char* line;
    uint8_t attr;
    char verdict;
  };
  const Case cases[] = {
      {"a good board", [] {}, "PASS : Cx-Test of board 0042, socket 3", 0x2F, '1'},
      {"two lines out of tolerance",
       [this] {
         good(4, 0.5);
         good(9, 0.5);
       },
       "FAIL : WARNING : Line  4 : Cx out of tollerance !", 0x4F, '0'},
      {"a Delta-T card that does not answer", [this] { cards.dt_echo = 0x00; },
       "NO VERDICT : ERROR : Delta-T card not found at address 0x04-0x07 !", 0x6F, '?'},
      {"a result file that cannot be opened",
       [] { ASSERT_EQ(std::system("mkdir ZK4D0042.TST"), 0); },
       "NO VERDICT : result file ZK4D0042.TST could not be opened", 0x6F, '?'},
      {"a flag file of another board",
       [] {
         std::ofstream("ZK4D0042.FLG") << "0043  . . . . . . . . .  . . . . . . . . .  . . . . . . . . .";
       },
       "NO VERDICT : the verdict could not be recorded in ZK4D0042.FLG", 0x6F, '.'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.set_up();
    acknowledge_every_key_wait();
    run();
    EXPECT_EQ(trimmed(24), c.line);
    for (int column : {1, 40, 80}) EXPECT_EQ(screen_attr(24, column), c.attr) << column;
    EXPECT_EQ(verdict(3), c.verdict);
  }
}

// A row that fails stands out: its Tol30 value in light red (what a
// terminal of 8 colours shows red and bold), every other cell of it and
// every good row as ever.
TEST_F(Capacitance, AFailedRowShowsItsDeviationInRed) {
  good(4, 0.5);
  run();
  EXPECT_EQ(row(9, 49, 5), "  -50");
  for (int column = 49; column <= 53; ++column) EXPECT_EQ(screen_attr(9, column), 0x0C) << column;
  for (int column : {1, 27, 48, 54}) EXPECT_EQ(screen_attr(9, column), 0x07) << column;
  for (int column = 49; column <= 53; ++column) EXPECT_EQ(screen_attr(10, column), 0x07) << "line 5, good";
  const auto lines = file_lines("ZK4D0042.TST");
  EXPECT_TRUE(contains(lines, "  4    VccSense     100      50.00   C11    0     -50")) << "the record as ever";
}

TEST_F(Capacitance, CountsToNanofaradsAndTheWarnings) {
  struct Case {
    uint32_t count;
    const char* cx;
    const char* tol;
    const char* warning;  // "" for none
  };
  const Case cases[] = {
      {210807, "  100.00", "   +0", ""},
      {100000, "   47.44", "  -52", " >> WARNING : Line  4 : Cx out of tollerance !   "},
      {count_for(130.5), "  130.50", "  +30", ""},
      {count_for(131.5), "  131.50", "  +31", " >> WARNING : Line  4 : Cx out of tollerance !   "},
      {count_for(69.5), "   69.50", "  -30", ""},
      {count_for(68.5), "   68.50", "  -31", " >> WARNING : Line  4 : Cx out of tollerance !   "},
      {count_for(9.5), "    9.50", "  -90", " >> WARNING : Line  4 : Cx out of tollerance !   "},
      {count_for(8.5), "    8.50", "  -91", " >> Warning : Line   4 disconnected ???   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    SetUp();
    cards.lines[4].count = c.count;
    run();
    EXPECT_EQ(row(9, 1, 53),
              std::string("  4    VccSense     100   ") + c.cx + "   C11    0   " + c.tol);
    const auto lines = file_lines("ZK4D0042.TST");
    if (*c.warning) {
      EXPECT_TRUE(contains(lines, c.warning));
      EXPECT_EQ(verdict(3), '0');
    } else {
      EXPECT_EQ(lines.size(), 4u + 15u);
      EXPECT_EQ(verdict(3), '1');
    }
  }
}

TEST_F(Capacitance, TheFixtureCorrectionsPerLine) {
  // Every line reads the count that is 100.00 nF on a plain line; the Cx
  // column then shows each line's own corrections, worked out by hand:
  // 0.97 on lines 2 and 9 to 11, 0.923 on line 14 of F and D boards only,
  // 0.925 on line 15, and lines 16 and 17 less their partners, times 0.52
  // and 0.67.
  struct Case {
    char type;
    std::map<int, const char*> cx;  // line -> Cx column
  };
  const Case cases[] = {
      {'F', {{1, "  100.00"}, {2, "   97.00"}, {8, "  100.00"}, {9, "   97.00"}, {11, "   97.00"},
             {13, "  100.00"}, {14, "   92.30"}, {15, "   92.50"}, {16, "    3.90"}, {17, "    5.16"}}},
      {'B', {{14, "  100.00"}, {15, "   92.50"}, {16, "    3.90"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SetUp();
    pcb_type = c.type;
    for (int line = 1; line <= 17; ++line) cards.lines[line].count = 210807;
    run();
    for (const auto& [line, cx] : c.cx) EXPECT_EQ(row(line + 5, 27, 8), cx) << "line " << line;
  }
}

TEST_F(Capacitance, AFailedRowFlushIsReportedAndRecordsNoVerdict) {
  // The disk is full: every flush of the result file fails.
  testing_support::DiskFull full;
  for (int i = 0; i < 40; ++i) press(key_enter);  // acknowledge every message
  run();
  const auto shown = std::count_if(seen_.begin(), seen_.end(), [](const std::string& s) {
    return s.find("FILE ERROR : Could not write to \"ZK4D0042.TST\" !") != std::string::npos;
  });
  EXPECT_EQ(shown, 15);  // once for every row of the D board
  EXPECT_EQ(row(22, 1, 8), " 17    D");  // the run went on to its end
  EXPECT_EQ(file("ZK4D0042.FLG"), "");
}

// The Cx-Test card busy after its reset on line 5 when a key comes. Once
// the station has said that it waits for the card (after two seconds), the
// card never got ready: line 5 is not measured, the card's fault is shown
// (acknowledged with a key) and filed, and the board gets no verdict. A key
// in the card's ordinary busy time (typed while line 4 was filed) is the
// operator's stop: line 5 is not measured, and the connector fails.
TEST_F(Capacitance, AKeyWhileTheCxCardIsBusyIsTheCardsFaultOnlyOnceTheStationSaidItWaits) {
  struct Case {
    const char* when;
    double key_after_s;  // of the card's busy time
    const char* last_line;
    const char* flags;
  };
  const Case cases[] = {
      {"3 s into the wait", 3.0, ">> ERROR : Cx-Test card not ready !", ""},
      {"in its first poll", 0.0, " >> Line   5 not measured : stopped by a key",
       "0042  . . 0 . . . . . .  . . . . . . . . .  . . . . . . . . ."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    SetUp();
    acknowledge_every_key_wait();
    bool busy = false;
    uint64_t busy_since_us = 0;
    bus.on_write = [&, previous = bus.on_write](int address, int value) {
      previous(address, value);
      if (address == 0x00 && value == 0x10 && cards.selects == 3) {  // line 5's reset
        busy = true;
        busy_since_us = time_us();
      }
    };
    bus.on_read = [&, previous = bus.on_read](int address) {
      if (address == 0x00 && busy) {
        if (keys_pending() == 0 && static_cast<double>(time_us() - busy_since_us) / 1e6 >= c.key_after_s)
          key_push(bios_code_for_char('k'));
        return 0x10;
      }
      return previous(address);
    };
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(row(9, 1, 3), "  4");
    const std::vector<std::string> lines = file_lines("ZK4D0042.TST");
    EXPECT_EQ(lines.back(), c.last_line);
    EXPECT_EQ(contains(lines, ">> ERROR : Cx-Test card not ready !"), c.key_after_s > 0);
    EXPECT_EQ(file("ZK4D0042.FLG"), c.flags);
  }
}

// A card that never answers (a Cx-Test card busy for ever, a Delta-T card
// that keeps counting) and no operator at the keyboard: a stop signal still
// ends the station from the wait, through the safe end (high voltage off).
TEST_F(Capacitance, AStopSignalEndsTheWaitForACardThatNeverAnswers) {
  struct Case {
    const char* card;
    int address;  // the status register that never changes
    int status;
  };
  for (const Case c : {Case{"Cx-Test busy", 0x00, 0x10}, Case{"Delta-T counting", 0x07, 0x2A}}) {
    SCOPED_TRACE(c.card);
    auto run_with_a_stop_signal = [&] {
      platform::shutdown_install_signal_handlers();
      platform::shutdown_add([] { std::fputs("[high voltage off]", stderr); }, nullptr);
      int polls = 0;
      bus.on_read = [&, previous = bus.on_read](int address) {
        if (address != c.address || cards.selects < (c.address == 0x00 ? 2 : 1)) return previous(address);
        if (++polls == 5) std::raise(SIGTERM);
        if (polls > 5000) std::_Exit(7);  // the wait never honoured the stop
        return c.status;
      };
      cx_test(42, 3);
      std::_Exit(8);
    };
    EXPECT_EXIT(run_with_a_stop_signal(),
        ::testing::ExitedWithCode(128 + SIGTERM), "\\[high voltage off\\]pptest: stopped by signal");
  }
}

// The Delta-T card counts at 10 MHz and shows "complete" from the count's
// end on. A line that can pass (here 30 % low, right, 30 % high) is seen
// complete within a millisecond of its end, so that a run loses no time to
// its polls; a line far too low (a count over before 60 % of its reference)
// is polled less often and seen within 10 ms. Before its end may come the
// card is read far less often than once a millisecond.
TEST_F(Capacitance, TheEndOfACountIsSeenWithinAMillisecondOnEveryLineThatCanPass) {
  struct Case {
    double share;
    uint64_t seen_within_us;
  };
  for (const Case c : {Case{0.7, 1000}, Case{1.0, 1000}, Case{1.3, 1000}, Case{0.4, 10000}}) {
    SCOPED_TRACE(testing::Message() << "lines at " << c.share << " of their reference");
    SetUp();
    for (int line = 1; line <= 17; ++line) good(line, c.share);
    uint64_t ends_at = 0;
    uint64_t counting_us = 0;
    int reads = 0;
    std::map<int, uint64_t> seen_after;
    for (auto& [line, l] : cards.lines)
      l.on_select = [&, count = l.count] {
        ends_at = time_us() + count / 10;
        counting_us += count / 10;
      };
    bus.on_read = [&, previous = bus.on_read](int address) {
      if (address != 0x07) return previous(address);
      ++reads;
      if (time_us() < ends_at) return 0x20 | 0x0A;
      seen_after.emplace(cards.current, time_us() - ends_at);
      return 0x40 | 0x0A;
    };
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(seen_after.size(), static_cast<size_t>(cards.selects)) << "every line measured was seen complete";
    for (const auto& [line, after] : seen_after) EXPECT_LE(after, c.seen_within_us) << "line " << line;
    if (c.share == 1.0) {
      EXPECT_LT(reads, static_cast<int>(counting_us / 900 / 2)) << "fewer than half the reads of a poll every 0.9 ms";
    }
  }
}

TEST_F(Capacitance, OverRangeOnTheLastLineStillEndsTheRunNormally) {
  cards.lines[17].states = {0x20, 0x80};
  press(key_enter);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(22, 43, 3), " -1");
}

TEST_F(Capacitance, AGrossDeviationIsHeldAtTheEndOfTheRange) {
  // Line 1 (15 nF) read at about 7600 nF: far beyond what 16 bits hold.
  cards.lines[1].count = 16'000'000;
  run();
  EXPECT_EQ(row(6, 49, 6), "+32767");
  EXPECT_EQ(verdict(3), '0');
}

TEST_F(Capacitance, TheWalkPerType) {
  struct Case {
    char type;
    std::vector<int> rows;  // line numbers with a row
  };
  const Case cases[] = {
      {'B', {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16}},
      {'F', {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17}},
      {'D', {1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SetUp();
    pcb_type = c.type;
    for (int line = 1; line <= 17; ++line) good(line);
    run();
    for (int line = 1; line <= 17; ++line) {
      const bool expected = std::find(c.rows.begin(), c.rows.end(), line) != c.rows.end();
      EXPECT_EQ(trimmed(line + 5).empty(), !expected) << "line " << line;
      if (expected) {
        EXPECT_EQ(std::stoi(row(line + 5, 1, 3)), line);
      }
    }
    EXPECT_EQ(cards.selects, static_cast<int>(c.rows.size()));
    char name[] = "ZK4?0042.FLG";
    name[3] = c.type;
    EXPECT_EQ(verdict(3, name), '1') << "every line of a good board passes";
  }
}

TEST_F(Capacitance, IledReferenceIsHalvedOnFAndD) {
  for (char type : {'B', 'F'}) {
    SCOPED_TRACE(type);
    SetUp();
    pcb_type = type;
    for (int line = 1; line <= 17; ++line) good(line);
    run();
    EXPECT_EQ(row(18, 1, 24), type == 'B' ? " 13    ILED-a      2000 " : " 13    ILED-a      1000 ");
  }
}

TEST_F(Capacitance, PairedLinesReportTheirOwnValue) {
  pcb_type = 'F';
  for (int line = 1; line <= 17; ++line) good(line);
  run();
  EXPECT_NEAR(cx_on_row(21), 1000.0, 0.5);  // line 16 after subtracting line 15
  EXPECT_NEAR(cx_on_row(22), 1000.0, 0.5);  // line 17 after subtracting line 14
  // Line 16 reading less than line 15: nothing of its own, disconnected.
  SetUp();
  pcb_type = 'F';
  for (int line = 1; line <= 17; ++line) good(line);
  cards.lines[16].count = cards.lines[15].count / 2;
  run();
  EXPECT_EQ(row(21, 1, 53), " 16    Agnd        1000       0.00   C12    0    -100");
  EXPECT_TRUE(contains(file_lines("ZK4F0042.TST"), " >> Warning : Line  16 disconnected ???   "));
}

TEST_F(Capacitance, CrossConnectionPartners) {
  // Line 5 shorted with line 9: each sees the other, and the measured value
  // holds both lines' capacitance.
  cards.lines[5].xcon = 0x0040 | 0x0020;
  cards.lines[5].count = count_for(1100.0);
  run();
  EXPECT_EQ(row(10, 43, 3), "  9");
  EXPECT_TRUE(contains(file_lines("ZK4D0042.TST"), " >> Possible short with line  9 !       "));

  // A partner within tolerance shows only in the row; the shared bit 0x0400
  // is always line 12.
  SetUp();
  cards.lines[6].xcon = 0x0001 | 0x0400;
  run();
  EXPECT_EQ(row(11, 43, 3), " 12");
  EXPECT_EQ(verdict(3), '1');
}

TEST_F(Capacitance, SeveralPartnersAreEachNamed) {
  cards.lines[4].xcon = 0x0200 | 0x0001 | 0x1000;  // line 4 joined with lines 6 and 15
  cards.lines[4].count = count_for(4900.0);
  run();
  EXPECT_EQ(row(9, 43, 3), "  6");
  const auto lines = file_lines("ZK4D0042.TST");
  EXPECT_TRUE(contains(lines, " >> Possible short with line  6 !       "));
  EXPECT_TRUE(contains(lines, " >> Possible short with line 15 !       "));
}

TEST_F(Capacitance, OverRangeIsAShortToTheGroundPlane) {
  cards.lines[7].states = {0x20, 0x80};
  press(key_enter);  // the operator acknowledges the over range
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row_seen(0, 12), ">> Delta-T Over Range !");
  EXPECT_EQ(row_seen(0, 25), "    Press any key ...") << "the wait asks for its key";
  EXPECT_EQ(trimmed(25), "");
  EXPECT_EQ(bell_count(), 1u);
  EXPECT_EQ(row(12, 1, 53), "  7    DgndSens     100       0.00   C04   -1    -100");
  EXPECT_TRUE(contains(file_lines("ZK4D0042.TST"), " >> Possible short to GROUND-PLANE !     "));
  EXPECT_EQ(verdict(3), '0');
  // The next line is measured normally.
  EXPECT_EQ(row(13, 43, 3), "  0");
}

TEST_F(Capacitance, ATriggerWaitShowsW4TUntilTheCountCompletes) {
  std::string during;
  cards.lines[2].states = {0x10, 0x10, 0x20};
  cards.lines[2].on_status = [&](size_t n) {
    if (n == 2) during = row(7, 1, 24);
  };
  run();
  EXPECT_EQ(during, ">> Delta-T Status : W4T ");
  EXPECT_EQ(row(7, 1, 24), "  2    HV-Retrn    1000 ");  // the row overwrote the status
  EXPECT_EQ(verdict(3), '1');
}

// Every road on which a line gets no reading of its own, or the run is cut
// short: the row says only what was measured (nothing is carried over from
// another line), the record says why the connector failed, and the verdict
// is failed.
TEST_F(Capacitance, WhatIsNotMeasuredIsNeverFiledAsMeasured) {
  const std::string disconnected_8 = " >> Warning : Line   8 disconnected ???   ";
  const std::string stopped = " >> Cx-Test stopped by a key : connector failed !";
  struct Case {
    const char* road;
    std::function<void()> arrange;
    int result;
    std::map<int, std::string> rows;   // screen row -> its first 53 columns
    std::vector<std::string> filed;    // lines the block must hold
    std::vector<std::string> not_filed;
    int last_row;                      // the last screen row with a line
  };
  const Case cases[] = {
      {"a first status with over range but not complete",
       [this] {
         cards.lines[1].states = {0x80, 0x80};
         press(key_enter);  // acknowledges the over range
       },
       0,
       {{6, "  1    HV-Bias       15       0.00   C13   -1    -100"}},
       {" >> Possible short to GROUND-PLANE !     "},
       {},
       22},
      {"a key during the wait for the count of line 6, after a line joined to another",
       [this] {
         cards.lines[5].xcon = 0x0040 | 0x0020;  // line 5 with line 9: that word is not line 6's
         cards.lines[6].states = {0x20, 0x20, 0x20};
         cards.lines[6].on_select = [] { key_push(bios_code_for_char('s')); };
       },
       1,
       {{10, "  5    AgndSens     100     100.00   C05    9      +0"},
        {11, " >> Line   6 not measured : stopped by a key         "}},
       {stopped, " >> Line   6 not measured : stopped by a key"},
       {" >> Possible short with line  5 !       ", " >> Warning : Line   6 disconnected ???   ",
        "  6    VddSense     100       0.00   C08    0    -100"},
       11},
      // A key before the line's count began: the line is not measured, and
      // its over range never comes.
      {"a key while the Cx-Test card is busy, before an over range on the same line",
       [this] {
         cards.lines[7].states = {0x20, 0x80};
         bus.on_write = [this, previous = bus.on_write](int address, int value) {
           previous(address, value);
           // line 7's reset comes after six lines were selected (D: no line 3)
           if (address == 0x00 && value == 0x10 && cards.selects == 5) key_push(bios_code_for_char('k'));
         };
       },
       1,
       {{12, " >> Line   7 not measured : stopped by a key         "}},
       {stopped, " >> Line   7 not measured : stopped by a key"},
       {" >> Possible short to GROUND-PLANE !     "},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.road);
    SetUp();
    c.arrange();
    EXPECT_EQ(run(), c.result);
    for (const auto& [r, text] : c.rows) EXPECT_EQ(row(r, 1, 53), text) << "row " << r;
    for (int r = c.last_row + 1; r <= 22; ++r) EXPECT_EQ(trimmed(r), "") << "row " << r;
    const auto lines = file_lines("ZK4D0042.TST");
    for (const std::string& line : c.filed) EXPECT_TRUE(contains(lines, line)) << line;
    for (const std::string& line : c.not_filed) EXPECT_FALSE(contains(lines, line)) << line;
    EXPECT_EQ(verdict(3), '0');
  }
}

// A status that reads 0x00 once is a glitch: it is read again, and a count
// that then shows complete is the line's.
TEST_F(Capacitance, AnOddStatusIsReadAgainAndTakenAsItThenStands) {
  cards.lines[8].states = {0x20, 0x30, 0x40};
  run();
  EXPECT_EQ(row(13, 1, 53), "  8    Reset        100     100.00   C07    0      +0");
  EXPECT_EQ(bell_count(), 0u);
  EXPECT_EQ(verdict(3), '1');
}

// A fault of the test equipment is filed in the card's own words, the run
// ends there, and the board is not tested: no line is filed as
// disconnected for what a card did, and no verdict is recorded.
TEST_F(Capacitance, AFaultOfTheCardsIsFiledAndRecordsNoVerdict) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int fault_row;          // where the card's words stand on screen
    const char* words;
    int last_line_row;      // the last row of a line measured (5: none)
  };
  const Case cases[] = {
      {"a Delta-T status that reads 0x00 twice on line 8",
       [this] { cards.lines[8].states = {0x20, 0x00, 0x00}; }, 13, ">> Bad Delta-T Status : 0x00 ", 12},
      {"a Delta-T card that does not echo its setting",
       [this] { cards.dt_echo = 0x0F; }, 24, ">> ERROR : Delta-T card not found at address 0x04-0x07 !", 5},
      {"a Cx-Test card that does not echo its reset",
       [this] { cards.cx_status = 0xFF; }, 24, ">> ERROR : Cx-Test card not found at address 0x00-0x03 !", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.arrange();
    press(key_enter);  // acknowledges the card's words
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(row_seen(0, 25), "    Press any key ...") << "the wait asks for its key";
    EXPECT_EQ(row_seen(0, c.fault_row, 56), std::string(c.words).substr(0, std::string(c.words).find_last_not_of(" ") + 1));
    EXPECT_EQ(bell_count(), 1u);
    for (int r = c.last_line_row + 1; r <= 22; ++r) {
      if (r != c.fault_row) {
        EXPECT_EQ(trimmed(r), "") << "row " << r;
      }
    }
    const auto lines = file_lines("ZK4D0042.TST");
    EXPECT_EQ(lines.back(), c.words);
    for (const std::string& line : lines) EXPECT_EQ(line.find("Warning"), std::string::npos) << line;
    EXPECT_EQ(file("ZK4D0042.FLG"), "");
  }
}

TEST_F(Capacitance, ACardThatKeepsTheStationWaitingIsNamedOnTheMessageRow) {
  // Line 4 leaves its warning on row 24; then a card keeps the station
  // waiting on line 5, for a moment or until the operator's key at 5 s.
  struct Case {
    const char* what;
    int status_register;  // 0x00: the Cx-Test card busy after its reset; 0x07: the Delta-T card counting
    double busy_s;        // how long the card stays busy (beyond 5 s: until the key)
    const char* notice;   // row 24 once the wait has lasted two seconds ("": nothing new)
  };
  const char* const cx_notice = ">> Waiting for the Cx-Test card : a key stops the test";
  const char* const dt_notice = ">> Waiting for the Delta-T card : a key stops the test";
  const Case cases[] = {
      {"Cx-Test card busy for 1.9 s", 0x00, 1.9, ""},
      {"Cx-Test card busy for 3 s", 0x00, 3.0, cx_notice},
      {"Cx-Test card busy until a key", 0x00, 99.0, cx_notice},
      {"Delta-T card counting for 1.9 s", 0x07, 1.9, ""},
      {"Delta-T card counting for 3 s", 0x07, 3.0, dt_notice},
      {"Delta-T card counting until a key", 0x07, 99.0, dt_notice},
  };
  const std::string warning = " >> WARNING : Line  4 : Cx out of tollerance !";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // The fault of a card that never got ready is acknowledged with a key.
    if (c.busy_s > 5.0 && c.status_register == 0x00) acknowledge_every_key_wait();
    cards.lines[4].count = 100000;
    std::optional<uint64_t> began_us;
    std::vector<std::string> message_rows;  // row 24 as it changed during the wait
    bus.on_read = [&, previous = bus.on_read](int address) {
      const bool line_5 = c.status_register == 0x00 ? cards.selects == 3 : cards.current == 5;
      if (address != c.status_register || !line_5) return previous(address);
      if (!began_us) began_us = time_us();
      const double waited_s = static_cast<double>(time_us() - *began_us) / 1e6;
      if (message_rows.empty() || message_rows.back() != trimmed(24)) message_rows.push_back(trimmed(24));
      if (waited_s >= c.busy_s) return previous(address);
      if (waited_s >= 5.0 && keys_pending() == 0) key_push(bios_code_for_char('k'));
      return c.status_register == 0x00 ? 0x10 : 0x20 | 0x0A;
    };
    EXPECT_EQ(run(), c.busy_s > 5.0 ? 1 : 0);
    std::vector<std::string> expected{warning};
    if (*c.notice) expected.push_back(c.notice);
    EXPECT_EQ(message_rows, expected);
    // The wait over, row 24 is given back as it was; at the end it says
    // what the run concluded: the first warning failed the connector (a
    // key's stop came after it), and a Cx-Test card that never got ready is
    // the card's fault.
    const bool cx_never_ready = c.busy_s > 5.0 && c.status_register == 0x00;
    if (c.busy_s > 5.0 && !cx_never_ready) {
      EXPECT_TRUE(message_shown(" >> Cx-Test stopped by a key : connector failed !"));
    }
    EXPECT_EQ(trimmed(24), cx_never_ready ? "NO VERDICT : ERROR : Cx-Test card not ready !"
                                          : "FAIL : WARNING : Line  4 : Cx out of tollerance !");
    if (cx_never_ready) {
      EXPECT_EQ(file_lines("ZK4D0042.TST").back(), ">> ERROR : Cx-Test card not ready !");
    }
    EXPECT_EQ(bell_count(), cx_never_ready ? 1u : 0u) << "a notice, not a message to acknowledge";
  }
}

TEST_F(Capacitance, AReadingFarAboveItsReferenceIsOutOfToleranceNotDisconnected) {
  // An open line reads low; a line far too high (+566 %, or held at +32767)
  // is out of tolerance.
  for (uint32_t count : {count_for(100.0), 16'000'000u}) {
    SCOPED_TRACE(count);
    SetUp();
    cards.lines[1].count = count;
    run();
    const auto lines = file_lines("ZK4D0042.TST");
    EXPECT_TRUE(contains(lines, " >> WARNING : Line  1 : Cx out of tollerance !   "));
    EXPECT_FALSE(contains(lines, " >> Warning : Line   1 disconnected ???   "));
    EXPECT_EQ(verdict(3), '0');
  }
}

TEST_F(Capacitance, TheMessageRowHoldsOnlyTheNewestMessage) {
  // Line 4 out of tolerance (a long warning), then line 11 disconnected (a
  // shorter one): nothing of the first is left on row 24.
  cards.lines[4].count = 100000;
  cards.lines[11].count = 0;
  run();
  EXPECT_TRUE(message_shown(" >> WARNING : Line  4 : Cx out of tollerance !"));
  EXPECT_TRUE(message_shown(" >> Warning : Line  11 disconnected ???"));
}

// A key stops the run at the line it comes in: the lines before it stand,
// that line is not measured (the block says so, and files no row of it),
// and the verdict line names it.
TEST_F(Capacitance, AKeyStopsTheRunAtTheLineItCameIn) {
  struct Case {
    const char* when;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"in the wait for line 6's count",
       [this] {
         cards.lines[6].states = {0x20, 0x20, 0x20};
         cards.lines[6].on_select = [] { key_push(bios_code_for_char('s')); };
       }},
      {"as line 5's count comes in (seen at line 6)",
       [this] { cards.lines[5].on_status = [](size_t n) { if (n == 0) key_push(bios_code_for_char('s')); }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    SetUp();
    c.arrange();
    EXPECT_EQ(run(), 1);
    for (int line : {1, 2, 4, 5}) EXPECT_EQ(std::stoi(row(line + 5, 1, 3)), line);  // D: no line 3
    EXPECT_EQ(trimmed(11), " >> Line   6 not measured : stopped by a key");
    for (int line = 7; line <= 17; ++line) EXPECT_EQ(trimmed(line + 5), "") << line;
    EXPECT_EQ(keys_pending(), 0);
    const auto lines = file_lines("ZK4D0042.TST");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"  5    AgndSens     100     100.00   C05    0      +0",
                                        " >> Cx-Test stopped by a key : connector failed !",
                                        " >> Line   6 not measured : stopped by a key"}));
    EXPECT_EQ(trimmed(24), "FAIL : Cx-Test stopped by a key at line   6");
    EXPECT_EQ(verdict(3), '0');
  }
}

TEST_F(Capacitance, NoResultFileReportsAndRecordsNothing) {
  // A directory in the way of the result file.
  ASSERT_EQ(std::system("mkdir ZK4D0042.TST"), 0);
  press(key_enter);
  run();
  EXPECT_TRUE(std::find_if(seen_.begin(), seen_.end(), [](const std::string& s) {
                return s.find(">> Can't open input file !") != std::string::npos;
              }) != seen_.end());
  EXPECT_EQ(row(9, 1, 20), "  4    VccSense     ");  // the rows are shown all the same
  EXPECT_EQ(file("ZK4D0042.FLG"), "");               // but no verdict without its record
}

}  // namespace
