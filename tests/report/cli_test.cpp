// The pptest-report binary as an engineer runs it: its commands and
// options (the same in --help and in the manual page), its exit status and
// messages, a results directory that it never changes, and a directory of
// 10 000 files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "report/stations.h"
#include "run_report.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

namespace fx = report_fixtures;
namespace fs = std::filesystem;

// Runs the report program through run_report and checks its exit status, standard output and
// standard error. The directory tests write fixture blocks under "results", run several commands
// on them and compare row counts and parts of messages; the program and the tests use the same
// relative paths, so both must work in the same directory. Status 2 stands for a refused command
// line, 1 for input that could not be read or a board not found, and 0 also for an incomplete
// block, which gets only a note. The regex helper gathers the first capture group in a set, so
// order and repeats do not count. The last test calls the name check directly, without the
// program.
std::set<std::string> matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(Cli, HelpAndTheManualPageListTheSameCommandsAndOptions) {
  const ReportRun help = run_report("--help");
  ASSERT_EQ(help.status, 0);
  const std::string man = slurp(std::string(PPTEST_SOURCE_DIR) + "/man/pptest-report.1.scd");
  // Stops here on an empty manual, since the patterns below would find nothing in it and report a
  // confusing difference of sets instead.
  ASSERT_FALSE(man.empty());
  // --help: "  csv    DIR ..." lines; the manual: "*csv* _DIR_" items.
  const auto help_commands = matches(help.out, "\n  ([a-z]+) +[A-Z]");
  // The underscore that opens an argument separates command items from other bold words at the
  // start of a line; an option cannot match, as its dashes are not in [a-z].
  const auto man_commands = matches(man, "\n\\*([a-z]+)\\* _");
  // The list is written out so that two patterns that both stopped matching could not pass as two
  // equal empty sets. A new command has to be added here as well as in the help and the manual.
  EXPECT_EQ(help_commands, (std::set<std::string>{"csv", "json", "status", "yield", "sqlite", "postgres", "html"}));
  EXPECT_EQ(help_commands, man_commands);
  EXPECT_EQ(matches(help.out, "\n  (--[a-z]+)"), matches(man, "\n\\*(--[a-z]+)\\*"));
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(run_report("--version").out.rfind("pptest-report ", 0), 0u);
}

TEST(Cli, ABadCommandLineSaysWhatIsWrongWithStatus2) {
  testing_support::ScratchDir dir;
  // The arguments go through a shell: the quoted '' arrives as an empty argument, and printf makes
  // bytes that could not be typed plainly, such as \377 after the four bytes of "line", hence
  // "byte 5". The dates include days that only a calendar check refuses, such as February 29th of
  // 2026, which is no leap year. In the last case the results directory is the parent, so a
  // database in a directory below it is refused too.
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"", "a command is needed"},
      {"frobnicate .", "unknown command \"frobnicate\""},
      {"csv", "usage: pptest-report csv DIR"},
      {"csv . extra", "usage: pptest-report csv DIR"},
      {"csv --since 2026-13-01 .", "--since takes a date of the calendar as YYYY-MM-DD"},
      {"csv --since 2026-02-30 .", "--since takes a date of the calendar as YYYY-MM-DD, not \"2026-02-30\""},
      {"yield --until=2026-02-29 .", "--until takes a date of the calendar"},
      {"html --since 2026-05-02 --until 2026-05-01 .", "--since 2026-05-02 lies after --until 2026-05-01"},
      {"csv --type X .", "--type takes B, F or D"},
      {"csv --board 12345 .", "--board takes a number from 0 to 9999"},
      {"yield --test F9 .", "--test takes F2, F3 or F4"},
      {"yield --long .", "--long does not apply to yield"},
      {"csv --station '' .", "--station takes a name"},
      {"csv --station \"$(printf 'line\\377')\" .", "--station takes a name of 1 to 64 characters of UTF-8, none a "
                                                   "control character: it is not UTF-8 (byte 5)"},
      {"csv --station \"$(printf 'line\\t3')\" .", "it holds a control character"},
      {"csv --station " + std::string(65, 'x') + " .", "it has 65 characters, more than 64"},
      {"csv --zone Mars/Olympus .", "--zone: the system's time zone data"},
      {"csv --zone ../../etc/passwd .", "is no name of a time zone"},
      {"status --since 2026-01-01 .", "--since does not apply to status"},
      {"sqlite --long . x.db", "--long does not apply to sqlite"},
      {"postgres host=/tmp", "usage: pptest-report postgres CONNINFO DIR..."},
      {"csv --fast .", "unknown option \"--fast\""},
      {"status . 12345", "a board is a number from 0 to 9999"},
      {"csv ./no-such-directory", "./no-such-directory: No such file or directory"},
      {"sqlite . ./report.db", "the database may not be here: it lies in the results directory"},
      {"sqlite .. ./report.db", "the database may not be here: it lies in the results directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ReportRun r = run_report(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    // A refused command must print nothing on standard output, where a caller redirecting it would
    // take the text for data.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // The sqlite cases above name this file, so its absence shows that the path was refused before a
  // database was created.
  EXPECT_FALSE(fs::exists("report.db"));
}

