// Reading result files: the three tests' blocks as the station writes them,
// what real directories hold (a block cut short, a file still being
// written, lines of other programs), and the judgement of each block.
#include <gtest/gtest.h>

#include <string>

#include "report/result_file.h"
#include "run_report.h"
#include "support/report_fixtures.h"

namespace {

using namespace report;
namespace fx = report_fixtures;

// slurp opens the file in binary, so its line ends stay as stored and the byte counts below can be
// compared with the parser's lengths. A file that cannot be opened reads as empty, and the block
// count then fails the test.
std::string golden() { return slurp(std::string(PPTEST_SOURCE_DIR) + "/tests/program/golden/ZK4D0042.TST"); }

// The parser takes the bytes, the board type and the board number as separate arguments, so the
// test has to pass the 'D' and 42 that the file's name carries.
TEST(ResultFile, TheStationsGoldenCapacitanceFileReadsRowByRow) {
  const ParsedFile p = parse_result_file(golden(), 'D', 42);
  // The message is built only when the assertion fails, so problems[0] is not touched while the
  // list is empty.
  ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
  ASSERT_EQ(p.blocks.size(), 1u);
  const Block& b = p.blocks[0];
  // Test needs its namespace here: inside a TEST body the bare name finds the base class
  // ::testing::Test first.
  EXPECT_EQ(b.test, report::Test::cx);
  EXPECT_EQ(b.board, 42);
  EXPECT_EQ(b.socket, 3);
  EXPECT_EQ(b.started(), "1996-05-09 14:07:33");
  EXPECT_EQ(b.status, BlockStatus::complete);
  EXPECT_EQ(b.position, 0u);
  // One block from byte 0 to the file's last byte: length covers the header and the line ends too,
  // not just the rows.
  EXPECT_EQ(b.length, golden().size());
  ASSERT_EQ(b.rows.size(), 15u);  // a D board: lines 1..17 without 3 and 12
  const Row& first = b.rows.front();
  EXPECT_EQ(first.line, 1);
  EXPECT_EQ(first.file_line, 5);
  EXPECT_EQ(first.name, "HV-Bias");
  EXPECT_EQ(first.cnn, 13);
  EXPECT_DOUBLE_EQ(first.value[cr_nf], 15);
  EXPECT_DOUBLE_EQ(first.value[cx_nf], 14.88);
  EXPECT_DOUBLE_EQ(first.value[xcon], 0);
  // 14.88 against 15 is 0.8 % low, which stands as 0 in this column of whole percents.
  EXPECT_DOUBLE_EQ(first.value[tol], 0);
  // has() tells a column the row does not carry from one that reads 0, as xcon and tol do here.
  EXPECT_FALSE(first.has(rx_ohm));
  EXPECT_EQ(b.rows[6].name, "Reset");  // a name with blanks after it
  EXPECT_EQ(b.rows.back().line, 17);
  EXPECT_DOUBLE_EQ(b.rows.back().value[tol], -1);
  EXPECT_TRUE(block_passed(b));
}

TEST(ResultFile, WarningsBelongToTheRowBeforeThem) {
  const std::string file = fx::header("Cx-Test", 7, 2) + fx::cx_heading() + fx::cx_row(1, 15, 14.9, 0, 0) +
                           fx::cx_row(5, 100, 1100.4, 9, 1000) + fx::line(" >> Possible short with line  9 !       ") +
                           fx::cx_row(7, 100, 0.0, -1, -100) + fx::line(" >> Possible short to GROUND-PLANE !     ") +
                           fx::cx_row(10, 1000, 0.0, 0, -100) + fx::line(" >> Warning : Line  10 disconnected ???   ");
  const ParsedFile p = parse_result_file(file, 'F', 7);
  ASSERT_EQ(p.blocks.size(), 1u);
  const Block& b = p.blocks[0];
  ASSERT_EQ(b.rows.size(), 4u);
  EXPECT_TRUE(b.rows[0].warnings.empty());
  ASSERT_EQ(b.rows[1].warnings.size(), 1u);
  // Blanks around the text are trimmed, but the double blank before the 9 is kept.
  EXPECT_EQ(b.rows[1].warnings[0].text, ">> Possible short with line  9 !");
  EXPECT_EQ(b.rows[1].warnings[0].file_line, 7);
  EXPECT_DOUBLE_EQ(b.rows[1].value[xcon], 9);
  // The -1 that goes with a short to the ground plane is a stored value like the 9 above, not a
  // sign that the column is empty.
  EXPECT_DOUBLE_EQ(b.rows[2].value[xcon], -1);
  // This warning is the file's last line: it is attached to its row without another row or block
  // having to follow.
  EXPECT_EQ(b.rows[3].warnings[0].text, ">> Warning : Line  10 disconnected ???");
  EXPECT_EQ(b.status, BlockStatus::incomplete);  // an F board ends with line 17
  EXPECT_FALSE(block_passed(b));
}

TEST(ResultFile, AKeyStopIsANoteOfTheBlockAndFailsIt) {
  std::string file = fx::header("Cx-Test", 7, 2) + fx::cx_heading();
  for (int line : {1, 2, 3, 4, 5, 6}) file += fx::cx_row(line, 100, 100, 0, 0);
  file += fx::line(" >> Cx-Test stopped by a key : connector failed !");
  // The line the key cut short, not measured: a note of the block, never a
  // warning of the row before it.
  file += fx::line(" >> Line   7 not measured : stopped by a key");
  const ParsedFile p = parse_result_file(file, 'F', 7);
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(p.blocks[0].status, BlockStatus::key_stop);
  EXPECT_EQ(p.blocks[0].rows.size(), 6u);
  ASSERT_EQ(p.blocks[0].notes.size(), 2u);
  EXPECT_EQ(p.blocks[0].notes[1].text, ">> Line   7 not measured : stopped by a key");
  EXPECT_TRUE(p.blocks[0].rows.back().warnings.empty());
  EXPECT_FALSE(block_passed(p.blocks[0]));
}

TEST(ResultFile, ResistanceBlocksAreCompleteAtLine18OnEveryType) {
  for (const char type : {'B', 'F', 'D'}) {
    SCOPED_TRACE(type);
    const ParsedFile p = parse_result_file(fx::rx_block(type, 42, 1), type, 42);
    ASSERT_TRUE(p.problems.empty());
    ASSERT_EQ(p.blocks.size(), 1u);
    const Block& b = p.blocks[0];
    EXPECT_EQ(b.test, report::Test::rx);
    EXPECT_EQ(b.rows.size(), type == 'D' ? 16u : 17u);
    EXPECT_EQ(b.status, BlockStatus::complete);
    EXPECT_EQ(b.rows[0].name, "HV-Bias");
    EXPECT_DOUBLE_EQ(b.rows[0].value[rmax_ohm], 0.5);
    EXPECT_DOUBLE_EQ(b.rows[0].value[rx_ohm], 0.02);
    // Tolerance is relative to Rmax: (0.02 - 0.5) / 0.5 is -96 %. A good resistance is therefore
    // far below zero, and only a value above Rmax turns positive.
    EXPECT_DOUBLE_EQ(b.rows[0].value[tol], -96);
    EXPECT_EQ(b.rows.back().name, "Shield");
    EXPECT_TRUE(block_passed(b));
  }
  // A line over its Rmax, with its warning.
  std::string file = fx::header("Rx-Test", 42, 1) + fx::rx_heading();
  // Built row by row, because one line has to differ from the good block that rx_block writes.
  for (int line = 1; line <= 18; ++line) {
    if (line == 12) continue;
    file += line == 14 ? fx::rx_row(14, 16.0, 9999) + fx::rx_warning(14, true) : fx::rx_row(line, 0.02, -96);
  }
  const ParsedFile p = parse_result_file(file, 'B', 42);
  ASSERT_EQ(p.blocks.size(), 1u);
  const Row& r14 = p.blocks[0].rows[12];
  EXPECT_EQ(r14.line, 14);
  EXPECT_DOUBLE_EQ(r14.value[tol], 9999);
  ASSERT_EQ(r14.warnings.size(), 1u);
  EXPECT_EQ(r14.warnings[0].text, "Warning :  Line  14 disconnected ???");
  // Status tells whether the run reached its end, block_passed what it found: a failing row leaves
  // the block complete.
  EXPECT_EQ(p.blocks[0].status, BlockStatus::complete);
  EXPECT_FALSE(block_passed(p.blocks[0]));
}

TEST(ResultFile, HighVoltageBlocksAreJudgedOnTheirValuesAsTheStationJudgesThem) {
  struct Case {
    const char* what;
    // Both sets hold the bias voltage, then ihvret, then ignd. last goes into the watch phase's
    // row and average into the row of the means.
    fx::HvValues last, average;
    bool low_cross_charge;
    bool passed;
  };
  // The limits themselves still pass: 450 V, and 100 nA of either sign. 440 V, 100.1 nA and -150
  // nA fail, and a value out of range in either row is enough to fail the block.
  const Case cases[] = {
      {"good board", {480, 25, 25}, {480.2, 25.1, 24.9}, false, true},
      {"limits exactly", {450.0, 100.0, -100.0}, {450.0, 100.0, 100.0}, false, true},
      {"low cross-charge, written", {480, 15, 25}, {480, 15, 25}, true, false},
      {"low output voltage, written", {440, 25, 25}, {440, 25, 25}, false, false},
      // The end-of-watch and average checks are shown on screen only.
      {"high leakage at the end of the watch", {480, 25, 100.1}, {480, 25, 25}, false, false},
      {"high return current in the average", {480, 25, 25}, {480, -150, 25}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedFile p = parse_result_file(fx::hv_block(42, 3, c.last, c.average, c.low_cross_charge), 'D', 42);
    ASSERT_TRUE(p.problems.empty()) << p.problems[0].message;
    ASSERT_EQ(p.blocks.size(), 1u);
    const Block& b = p.blocks[0];
    EXPECT_EQ(b.test, report::Test::hv);
    EXPECT_EQ(b.status, BlockStatus::complete);
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[0].name, "last sample");
    EXPECT_EQ(b.rows[0].line, 0);
    EXPECT_DOUBLE_EQ(b.rows[0].value[hv_bias_v], c.last.bias);
    EXPECT_DOUBLE_EQ(b.rows[0].value[ignd_na], c.last.ignd);
    EXPECT_EQ(b.rows[1].name, "5s average");
    EXPECT_DOUBLE_EQ(b.rows[1].value[ihvret_na], c.average.ihvret);
    // The check moment's warnings stand with the watch phase's row.
    EXPECT_EQ(b.rows[0].warnings.size(), static_cast<size_t>(c.low_cross_charge + (c.last.bias < 450)));
    // The row of the means carries no warning even when its -150 nA fails the block.
    EXPECT_TRUE(b.rows[1].warnings.empty());
    // Two of the failing cases have no warning in the file at all, so a judgement that only looked
    // for warnings would pass them.
    EXPECT_EQ(block_passed(b), c.passed);
  }
  // The loop only counts warnings; this block is read once more to check the wording.
  const ParsedFile p = parse_result_file(fx::hv_block(42, 3, {480, 15, 25}, {480, 15, 25}, true), 'D', 42);
  EXPECT_EQ(p.blocks[0].rows[0].warnings[0].text, "WARNING : Low cross-charge, <  20 nA : Disconnected ???");
}

TEST(ResultFile, ABlockCutShortIsNotedAndTheNextBlockReadsWhole) {
  // Power cut after line 5: the next run appends its block behind it.
  std::string cut = fx::header("Cx-Test", 42, 1) + fx::cx_heading();
  for (int line : {1, 2, 4, 5}) cut += fx::cx_row(line, 100, 100, 0, 0);
  const std::string next = fx::cx_block('D', 42, 1, 0, "05/10/96", "08:00:00");
  struct Case {
    const char* what;
    std::string file;
    // How many lines should be reported as fitting no layout; the note about the cut comes on top
    // of it.
    size_t malformed;
  };
  const Case cases[] = {
      {"cut between lines", cut + next, 0},
      // A line cut in half: the next block's empty line ends it.
      {"cut inside a line", cut + "  6    VddS" + next, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedFile p = parse_result_file(c.file, 'D', 42);
    ASSERT_EQ(p.blocks.size(), 2u);
    EXPECT_EQ(p.blocks[0].status, BlockStatus::incomplete);
    EXPECT_EQ(p.blocks[0].rows.size(), 4u);
    EXPECT_FALSE(block_passed(p.blocks[0]));
    // In the second case the half line uses up the line end of the next block's opening empty
    // line. That block must still be recognised and lose none of its rows.
    EXPECT_EQ(p.blocks[1].status, BlockStatus::complete);
    EXPECT_EQ(p.blocks[1].rows.size(), 15u);
    EXPECT_EQ(p.blocks[1].date, "1996-05-10");
    // Ordinals count the blocks of a file from 1.
    EXPECT_EQ(p.blocks[1].ordinal, 2);
    size_t malformed = 0, notes = 0;
    // The conditional picks which of the two counters is raised. The second case gives one of
    // each: the half line is malformed, the cut is a note.
    for (const Problem& pr : p.problems) (pr.malformed ? malformed : notes) += 1;
    EXPECT_EQ(malformed, c.malformed);
    EXPECT_EQ(notes, 1u);  // "cut short"
    // The note comes last and points at the line where the cut block starts, not at the place
    // where it breaks off.
    EXPECT_EQ(p.problems.back().file_line, p.blocks[0].file_line);
  }
}

TEST(ResultFile, AFileStillBeingWrittenEndsWithAnUnfinishedBlock) {
  const std::string done = fx::cx_block('D', 42, 1);
  std::string growing = done + fx::header("Cx-Test", 42, 2) + fx::cx_heading() + fx::cx_row(1, 15, 15, 0, 0);
  // Without its line end this text may still grow, so it must be neither read as a row nor
  // reported as garbled.
  const std::string unfinished = "  2    HV-Retrn    1000  ";  // no line end yet
  const ParsedFile p = parse_result_file(growing + unfinished, 'D', 42);
  EXPECT_TRUE(p.problems.empty());
  ASSERT_EQ(p.blocks.size(), 2u);
  EXPECT_EQ(p.blocks[0].position, 0u);
  EXPECT_EQ(p.blocks[0].length, done.size());
  // The second block starts at the very byte where the first one ends, with nothing between them.
  EXPECT_EQ(p.blocks[1].position, done.size());
  // The length stops after the last whole line and leaves the unfinished bytes out, so the block's
  // hash and extent rest on finished lines only.
  EXPECT_EQ(p.blocks[1].length, growing.size() - done.size());
  EXPECT_EQ(p.blocks[1].status, BlockStatus::incomplete);
  EXPECT_EQ(p.blocks[1].rows.size(), 1u);
  // The same block a moment later has grown: its content, not its place, differs.
  const ParsedFile later = parse_result_file(growing + fx::cx_row(2, 1000, 1000, 0, 0), 'D', 42);
  EXPECT_EQ(later.blocks[1].position, p.blocks[1].position);
  EXPECT_NE(later.blocks[1].hash, p.blocks[1].hash);
  // Growth at the end of the file must not touch the hash of an earlier block, or a finished block
  // would look changed on every later read.
  EXPECT_EQ(later.blocks[0].hash, p.blocks[0].hash);
}

TEST(ResultFile, LinesThatFitNoLayoutAreReportedWithTheirLineAndSkipped) {
  const std::string good = fx::cx_block('D', 42, 1);
  // The search finds the line end before row 2; adding 2 steps over CR LF to the row's first byte,
  // so text inserted there becomes a line of its own.
  const size_t after_row_1 = good.find("\r\n  2 ") + 2;  // line 6
  struct Case {
    const char* what;
    std::string file;
    int line;  // of the first problem
  };
  const Case cases[] = {
      {"a line before the first block", "notes of the night shift\r\n" + good, 1},
      {"a garbled row", good.substr(0, after_row_1) + "  3 garbage\r\n" + good.substr(after_row_1), 6},
      {"a row of another test", fx::header("Cx-Test", 42, 1) + fx::cx_heading() + fx::rx_row(1, 0.02, -96), 5},
      {"bytes the station never writes", fx::header("Cx-Test", 42, 1) + "\x1b[2J\r\n", 4},
      {"no date line", fx::line("") + fx::line("Cx-Test : board = 0042 : socket = 1") + fx::cx_heading(), 3},
      {"rows out of order", fx::header("Cx-Test", 42, 1) + fx::cx_heading() + fx::cx_row(4, 100, 100, 0, 0) +
                                fx::cx_row(2, 1000, 1000, 0, 0), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedFile p = parse_result_file(c.file, 'D', 42);
    ASSERT_FALSE(p.problems.empty());
    EXPECT_TRUE(p.problems[0].malformed);
    EXPECT_EQ(p.problems[0].file_line, c.line) << p.problems[0].message;
    // The message must not repeat the escape byte: printed as it is, the sequence would clear the
    // reader's terminal.
    EXPECT_EQ(p.problems[0].message.find('\x1b'), std::string::npos);
  }
  // The good rows around a bad line are all there.
  const ParsedFile p = parse_result_file(cases[1].file, 'D', 42);
  // The garbled line stood between rows 1 and 2, and all 15 rows of the D board are still read.
  EXPECT_EQ(p.blocks[0].rows.size(), 15u);
  // A file of another program says so a limited number of times.
  std::string other;
  for (int i = 0; i < 1000; ++i) other += "some other program's line " + std::to_string(i) + "\n";
  const ParsedFile o = parse_result_file(other, 'B', 1);
  EXPECT_TRUE(o.blocks.empty());
  // The first 20 lines are reported one by one and a last entry counts the rest: 1000 - 20 = 980.
  EXPECT_EQ(o.problems.size(), 21u);
  EXPECT_NE(o.problems.back().message.find("980 more"), std::string::npos) << o.problems.back().message;
}

TEST(ResultFile, LineFeedsAloneAndTrailingBlanksAreRead) {
  std::string file = fx::cx_block('B', 5, 6);
  std::string lf;
  // Dropping each CR leaves the same rows with LF alone, which must read without a problem.
  for (const char c : file)
    if (c != '\r') lf += c;
  const ParsedFile p = parse_result_file(lf, 'B', 5);
  EXPECT_TRUE(p.problems.empty());
  ASSERT_EQ(p.blocks.size(), 1u);
  EXPECT_EQ(p.blocks[0].rows.size(), 15u);
  EXPECT_EQ(p.blocks[0].status, BlockStatus::complete);
}

TEST(ResultFile, DatesOfTwoDigitYearsAndABoardThatDiffersFromTheName) {
  const ParsedFile p = parse_result_file(fx::cx_block('B', 43, 1, 0, "12/31/79", "23:59:59") +
                                             fx::cx_block('B', 43, 2, 0, "01/01/80", "00:00:00"),
                                         'B', 42);
  ASSERT_EQ(p.blocks.size(), 2u);
  // The century turns between 79 and 80: 79 is read as 2079, 80 as 1980. The blocks keep the order
  // of the file although the first is now the later one.
  EXPECT_EQ(p.blocks[0].started(), "2079-12-31 23:59:59");
  EXPECT_EQ(p.blocks[1].started(), "1980-01-01 00:00:00");
  // The board written in the block wins over the 42 passed in from the file's name.
  EXPECT_EQ(p.blocks[0].board, 43);
  // Each of the two blocks gets its own note about the difference. It is no malformed line, and
  // both blocks are read all the same.
  ASSERT_EQ(p.problems.size(), 2u);
  EXPECT_FALSE(p.problems[0].malformed);
  EXPECT_NE(p.problems[0].message.find("board 0043"), std::string::npos);
}

// What leaves a block without a verdict that can be trusted, and what
// decides a block for the station: each case is one result file.
TEST(ResultFile, AMissingRowOrAFiledWriteFailureIsIncompleteAndARigFaultOrAVoidRunJudgesNothing) {
  const std::string whole = fx::cx_block('D', 42, 1);
  std::string without_row_4 = whole;
  const size_t row4 = without_row_4.find("\r\n  4 ") + 2;
  // The row goes together with its CR LF. Leaving the line end would put an empty line between
  // rows 2 and 5, and an empty line is how a block begins.
  without_row_4.erase(row4, without_row_4.find("\r\n", row4) + 2 - row4);
  std::string rx_without_18 = fx::rx_block('B', 42, 1);
  // Cuts from the start of row 18 to the end of the text, so the file ends with row 17 whole
  // rather than with half a line.
  rx_without_18.erase(rx_without_18.find(" 18  Shield"));
  std::string rx_key = fx::header("Rx-Test", 42, 1) + fx::rx_heading();
  for (int line : {1, 2, 3}) rx_key += fx::rx_row(line, 0.02, -96);
  struct Case {
    const char* what;
    std::string file;
    char type;
    BlockStatus status;
    const char* verdict;
    std::vector<int> missing;
  } const cases[] = {
      {"every row", whole, 'D', BlockStatus::complete, "pass", {}},
      {"row 4 never reached the disk", without_row_4, 'D', BlockStatus::incomplete, "incomplete", {4}},
      {"the station filed a failed write", whole + fx::line(" >> Result file error : block incomplete !"), 'D',
       BlockStatus::incomplete, "incomplete", {}},
      {"a failed write and a gap", without_row_4 + fx::line(" >> Result file error : block incomplete !"), 'D',
       BlockStatus::incomplete, "incomplete", {4}},
      {"the Rx-Test's last line not yet written", rx_without_18, 'B', BlockStatus::incomplete, "incomplete", {}},
      {"Rx-Test stopped by a key", rx_key + fx::line(" >> Rx-Test stopped by a key : connector failed !"), 'B',
       BlockStatus::key_stop, "fail", {}},
      {"HV-Test stopped by a key",
       fx::header("HV-Test", 42, 1) + fx::line(">> 500V 30s Sustain and Leakage Test : ") +
           fx::line(" >> HV-Test stopped by a key : connector failed !"),
       'D', BlockStatus::key_stop, "fail", {}},
      {"the Rx-Test card did not calibrate",
       fx::header("Rx-Test", 42, 1) + fx::line(">> ERROR : Rx-Test card not initiallized !"), 'B',
       BlockStatus::equipment, "equipment fault", {}},
      {"the Rx-Test card's converter did not answer",
       rx_key + fx::line(">> ERROR : ADC reading problems !   hwerr = 0x01"), 'B', BlockStatus::equipment,
       "equipment fault", {}},
      {"the HV-Test card's converter did not answer",
       fx::hv_block(42, 1, {480, 25, 25}, {480, 25, 25}) + fx::line(">> Error ADC1601 : loop = 0x0A - no_BUSY !"), 'D',
       BlockStatus::equipment, "equipment fault", {}},
      {"a bad Delta-T status", fx::header("Cx-Test", 42, 1) + fx::cx_heading() + fx::line(">> Bad Delta-T Status : 0x00 "),
       'D', BlockStatus::equipment, "equipment fault", {}},
      // The high voltage off under the run: void, in the watch or after the
      // means (the last look before the switch-off), over a key stop; a
      // failed write still says the block is incomplete.
      {"a void run in the watch",
       fx::header("HV-Test", 42, 1) + fx::line(">> 500V 30s Sustain and Leakage Test : ") +
           fx::line(">> HV OFF : No conversion for 612 ms : no verdict !"),
       'D', BlockStatus::void_run, "void", {}},
      {"a void run after the means",
       fx::hv_block(42, 1, {480, 25, 25}, {480, 25, 25}) + fx::line(">> HV OFF : The HV guardian is stopped : no verdict !"),
       'D', BlockStatus::void_run, "void", {}},
      {"a void run after a key stop",
       fx::header("HV-Test", 42, 1) + fx::line(">> 500V 30s Sustain and Leakage Test : ") +
           fx::line(" >> HV-Test stopped by a key : connector failed !") +
           fx::line(">> HV OFF : The station stalled, its guardian switched off !"),
       'D', BlockStatus::void_run, "void", {}},
      {"a void run whose write failed",
       fx::header("HV-Test", 42, 1) + fx::line(">> HV OFF : No conversion for 612 ms : no verdict !") +
           fx::line(" >> Result file error : block incomplete !"),
       'D', BlockStatus::incomplete, "incomplete", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedFile p = parse_result_file(c.file, c.type, 42);
    ASSERT_EQ(p.blocks.size(), 1u);
    const Block& b = p.blocks[0];
    // Lines behind the rows can overrule a block that has them all: a whole HV block followed by a
    // converter error is an equipment fault, and a filed write failure makes a whole Cx block
    // incomplete.
    EXPECT_EQ(b.status, c.status);
    // Compares the characters; a plain comparison of two const char pointers would compare
    // addresses.
    EXPECT_STREQ(block_verdict(b), c.verdict);
    EXPECT_EQ(b.missing, c.missing);
    EXPECT_EQ(block_passed(b), std::string(c.verdict) == "pass");
    // Judged means pass or fail, and a key stop counts as a fail. Incomplete, equipment fault and
    // void say nothing about the board, so they are neither passed nor judged.
    EXPECT_EQ(block_judged(b), std::string(c.verdict) == "pass" || std::string(c.verdict) == "fail");
  }
  // A gap is told, with the line, even when the block is the file's last.
  const ParsedFile gap = parse_result_file(without_row_4, 'D', 42);
  ASSERT_FALSE(gap.problems.empty());
  EXPECT_NE(gap.problems[0].message.find("lacks the row of line 4: incomplete"), std::string::npos);
  EXPECT_FALSE(gap.ends_unfinished);
  EXPECT_TRUE(parse_result_file(rx_without_18, 'B', 42).ends_unfinished);
}

}  // namespace
