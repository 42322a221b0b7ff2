// The results directory as the report sees it (the station's names in any
// letter case, nothing followed out of it, nothing opened that could
// block), the flag lines, and the status of each board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "report/diagnostics.h"
#include "report/directory.h"
#include "report/flag_file.h"
#include "report/status.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

using namespace report;
namespace fx = report_fixtures;

TEST(Directory, TheStationsNamesInAnyLetterCase) {
  struct Case {
    const char* name;
    bool ours;
    FileKind kind;
    char type;
    int board;
  };
  // The refused rows vary the pattern: an unknown type letter, three and five digits instead of
  // four, a foreign extension, text after a good extension, no station prefix, a letter among the
  // digits and an extension one letter too long.
  const Case cases[] = {
      {"ZK4B0042.TST", true, FileKind::result, 'B', 42},  {"zk4d9999.tst", true, FileKind::result, 'D', 9999},
      {"ZK4F0001.FLG", true, FileKind::flags, 'F', 1},    {"Zk4d0042.oK", true, FileKind::complete, 'D', 42},
      {"ZK4X0042.TST", false, {}, 0, 0},                  {"ZK4B042.TST", false, {}, 0, 0},
      {"ZK4B00420.TST", false, {}, 0, 0},                 {"ZK4B0042.TXT", false, {}, 0, 0},
      {"ZK4B0042.TST.bak", false, {}, 0, 0},              {"NOTES.TST", false, {}, 0, 0},
      {"ZK4B00x2.TST", false, {}, 0, 0},                  {"ZK4B0042.OKK", false, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Left without a value on purpose of the flow below: a refused name leaves the loop before
    // kind is read, so the kind, type and board of those rows are not compared.
    FileKind kind;
    char type = 0;
    int board = -1;
    ASSERT_EQ(classify_name(c.name, kind, type, board), c.ours);
    if (!c.ours) continue;
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(board, c.board);
  }
}

TEST(Directory, OnlyRegularFilesInTheDirectoryAreListedAndNothingIsFollowed) {
  // Relative names land in the ScratchDir made last, so secret.TST has to be written before dir
  // exists and everything listed below after it.
  testing_support::ScratchDir outside;
  fx::write_file("secret.TST", fx::cx_block('B', 1, 1));
  testing_support::ScratchDir dir;
  fx::write_file("ZK4B0002.TST", fx::cx_block('B', 2, 1));
  fx::write_file("zk4b0001.tst", fx::cx_block('B', 1, 1));
  fx::write_file("ZK4B0001.FLG", fx::flag_line(1, std::string(27, '.')));
  fx::write_file("readme.txt", "not the station's");
  // The link has a station name and points at an ordinary file, so being a link is the one thing
  // that can keep it out of the list.
  std::filesystem::create_symlink(outside.path() / "secret.TST", "ZK4B0003.TST");
  std::filesystem::create_directory("ZK4B0004.TST");
  // Opening a FIFO for reading waits until somebody opens it for writing. Nobody does here, so
  // code that opened it in the ordinary way would hang the test instead of failing it.
  ASSERT_EQ(mkfifo("ZK4B0005.TST", 0600), 0);

  ResultsDir results;
  std::string error;
  ASSERT_TRUE(results.open(dir.path().string(), error)) << error;
  std::FILE* messages = std::tmpfile();
  Diagnostics diagnostics(messages);
  const std::vector<Entry> entries = results.list(diagnostics);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "zk4b0001.tst");  // board order, .TST before .FLG
  EXPECT_EQ(entries[1].name, "ZK4B0001.FLG");
  EXPECT_EQ(entries[2].name, "ZK4B0002.TST");
  // The link, the directory and the FIFO count, as they carry station names; readme.txt does not.
  EXPECT_EQ(diagnostics.malformed(), 3);
  // The same stream was written to by the diagnostics; C requires a repositioning before it may be
  // read.
  std::rewind(messages);
  char text[4096] = {};
  text[std::fread(text, 1, sizeof text - 1, messages)] = '\0';
  std::fclose(messages);
  EXPECT_NE(std::string(text).find("ZK4B0003.TST: a symbolic link, not followed"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("ZK4B0004.TST: not a regular file"), std::string::npos) << text;
  EXPECT_NE(std::string(text).find("ZK4B0005.TST: not a regular file"), std::string::npos) << text;

  // A name that turns into a FIFO after the listing is refused at once.
  std::string bytes;
  // The entry was made while the name was still a regular file, so read() can only notice the
  // change by looking again at the time of reading.
  Entry became_fifo = entries[2];
  std::filesystem::remove("ZK4B0002.TST");
  ASSERT_EQ(mkfifo("ZK4B0002.TST", 0600), 0);
  EXPECT_FALSE(results.read(became_fifo, bytes, error));
}

TEST(FlagLine, ReadsVerdictsAndRefusesWhatTheStationWouldNotTake) {
  Flags f;
  std::string why;
  // The 27 characters are three groups of nine sockets, in the order Cx, HV, Rx; 1 is passed, 0
  // failed, a dot not run. The last character is therefore Rx on socket 9.
  ASSERT_TRUE(parse_flag_line(fx::flag_line(42, "1.0......" "........." "........1"), f, why)) << why;
  EXPECT_EQ(f.board, 42);
  EXPECT_EQ(f.at(report::Test::cx, 1), Verdict::passed);
  EXPECT_EQ(f.at(report::Test::cx, 2), Verdict::none);
  EXPECT_EQ(f.at(report::Test::cx, 3), Verdict::failed);
  EXPECT_EQ(f.at(report::Test::rx, 9), Verdict::passed);
  EXPECT_FALSE(f.complete('D'));
  // A line ending may follow the verdicts. The same f is parsed into again, so the dots of the
  // line before must be replaced for the board to become complete.
  ASSERT_TRUE(parse_flag_line(fx::flag_line(42, std::string(27, '1')) + "\r\n", f, why));
  EXPECT_TRUE(f.complete('D'));
  // A B board has six connectors, an F board three.
  ASSERT_TRUE(parse_flag_line(fx::flag_line(42, "111111..." "111111..." "111111..."), f, why));
  EXPECT_TRUE(f.complete('B'));
  EXPECT_FALSE(f.complete('D'));
  // An F board needs sockets 1 to 3 of each test. Here 3 + 3 + 2 of those 9 have passed, as Rx on
  // socket 3 is missing.
  ASSERT_TRUE(parse_flag_line(fx::flag_line(42, "111......" "111......" "11......."), f, why));
  EXPECT_FALSE(f.complete('F'));
  // An empty line, one cut to 60 characters, one without a single digit, and one whose 27th
  // verdict is a letter. Each must also give a reason.
  for (const std::string& bad : {std::string(), fx::flag_line(42, std::string(27, '1')).substr(0, 60),
                                "  . . . " + std::string(53, ' '), fx::flag_line(42, std::string(26, '1') + "x")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_flag_line(bad, f, why));
    EXPECT_FALSE(why.empty());
  }
}

// Each test gets a new object and with it a new directory, into which the tests write by relative
// name before they call status().
class Status : public ::testing::Test {
 protected:
  // Opens and lists the directory anew on each call, so files written since the last call are
  // seen. Board -1 means every board and test 0 every test; test 3 picks the F4 row.
  std::string status(int board = -1, int test = 0) {
    ResultsDir results;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(results.open(dir.path().string(), error)) << error;
    std::FILE* sink = std::tmpfile();
    Diagnostics diagnostics(sink);
    const std::vector<Entry> entries = results.list(diagnostics);
    bool found = false;
    const std::string text = board_status(results, entries, board, test, diagnostics, found);
    std::fclose(sink);
    return text;
  }
  testing_support::ScratchDir dir;
};

TEST_F(Status, ATableOfVerdictsAndWhatIsLeft) {
  // 8 + 9 + 7 sockets pass, which gives the 24 of 27; the 0 in the first group is F2 on socket 3
  // and the two dots are F4 on sockets 8 and 9.
  fx::write_file("ZK4D0042.FLG", fx::flag_line(42, "110111111" "111111111" "1111111.."));
  fx::write_file("ZK4D0042.TST", "");
  EXPECT_EQ(status(),
            "Board 0042, type D\n"
            "  ZK4D0042.FLG: in progress, 24 of 27 passed, 1 failed, 2 not yet run\n"
            "  socket        1    2    3    4    5    6    7    8    9\n"
            "  F2 Cx-Test   pass pass FAIL pass pass pass pass pass pass\n"
            "  F3 HV-Test   pass pass pass pass pass pass pass pass pass\n"
            "  F4 Rx-Test   pass pass pass pass pass pass pass  .    .\n"
            "  left: F2 failed on 3; F4 not yet run on 8-9\n");
  // One test's row, and what is left of it.
  EXPECT_EQ(status(-1, 3),
            "Board 0042, type D\n"
            "  ZK4D0042.FLG: in progress, 24 of 27 passed, 1 failed, 2 not yet run\n"
            "  socket        1    2    3    4    5    6    7    8    9\n"
            "  F4 Rx-Test   pass pass pass pass pass pass pass  .    .\n"
            "  left: F4 not yet run on 8-9\n");
}

TEST_F(Status, CompleteBoardsAndTheConnectorsOfTheirType) {
  // Board 1 has both a completed file and a newer round in progress, and the status must report
  // both.
  fx::write_file("ZK4D0001.OK", fx::flag_line(1, std::string(27, '1')));
  fx::write_file("ZK4D0001.FLG", fx::flag_line(1, "1........" "........." "........."));
  // 6 + 6 + 5 of the 18 verdicts a B board needs; the missing one is Rx on socket 6. The dots for
  // sockets 7 to 9 must not count as left to do.
  fx::write_file("ZK4B0002.FLG", fx::flag_line(2, "111111..." "111111..." "11111...."));
  // A result file without any flag file: the board is still listed, but has no verdicts.
  fx::write_file("ZK4F0003.TST", fx::cx_block('F', 3, 1));
  fx::write_file("ZK4F0004.FLG", "");
  const std::string all = status();
  // A B board has six connectors: it is judged on those alone.
  EXPECT_NE(all.find("Board 0002, type B\n  ZK4B0002.FLG: in progress, 17 of 18 passed, 0 failed, 1 not yet run\n"
                     "  socket        1    2    3    4    5    6\n"),
            std::string::npos) << all;
  EXPECT_NE(all.find("  left: F4 not yet run on 6\n"), std::string::npos) << all;
  EXPECT_NE(all.find("  ZK4D0001.OK: complete, 27 of 27 passed"), std::string::npos) << all;
  EXPECT_NE(all.find("tested again after completion, ZK4D0001.FLG: in progress, 1 of 27 passed"), std::string::npos)
      << all;
  EXPECT_NE(all.find("Board 0003, type F\n  no verdict recorded yet"), std::string::npos) << all;
  EXPECT_NE(all.find("ZK4F0004.FLG: unreadable (empty flag file)"), std::string::npos) << all;
  // One board only, of every type that has it.
  const std::string one = status(1);
  EXPECT_EQ(one.find("Board 0002"), std::string::npos);
  EXPECT_NE(one.find("Board 0001, type D"), std::string::npos);
}

TEST(SocketRanges, RunsOfSocketsAreJoined) {
  // The gaps at 4 and 6 end a run; a run of one socket, such as 5, is written without a dash.
  EXPECT_EQ(socket_ranges({1, 2, 3, 5, 7, 8, 9}), "1-3, 5, 7-9");
  EXPECT_EQ(socket_ranges({4}), "4");
  EXPECT_EQ(socket_ranges({}), "");
}

}  // namespace