TEST(Cli, EveryCommandLeavesTheDirectoryAsItWasAndReportsWhatItCouldNotRead) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  // The stray line stands between two whole blocks: both must still be read in full, 15 rows
  // before it and 16 after it, while the line itself is reported.
  fx::write_file("results/ZK4D0042.TST",
                 fx::cx_block('D', 42, 1) + "this line is no station's\r\n" + fx::rx_block('D', 42, 1));
  fx::write_file("results/ZK4D0042.FLG", fx::flag_line(42, "1.......1" "........." "1........"));
  fx::write_file("results/ZK4B0001.TST", fx::cx_block('B', 1, 1, 0, "05/11/96"));
  fx::write_file("results/notes.txt", "the night shift's notes");
  // Taken after the last fixture is written and before the first command; the comparison further
  // down covers the five reading commands and the database load.
  const auto before = snapshot("results");

  for (const char* command : {"csv", "json", "status", "yield", "html"}) {
    SCOPED_TRACE(command);
    const ReportRun r = run_report(std::string(command) + " results");
    // The stray line makes the commands that report on the blocks end with 1, though they still
    // give their output; status is expected to end with 0 and is not asked for the message.
    EXPECT_EQ(r.status, std::string(command) == "status" ? 0 : 1) << r.err;
    if (std::string(command) != "status") {
      EXPECT_NE(r.err.find("pptest-report: ZK4D0042.TST:20: not a line of a Cx-Test block: \"this line is no station's\""),
                std::string::npos)
          << r.err;
    }
  }
  const ReportRun db = run_report("sqlite results report.db");
  EXPECT_EQ(db.status, 1);
  // The three files are the two .TST and the .FLG; notes.txt is not counted. The three blocks are
  // the two of board 42 and the one of board 1.
  EXPECT_NE(db.out.find("3 files read, 0 unchanged; 3 blocks added"), std::string::npos) << db.out;
  EXPECT_EQ(before, snapshot("results"));

  const ReportRun csv = run_report("csv results");
  // One header line, then 15 rows of each Cx-Test block and 16 of the D board's Rx-Test: 47 lines.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 15 + 15 + 16);
  const ReportRun since = run_report("csv --since 1996-05-10 results");
  // Only the block of board 1, dated 05/11/96, lies on or after May 10th, which leaves the header
  // and its 15 rows.
  EXPECT_EQ(std::count(since.out.begin(), since.out.end(), '\n'), 1 + 15);
  const ReportRun status = run_report("status results 42");
  // The flag line holds two marks in its first group of nine, none in the second and one in the
  // third, hence 3 of 27.
  EXPECT_NE(status.out.find("ZK4D0042.FLG: in progress, 3 of 27 passed"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("Board 0001"), std::string::npos);
  EXPECT_EQ(run_report("status results 7").status, 1);
}

