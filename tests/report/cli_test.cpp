// The pptest-report binary as an engineer runs it: its commands and
// options (the same in --help and in the manual page), its exit status and
// messages, a results directory that it never changes, and a directory of
// 10 000 files.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "run_report.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

namespace fx = report_fixtures;
namespace fs = std::filesystem;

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
  ASSERT_FALSE(man.empty());
  // --help: "  csv    DIR ..." lines; the manual: "*csv* _DIR_" items.
  const auto help_commands = matches(help.out, "\n  ([a-z]+) +[A-Z]");
  const auto man_commands = matches(man, "\n\\*([a-z]+)\\* _");
  EXPECT_EQ(help_commands, (std::set<std::string>{"csv", "json", "status", "yield", "sqlite", "postgres", "html"}));
  EXPECT_EQ(help_commands, man_commands);
  EXPECT_EQ(matches(help.out, "\n  (--[a-z]+)"), matches(man, "\n\\*(--[a-z]+)\\*"));
  EXPECT_EQ(run_report("--version").out.rfind("pptest-report ", 0), 0u);
}

TEST(Cli, ABadCommandLineSaysWhatIsWrongWithStatus2) {
  testing_support::ScratchDir dir;
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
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
      {"status --since 2026-01-01 .", "--since does not apply to status"},
      {"postgres host=/tmp", "usage: pptest-report postgres CONNINFO DIR..."},
      {"csv --fast .", "unknown option \"--fast\""},
      {"status . 12345", "a board is a number from 0 to 9999"},
      {"csv ./no-such-directory", "./no-such-directory: No such file or directory"},
      {"sqlite . ./report.db", "the database may not be here: it lies in the results directory"},
      {"sqlite .. ./report.db", "the database may not be here: it lies in the results directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ReportRun r = run_report(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(fs::exists("report.db"));
}

TEST(Cli, EveryCommandLeavesTheDirectoryAsItWasAndReportsWhatItCouldNotRead) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  fx::write_file("results/ZK4D0042.TST",
                 fx::cx_block('D', 42, 1) + "this line is no station's\r\n" + fx::rx_block('D', 42, 1));
  fx::write_file("results/ZK4D0042.FLG", fx::flag_line(42, "1.......1" "........." "1........"));
  fx::write_file("results/ZK4B0001.TST", fx::cx_block('B', 1, 1, 0, "05/11/96"));
  fx::write_file("results/notes.txt", "the night shift's notes");
  const auto before = snapshot("results");

  for (const char* command : {"csv", "json", "status", "yield", "html"}) {
    SCOPED_TRACE(command);
    const ReportRun r = run_report(std::string(command) + " results");
    EXPECT_EQ(r.status, std::string(command) == "status" ? 0 : 1) << r.err;
    if (std::string(command) != "status") {
      EXPECT_NE(r.err.find("pptest-report: ZK4D0042.TST:20: not a line of a Cx-Test block: \"this line is no station's\""),
                std::string::npos)
          << r.err;
    }
  }
  const ReportRun db = run_report("sqlite results report.db");
  EXPECT_EQ(db.status, 1);
  EXPECT_NE(db.out.find("3 files read, 0 unchanged; 3 blocks added"), std::string::npos) << db.out;
  EXPECT_EQ(before, snapshot("results"));

  const ReportRun csv = run_report("csv results");
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 15 + 15 + 16);
  const ReportRun since = run_report("csv --since 1996-05-10 results");
  EXPECT_EQ(std::count(since.out.begin(), since.out.end(), '\n'), 1 + 15);
  const ReportRun status = run_report("status results 42");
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
  fs::create_symlink("../results/report.db", "elsewhere/dangling.db");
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
  EXPECT_NE(again.out.find("0 files read, 1 unchanged"), std::string::npos) << again.out;
}

TEST(Cli, TenThousandFiles) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  const char types[] = {'B', 'F', 'D'};
  const std::string blocks[] = {fx::cx_block('B', 0, 1), fx::cx_block('F', 0, 1), fx::cx_block('D', 0, 1)};
  long rows = 0;
  for (int i = 0; i < 10000; ++i) {
    const char type = types[i % 3];
    char name[16];
    std::snprintf(name, sizeof name, "ZK4%c%04d.TST", type, i / 3);
    // The board in the title as the name has it.
    std::string block = blocks[i % 3];
    char board[5];
    std::snprintf(board, sizeof board, "%04d", i / 3);
    block.replace(block.find("board = ") + 8, 4, board);
    fx::write_file(std::string("results/") + name, block);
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
  EXPECT_NE(again.out.find("0 files read, 10000 unchanged; 0 blocks added, 0 completed; 0 rows added"),
            std::string::npos)
      << again.out;
}

}  // namespace