TEST(Cli, TheDatabasePathIsResolvedLinksIncludedBeforeItIsChecked) {
  testing_support::ScratchDir scratch;
  fs::create_directories("results");
  fs::create_directories("elsewhere");
  fx::write_file("results/ZK4D0042.TST", fx::cx_block('D', 42, 1));
  fs::create_directory_symlink("results", "results-link");
  // A link's relative target is taken from the link's own directory, so this one points into
  // results at a file that does not exist yet. A check that resolved only existing files would
  // miss it, and opening the database would then create it there.
  fs::create_symlink("../results/report.db", "elsewhere/dangling.db");
  // Two links in a row, elsewhere/dir to results-link to results, so following a single step is
  // not enough to see where the database would lie.
  fs::create_symlink("../results-link", "elsewhere/dir");
  const auto before = snapshot("results");
  for (const char* db : {"results-link/report.db", "elsewhere/dangling.db", "elsewhere/dir/report.db"}) {
    SCOPED_TRACE(db);
    const ReportRun r = run_report(std::string("sqlite results ") + db);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the database may not be here"), std::string::npos) << r.err;
  }
  EXPECT_EQ(before, snapshot("results"));
  // A link to a database outside the directory is followed.
  ASSERT_EQ(run_report("sqlite results elsewhere/real.db").status, 0);
  fs::create_symlink("real.db", "elsewhere/ok.db");
  const ReportRun again = run_report("sqlite results elsewhere/ok.db");
  EXPECT_EQ(again.status, 0) << again.err;
  // One file unchanged and none read shows that the link led to the database just filled; a new
  // one would have had to read the file.
  EXPECT_NE(again.out.find("0 files read, 1 unchanged"), std::string::npos) << again.out;
}

// A D board's capacitance block that lacks the row of line 4, as a station
// leaves it when a write failed and a later one got past it.
std::string cx_without_row_4(int board, int socket, const char* date = "05/09/96") {
  std::string b = fx::cx_block('D', board, socket, 0, date);
  // The search includes the preceding line end, so that a 4 elsewhere in a row cannot match, and
  // the +2 steps over it to the row's first character. The erased length takes in the row's own
  // line end, which leaves rows 3 and 5 on adjacent lines with no blank one between them.
  const size_t row4 = b.find("\r\n  4 ") + 2;
  b.erase(row4, b.find("\r\n", row4) + 2 - row4);
  return b;
}

TEST(Cli, ABlockWithAMissingRowIsNeverAPassInAnyCommand) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  // Socket 1 lacks a row; socket 2 is whole. The flag line holds the pass an
  // older station recorded for socket 1 all the same.
  fx::write_file("results/ZK4D0042.TST", cx_without_row_4(42, 1) + fx::cx_block('D', 42, 2));
  fx::write_file("results/ZK4D0042.FLG", fx::flag_line(42, "11......." "........." "........."));

  const ReportRun csv = run_report("csv results");
  // A missing row is told on standard error but the file was readable, so the status stays 0,
  // unlike the stray line of the test on unreadable input.
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_NE(csv.err.find("ZK4D0042.TST:2: Cx-Test block of socket 1 lacks the row of line 4: incomplete"),
            std::string::npos) << csv.err;
  std::istringstream lines(csv.out);
  std::string line;
  int incomplete = 0, passed = 0;
  while (std::getline(lines, line)) {
    // Each comparison adds 0 or 1, so a row counts only if both its socket and its verdict fit.
    // Socket 1 gives 14 rows, one less than a whole block, and each must carry the incomplete
    // state of its block; socket 2 gives the full 15.
    incomplete += line.find(",D,1,Cx-Test,") != std::string::npos && line.find(",incomplete,incomplete,") != std::string::npos;
    passed += line.find(",D,2,Cx-Test,") != std::string::npos && line.find(",complete,pass,") != std::string::npos;
  }
  EXPECT_EQ(incomplete, 14);
  EXPECT_EQ(passed, 15);

  const ReportRun yield = run_report("yield results");
  // The incomplete run of socket 1 is counted in a column of its own and left out of the ratio, so
  // 1/1 and 100.0 % come from socket 2 alone.
  EXPECT_NE(yield.out.find("D     F2 Cx-Test       1           1      1          1          0       1/1      100.0 %"),
            std::string::npos) << yield.out;

  const ReportRun status = run_report("status results 42");
  EXPECT_EQ(status.status, 0);
  // The flag line marks two connectors as passed, but the one whose block lacks a row is not
  // counted: 1 of 27, with the contradiction spelled out in the output.
  EXPECT_NE(status.out.find("in progress, 1 of 27 passed"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  F2 Cx-Test   inc? pass  .  "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("inc?: F2 on 1 recorded as passed"), std::string::npos) << status.out;

  ASSERT_EQ(run_report("sqlite results report.db").status, 0);
  const ReportRun json = run_report("json --board 42 --test F2 results");
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 14 + 15);
  EXPECT_EQ(json.out.find("\"block_verdict\":\"pass\",\"line\":null"), std::string::npos);
}

// A high-voltage run the station made void (the 500 V off under it in the
// average) has no verdict in any command: csv and json say "void" of its
// one measured row, yield counts it cut short and judges nothing, status
// has no verdict for the connector (the station recorded none), and the
// database's block is void.
TEST(Cli, AVoidRunHasNoVerdictInAnyCommand) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  // Built by hand because the run ends early: one measured row, then the station's HV OFF line
  // where the average would follow. That line is what makes the run void rather than merely
  // incomplete.
  std::string hv = fx::header("HV-Test", 42, 1, "05/09/96", "14:08:10") +
                   fx::line(">> 500V 30s Sustain and Leakage Test : ") +
                   fx::line("  HVBias [V]    IHVret [nA]    Ignd [nA]") +
                   fx::line("    +480.0         +25.0        +25.0") +
                   fx::line(">> HV OFF : No conversion for 1530 ms : no verdict !");
  fx::write_file("results/ZK4D0042.TST", fx::cx_block('D', 42, 1) + hv);
  fx::write_file("results/ZK4D0042.FLG", fx::flag_line(42, "1........" "........." "........."));

  const ReportRun csv = run_report("csv --test F3 results");
  EXPECT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 2) << csv.out;  // the header and the row
  EXPECT_NE(csv.out.find(",D,1,HV-Test,"), std::string::npos) << csv.out;
  EXPECT_NE(csv.out.find(",void,void,"), std::string::npos) << csv.out;
  const ReportRun json = run_report("json --test F3 results");
  EXPECT_NE(json.out.find("\"block_status\":\"void\",\"block_verdict\":\"void\""), std::string::npos) << json.out;

  const ReportRun yield = run_report("yield --test F3 results");
  // The 1 is the run cut short; the zeros around it show that it counts neither as a run that was
  // judged nor as a pass or a failure.
  EXPECT_NE(yield.out.find("D     F3 HV-Test       0           0      0          1          0"), std::string::npos)
      << yield.out;

  const ReportRun status = run_report("status --test F3 results 42");
  EXPECT_NE(status.out.find("  F3 HV-Test    .  "), std::string::npos) << status.out;

  ASSERT_EQ(run_report("sqlite results report.db").status, 0);
  sqlite3* db = nullptr;
  // Opened read-only, so the check cannot create or alter the database: if the load had left none,
  // the open would fail here.
  ASSERT_EQ(sqlite3_open_v2("report.db", &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* q = nullptr;
  // Status and verdict are joined into one text, so a single comparison covers both columns.
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT status || ' ' || verdict FROM blocks WHERE test = 'HV-Test'", -1, &q, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  // The text belongs to the statement and is gone once that is finalized, so the comparison has to
  // come first.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "void void");
  sqlite3_finalize(q);
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM daily_yield WHERE test = 'HV-Test'", -1, &q, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(q, 0), 0) << "a void run is no run of the yield";
  sqlite3_finalize(q);
  // Both statements are finalized before this; SQLite refuses to close a connection that still has
  // one open.
  sqlite3_close(db);
}

TEST(Cli, AResultFileOfAnySizeIsRefusedPastItsLimitAndNothingElseIsLost) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  fx::write_file("results/ZK4D0042.TST", fx::cx_block('D', 42, 1));
  // A terabyte and a gigabyte that take no disk (sparse), a flag file as large.
  for (const auto& [name, size] : {std::pair<const char*, off_t>{"results/ZK4D0043.TST", off_t(1) << 40},
                                   {"results/ZK4D0044.TST", off_t(1) << 30},
                                   {"results/ZK4D0043.FLG", off_t(1) << 40}}) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate extends the new file without writing data, which is what keeps it sparse. Where
    // the file system does not allow such a size the whole test is skipped, as the limit cannot be
    // tried there.
    if (ftruncate(fd, size) != 0) GTEST_SKIP() << "this file system takes no sparse file of " << size << " bytes";
    close(fd);
  }
  for (const char* command : {"csv results", "json results", "yield results", "html results", "status results",
                              "sqlite results report.db"}) {
    SCOPED_TRACE(command);
    const ReportRun r = run_report(command);
    // The status is 1 for each command, but for different files: the oversized .TST files for
    // those that read results, the .FLG for status, and both kinds for sqlite.
    EXPECT_EQ(r.status, 1) << r.err;
    if (std::string(command) != "status results") {
      // The size in the message is the full 2^40 bytes, so the file was measured and not counted
      // up to the limit.
      EXPECT_NE(r.err.find("ZK4D0043.TST: cannot be read: larger than 64 MiB (1099511627776 bytes)"),
                std::string::npos) << r.err;
      EXPECT_NE(r.err.find("ZK4D0044.TST: cannot be read: larger than 64 MiB"), std::string::npos) << r.err;
    }
    // Flag files are read by status and sqlite.
    const bool reads_flags = std::string(command).rfind("status", 0) == 0 || std::string(command).rfind("sqlite", 0) == 0;
    // The large flag file is told by its first line, not by the size message of the result files.
    if (reads_flags) {
      EXPECT_NE(r.err.find("ZK4D0043.FLG:1: flag line"), std::string::npos) << r.err;
    }
  }
  // The small file beside the refused ones is still read and its rows printed.
  EXPECT_NE(run_report("csv results").out.find("ZK4D0042.TST,1,5,42"), std::string::npos);
}

TEST(Cli, DatesFiltersAndTheFirstRunOfAConnector) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  // Board 1: a failure on May 1st, its retest on May 3rd. Board 2: a pass on
  // May 3rd, and a block whose date line is not readable. Board 3, type F.
  std::string undated = fx::cx_block('D', 2, 2);
  // The replacement is 20 characters long like the text it covers, so the block keeps its length
  // and its lines; only the date can no longer be read.
  undated.replace(undated.find("---------------"), 20, "--- date lost ------");
  fx::write_file("results/ZK4D0001.TST", fx::cx_block('D', 1, 1, 40, "05/01/26") + fx::cx_block('D', 1, 1, 0, "05/03/26"));
  fx::write_file("results/ZK4D0002.TST", fx::cx_block('D', 2, 1, 0, "05/03/26") + undated);
  fx::write_file("results/ZK4F0003.TST", fx::cx_block('F', 3, 1, 0, "05/03/26") + fx::rx_block('F', 3, 1, 0.02, "05/03/26"));
  // Unfiltered, the rows are four D blocks of 15 and the F board's 16 and 17, 93 in all. From May
  // 2nd on, only board 1's failure drops out, which leaves 78. Up to May 1st, that failure and the
  // undated block remain, 30 rows. The filter on hv selects no row, yet board 2's file is still
  // read, so its lost date line still gives status 1; a filter on another type or board leaves
  // that file out and gives 0.
  struct Case {
    const char* args;
    long rows;
    bool reads_board_2;  // whose lost date line is reported (exit status 1)
  } const cases[] = {
      {"", 15 * 4 + 16 + 17, true},
      {"--since 2026-05-02", 15 * 3 + 16 + 17, true},  // the undated block is kept
      {"--until 2026-05-01", 15 + 15, true},
      {"--since 2026-05-03 --until 2026-05-03", 15 * 3 + 16 + 17, true},
      {"--type F", 16 + 17, false},
      {"--type f --test F4", 17, false},
      {"--board 2", 30, true},
      {"--board 0001 --since 2026-05-02", 15, false},
      {"--test hv", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ReportRun r = run_report(std::string("csv ") + c.args + " results");
    EXPECT_EQ(r.status, c.reads_board_2 ? 1 : 0) << r.err;
    // The added 1 is the header line, which is printed even when no row is selected.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + c.rows);
  }
  const ReportRun since = run_report("csv --since 2026-05-02 results");
  EXPECT_NE(since.err.find("1 block(s) without a date line cannot be placed in the dates asked for and are kept"),
            std::string::npos) << since.err;
  // In the window, board 1's retest follows a failure before it: no first pass.
  const ReportRun yield = run_report("yield --since 2026-05-02 --type D results");
  EXPECT_NE(yield.out.find("Yield by PCB type and test, runs since 2026-05-02, type D"), std::string::npos) << yield.out;
  EXPECT_NE(yield.out.find("D     F2 Cx-Test       2           3      3          0          0       2/3       66.7 %"
                           "       3/3      100.0 %"),
            std::string::npos) << yield.out;
  // A test whose runs were all cut short has no yield, not 0 %.
  fx::write_file("results/ZK4B0009.TST", fx::header("Rx-Test", 9, 1) + fx::rx_heading() + fx::rx_row(1, 0.02, -96));
  const ReportRun cut = run_report("yield --type B results");
  EXPECT_NE(cut.out.find("B     F4 Rx-Test       0           0      0          1          0                      -"),
            std::string::npos) << cut.out;
}

TEST(Cli, ABlockCutWeeksAgoIsToldAndStatusSaysWhetherTheBoardIsThere) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  // The block ends after its first row and nothing follows it, so the text alone cannot tell a run
  // in progress from one that was abandoned.
  const std::string cut = fx::header("Cx-Test", 42, 3) + fx::cx_heading() + fx::cx_row(1, 15, 15, 0, 0);
  fx::write_file("results/ZK4D0042.TST", cut);
  EXPECT_EQ(run_report("csv results").err, "");  // still being written, perhaps
  // The first entry is the access time, the second the modification time. Three weeks lie well
  // past the one-day limit, so only the file's age changes between this run and the silent one
  // before it.
  const timespec weeks_ago[2] = {{std::time(nullptr) - 21 * 86400, 0}, {std::time(nullptr) - 21 * 86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "results/ZK4D0042.TST", weeks_ago, 0), 0);
  const ReportRun old = run_report("csv results");
  EXPECT_EQ(old.status, 0);
  EXPECT_NE(old.err.find("ZK4D0042.TST:2: Cx-Test block of socket 3 ends early and the file was last written more "
                         "than a day ago: it was cut short and will not be finished (incomplete)"),
            std::string::npos) << old.err;
  // An unrelated link in the directory does not make a board that is there missing.
  fx::write_file("results/ZK4D0101.FLG", fx::flag_line(101, std::string(27, '.')));
  fs::create_symlink("/etc/passwd", "results/ZK4D0007.TST");
  const ReportRun found = run_report("status results 101");
  // The link is reported but does not count as a failure to read, so the board that was found
  // decides the status.
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.err.find("ZK4D0007.TST: a symbolic link, not followed"), std::string::npos) << found.err;
  EXPECT_EQ(run_report("status results 102").status, 1);
  // Board 101 exists only as type D, so with the filter for F it is not found, the same as a board
  // without files.
  EXPECT_EQ(run_report("status --type F results 101").status, 1);
}

TEST(Cli, TenThousandFiles) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  const char types[] = {'B', 'F', 'D'};
  // The three blocks are made once for board 0 and patched for each file, which keeps the making
  // of 10 000 files cheap.
  const std::string blocks[] = {fx::cx_block('B', 0, 1), fx::cx_block('F', 0, 1), fx::cx_block('D', 0, 1)};
  long rows = 0;
  for (int i = 0; i < 10000; ++i) {
    const char type = types[i % 3];
    char name[16];
    // The type follows i % 3 and the board i / 3, so no two files share both: 0, 1 and 2 give
    // B0000, F0000 and D0000, and the last, 9999, gives B3333. The board stays within four digits
    // and the name, 12 characters and its terminator, fits the buffer.
    std::snprintf(name, sizeof name, "ZK4%c%04d.TST", type, i / 3);
    // The board in the title as the name has it.
    std::string block = blocks[i % 3];
    char board[5];
    std::snprintf(board, sizeof board, "%04d", i / 3);
    // Skips the 8 characters of "board = " and overwrites exactly the four digits, so the title
    // agrees with the file name and the block's length does not change.
    block.replace(block.find("board = ") + 8, 4, board);
    fx::write_file(std::string("results/") + name, block);
    // An F board's Cx-Test has one row more than the others. With 3333 files of type F the sum is
    // 10 000 * 15 + 3333 = 153 333.
    rows += type == 'F' ? 16 : 15;
  }
  const ReportRun csv = run_report("csv results");
  ASSERT_EQ(csv.status, 0) << csv.err.substr(0, 500);
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + rows);
  EXPECT_TRUE(csv.err.empty());  // no terminal: no progress shown

  const ReportRun first = run_report("sqlite results report.db");
  ASSERT_EQ(first.status, 0) << first.err.substr(0, 500);
  EXPECT_NE(first.out.find("10000 files read, 0 unchanged; 10000 blocks added, 0 completed; " + std::to_string(rows) +
                           " rows added"),
            std::string::npos)
      << first.out;
  const ReportRun again = run_report("sqlite results report.db");
  // An unchanged file is not read again, so the second load of the same directory adds nothing.
  EXPECT_NE(again.out.find("0 files read, 10000 unchanged; 0 blocks added, 0 completed; 0 rows added"),
            std::string::npos)
      << again.out;
}

}  // namespace

namespace {

// A station's name is any text of UTF-8 that shows as it is: 1 to 64
// characters (not bytes), none a control character, no byte that is not
// part of a character.
TEST(StationNames, UtfEightOfOneToSixtyFourCharactersWithoutControls) {
  // Each ü takes two bytes, so the name has 64 characters in 128 bytes: it passes only if the
  // limit counts characters.
  std::string sixty_four;
  for (int i = 0; i < 64; ++i) sixty_four += "ü";
  const struct {
    std::string name;
    const char* problem;  // "" for a good name
  } cases[] = {
      {"Prüfplatz-3", ""},
      {"ライン 3", ""},
      {"line \xF0\x9F\x94\xA7", ""},  // a four-byte character
      {sixty_four, ""},
      {sixty_four + "x", "it has 65 characters, more than 64"},
      {"", "it is empty"},
      {"line\x7F", "it holds a control character"},
      {"line\xC2\x85", "it holds a control character"},  // U+0085, a C1 control
      {"line\xC0\xAF", "it is not UTF-8 (byte 5)"},      // an overlong '/'
      {"line\xED\xA0\x80", "it is not UTF-8 (byte 5)"},  // a surrogate
      {"line\xF4\x90\x80\x80", "it is not UTF-8 (byte 5)"},  // beyond U+10FFFF
      {"line\xC3", "it is not UTF-8 (it ends inside a character)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole message is compared, not a part of it. The four letters of "line" are valid, so a
    // bad sequence after them is reported at byte 5, where it starts, whichever of its bytes makes
    // it invalid; a sequence that the end of the name cuts off has a message of its own.
    EXPECT_EQ(report::station_name_problem(c.name), c.problem);
  }
}

}  // namespace
