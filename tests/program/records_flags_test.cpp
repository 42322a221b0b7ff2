#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "records/file_names.h"
#include "records/progress_flags.h"
#include "records/result_files.h"
#include "station/station.h"
#include "support/records_fixture.h"

using testing_support::directory_names;
using testing_support::file_exists;
using testing_support::local_moment;
using testing_support::in_read_only_directory;
using testing_support::read_bytes;
using testing_support::RecordsFixture;
using testing_support::set_write_time;
using testing_support::write_bytes;
using testing_support::write_time;

namespace {

using Names = std::vector<std::string>;

const std::string flag_template = "0000  . . . . . . . . .  . . . . . . . . .  . . . . . . . . .";

int position_of(int test, int socket) { return (test == 1 ? 6 : test == 2 ? 25 : 44) + 2 * (socket - 1); }

// A flag line for board with the given characters placed at (test, socket).
std::string flag_line(int board, const std::vector<std::pair<int, int>>& at, char verdict) {
  std::string line = flag_template;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", board);
  line.replace(0, 4, digits);
  for (auto [test, socket] : at) line[static_cast<size_t>(position_of(test, socket))] = verdict;
  return line;
}

// Every (test, socket) pair but the ones listed.
std::vector<std::pair<int, int>> all_but(const std::vector<std::pair<int, int>>& missing) {
  std::vector<std::pair<int, int>> at;
  for (int test = 1; test <= 3; ++test)
    for (int socket = 1; socket <= 9; ++socket)
      if (std::find(missing.begin(), missing.end(), std::pair{test, socket}) == missing.end())
        at.emplace_back(test, socket);
  return at;
}

class ProgressFlags : public RecordsFixture {};

}  // namespace

TEST_F(ProgressFlags, FirstVerdictCreatesTheLine) {
  EXPECT_EQ(update_progress_flags(42, 2, 3, 1), 0);
  const std::string line = read_bytes("ZK4D0042.FLG");
  EXPECT_EQ(line.size(), 61u);  // no line end
  EXPECT_EQ(line, "0042  . . . . . . . . .  . . 1 . . . . . .  . . . . . . . . .");
  EXPECT_EQ(line[29], '1');
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.FLG"}));
  EXPECT_TRUE(waits.empty());
}

TEST_F(ProgressFlags, APassStandsAndAFailureCanBeRepaired) {
  struct Case {
    int first;
    int second;
    char result;
  };
  const Case cases[] = {{0, 0, '0'}, {0, 1, '1'}, {1, 0, '1'}, {1, 1, '1'}};
  int16_t board = 100;
  for (const Case& c : cases) {
    ++board;
    EXPECT_EQ(update_progress_flags(board, 1, 5, static_cast<int16_t>(c.first)), 0);
    EXPECT_EQ(update_progress_flags(board, 1, 5, static_cast<int16_t>(c.second)), 0);
    char name[file_name_size];
    format_flag_file_name(board, name);
    EXPECT_EQ(read_bytes(name), flag_line(board, {{1, 5}}, c.result)) << c.first << " then " << c.second;
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(ProgressFlags, ARecordedPassIsNeverRewritten) {
  // A complete line left in place because its .OK name was taken (a board
  // tested a second round): a verdict on a "1" writes nothing and renames
  // nothing.
  write_bytes("ZK4D0042.OK", "the first round");
  const std::string complete = flag_line(42, all_but({}), '1');
  write_bytes("ZK4D0042.FLG", complete);
  const time_t written = local_moment(2001, 2, 3, 4, 5, 6);
  set_write_time("ZK4D0042.FLG", written);
  EXPECT_EQ(update_progress_flags(42, 3, 9, 0), 0);
  EXPECT_EQ(update_progress_flags(42, 1, 1, 1), 0);
  EXPECT_EQ(write_time("ZK4D0042.FLG"), written);
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), complete);
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.FLG", "ZK4D0042.OK"}));
  EXPECT_TRUE(waits.empty());
}

TEST_F(ProgressFlags, ACompleteFlagFileLeftBehindBecomesTheOkFileAtTheNextVerdict) {
  // A station stopped before its rename left the complete line as .FLG: the
  // next verdict for the board (a pass that stands) completes the board.
  const std::string complete = flag_line(42, all_but({}), '1');
  write_bytes("ZK4D0042.FLG", complete);
  EXPECT_EQ(update_progress_flags(42, 2, 4, 1), 0);
  EXPECT_EQ(messages(), (Names{"ZK4D0042.OK |     Press any key ..."}));
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.OK"}));
  EXPECT_EQ(read_bytes("ZK4D0042.OK"), complete);
}

TEST_F(ProgressFlags, BoardNumbersAreClampedToFourDigits) {
  EXPECT_EQ(update_progress_flags(-3, 1, 1, 0), 0);
  EXPECT_EQ(update_progress_flags(10000, 1, 1, 1), 0);
  EXPECT_EQ(update_progress_flags(32767, 1, 2, 1), 0);
  EXPECT_EQ(directory_names(), (Names{"ZK4D0000.FLG", "ZK4D9999.FLG"}));
  EXPECT_EQ(read_bytes("ZK4D0000.FLG"), flag_line(0, {{1, 1}}, '0'));
  EXPECT_EQ(read_bytes("ZK4D9999.FLG"), flag_line(9999, {{1, 1}, {1, 2}}, '1'));
}

// A flag file the station cannot record a verdict in is never changed, and
// never silently: the operator is told which file holds what.
TEST_F(ProgressFlags, AFlagFileTheStationCannotUseIsNamedAndLeftAsItIs) {
  const std::string foreign = flag_line(43, {{1, 1}}, '0');
  struct Case {
    const char* what;
    std::string content;
    const char* message;
  };
  const Case cases[] = {
      {"junk", std::string("\0\1garbage", 10), ">> ZK4D0042.FLG : no flag line in it, left as it is !"},
      {"a short line", "0042  . .", ">> ZK4D0042.FLG : flag line too short, left as it is !"},
      {"a short line with the flag inside it", "0042  1 0\r\n", ">> ZK4D0042.FLG : flag line too short, left as it is !"},
      {"another board's line", foreign, ">> ZK4D0042.FLG : line of board 0043, left as it is !"},
      // Nor one whose number only wraps to the board in 16 bits (65578).
      {"a five-digit number", "65578" + foreign.substr(5), ">> ZK4D0042.FLG : no flag line in it, left as it is !"},
      {"a flag that is none", flag_line(42, {{2, 2}}, 'x'), ">> ZK4D0042.FLG : no flag line in it, left as it is !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes("ZK4D0042.FLG", c.content);
    waits.clear();
    const unsigned bells = platform::bell_count();
    for (auto [test, socket] : {std::pair{1, 1}, std::pair{3, 9}}) {
      EXPECT_EQ(update_progress_flags(42, static_cast<int16_t>(test), static_cast<int16_t>(socket), 1), 4);
    }
    EXPECT_EQ(read_bytes("ZK4D0042.FLG"), c.content);
    const std::string shown = std::string(c.message) + " |     Press any key ...";
    EXPECT_EQ(messages(), (Names{shown, shown}));
    EXPECT_EQ(platform::bell_count(), bells + 2);
  }
}

TEST_F(ProgressFlags, TheThreeTestsHaveTheirOwnGroups) {
  for (int16_t test = 1; test <= 3; ++test) EXPECT_EQ(update_progress_flags(42, test, 9, 1), 0);
  const std::string line = read_bytes("ZK4D0042.FLG");
  EXPECT_EQ(line, flag_line(42, {{1, 9}, {2, 9}, {3, 9}}, '1'));
  EXPECT_EQ(line[22], '1');
  EXPECT_EQ(line[41], '1');
  EXPECT_EQ(line[60], '1');
}

TEST_F(ProgressFlags, TestsAndSocketsWithoutAFlagRecordNothing) {
  // Socket 10 of test 1 would land on the blanks between two groups.
  for (auto [test, socket] : {std::pair{1, 10}, {1, 0}, {0, 1}, {4, 1}, {3, 10}})
    EXPECT_EQ(update_progress_flags(42, static_cast<int16_t>(test), static_cast<int16_t>(socket), 1), 0);
  EXPECT_TRUE(directory_names().empty());
  EXPECT_TRUE(waits.empty());
}

TEST_F(ProgressFlags, TheLastPassRenamesTheFileBeforeTheNotice) {
  // The rename does not wait for the operator's key: when the notice is on
  // the screen, the board is complete on the disk.
  write_bytes("ZK4D0042.FLG", flag_line(42, all_but({{2, 5}}), '1'));
  std::vector<Names> directory_at_wait;
  platform::keyboard_set_feeder([&](bool blocking) {
    if (!blocking || platform::keys_pending() > 0) return;
    directory_at_wait.push_back(directory_names());
    Wait w;
    for (int r = 1; r <= platform::screen_rows; ++r) w.rows.push_back(trimmed(r));
    w.bells = platform::bell_count();
    waits.push_back(w);
    platform::key_push(' ');
  });
  const unsigned bells = platform::bell_count();
  EXPECT_EQ(update_progress_flags(42, 2, 5, 1), 0);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].row(24), "ZK4D0042.OK");
  EXPECT_EQ(waits[0].row(25), "    Press any key ...");
  EXPECT_EQ(directory_at_wait[0], (Names{"ZK4D0042.OK"}));
  EXPECT_EQ(platform::bell_count(), bells);  // the notice comes without the bell
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.OK"}));
  EXPECT_EQ(read_bytes("ZK4D0042.OK"), flag_line(42, all_but({}), '1'));
  EXPECT_EQ(trimmed(24), "");
}

TEST_F(ProgressFlags, ATakenOkNameLeavesTheCompleteFlagFile) {
  write_bytes("ZK4D0042.OK", "the first round");
  write_bytes("ZK4D0042.FLG", flag_line(42, all_but({{1, 1}}), '1'));
  EXPECT_EQ(update_progress_flags(42, 1, 1, 1), 7);
  EXPECT_EQ(messages(), (Names{"ZK4D0042.OK |     Press any key ...",
                               ">> Can't rename file ! |     Press any key ..."}));
  EXPECT_EQ(read_bytes("ZK4D0042.OK"), "the first round");
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), flag_line(42, all_but({}), '1'));
}

TEST_F(ProgressFlags, ANewRoundAfterCompletionStartsANewFlagFile) {
  write_bytes("ZK4D0042.OK", flag_line(42, all_but({}), '1'));
  EXPECT_EQ(update_progress_flags(42, 1, 1, 0), 0);
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.FLG", "ZK4D0042.OK"}));
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), flag_line(42, {{1, 1}}, '0'));
}

TEST_F(ProgressFlags, AnEmptyFlagFileGetsItsFirstLine) {
  // Left by a crash between creating the file and writing its line.
  write_bytes("ZK4D0042.FLG", "");
  EXPECT_EQ(update_progress_flags(42, 3, 2, 0), 0);
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), flag_line(42, {{3, 2}}, '0'));
  EXPECT_TRUE(waits.empty());
}

TEST_F(ProgressFlags, WhatFollowsTheFlagLineIsLeftAsItIs) {
  const std::string line = flag_line(42, {}, '.');
  write_bytes("ZK4D0042.FLG", line + "\r\nnotes\r\n");
  EXPECT_EQ(update_progress_flags(42, 3, 9, 1), 0);
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), flag_line(42, {{3, 9}}, '1') + "\r\nnotes\r\n");
  EXPECT_TRUE(waits.empty());
}

TEST_F(ProgressFlags, AFlagFileThatCannotBeReadReportsCodeFour) {
  // A file whose text ends before its first character holds no line.
  write_bytes("ZK4D0043.FLG", "\x1A" + flag_line(43, {}, '.'));
  EXPECT_EQ(update_progress_flags(43, 1, 1, 1), 4);
  EXPECT_EQ(messages(), (Names{">> Can't read file ! |     Press any key ..."}));
  EXPECT_EQ(read_bytes("ZK4D0043.FLG"), "\x1A" + flag_line(43, {}, '.'));
}

TEST_F(ProgressFlags, AFlagFileThatCannotBeOpenedForUpdatingReportsCodeTwo) {
  // A directory of that name can be neither opened for updating nor created.
  std::filesystem::create_directory("ZK4D0042.FLG");
  EXPECT_EQ(update_progress_flags(42, 1, 1, 1), 2);
  EXPECT_EQ(messages(), (Names{">> Can't open output file ! |     Press any key ..."}));
}

TEST_F(ProgressFlags, AFlagFileThatCannotBeCreatedReportsCodeTwo) {
  // The name is taken by a link into a missing directory: not even root can
  // create the file.
  std::filesystem::create_symlink("MISSING/ZK4D0042.FLG", "ZK4D0042.FLG");
  EXPECT_EQ(update_progress_flags(42, 1, 1, 1), 2);
  EXPECT_EQ(messages(), (Names{">> Can't open output file ! |     Press any key ..."}));
}

TEST_F(ProgressFlags, NoFlagFileInAReadOnlyDirectory) {
  EXPECT_EQ(in_read_only_directory([this]() -> std::string {
              if (const int result = update_progress_flags(42, 1, 1, 1); result != 2)
                return "update_progress_flags gave " + std::to_string(result);
              const Names expected = {">> Can't open output file ! |     Press any key ..."};
              if (messages() != expected) return "messages: " + (messages().empty() ? "none" : messages()[0]);
              return "";
            }),
            "");
  EXPECT_TRUE(directory_names().empty());
}

TEST_F(ProgressFlags, AFailedWriteReportsCodeFive) {
  // A file size limit of 0 bytes refuses every write, whoever runs the test.
  // In a child process, so that the limit ends with it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {0, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int result = update_progress_flags(42, 1, 1, 1);
    _exit(result == 5 && messages() == Names{">> Can't write to file ! |     Press any key ..."} ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Nothing half written: the next verdict gives the file its first line.
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), "");
  EXPECT_EQ(update_progress_flags(42, 1, 1, 1), 0);
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), flag_line(42, {{1, 1}}, '1'));
}

// Two stations share the results directory and record verdicts for the same
// boards at the same moments, each verdict once. Station 0 records the
// verdicts mine() gives it, station 1 the others.
class TwoStations : public ProgressFlags {
 protected:
  template <class Mine>
  void run(int boards, const std::vector<std::pair<int, int>>& verdicts, Mine mine, int16_t passed) {
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t pids[2];
    for (int station = 0; station < 2; ++station) {
      pids[station] = fork();
      ASSERT_GE(pids[station], 0);
      if (pids[station] == 0) {
        char go;
        close(start[1]);
        if (read(start[0], &go, 1) != 0) _exit(3);  // both start when the pipe closes
        // The other station holds the lock in real time: on the virtual
        // clock a station descheduled for a moment would let this one's
        // ten-second wait for the lock run out in a few milliseconds.
        platform::clock_use_real();
        int failures = 0;
        for (int16_t board = 1; board <= boards; ++board)
          for (auto [test, socket] : verdicts)
            if (mine(test, socket) == (station == 0) &&
                update_progress_flags(board, static_cast<int16_t>(test), static_cast<int16_t>(socket),
                                      passed) != 0)
              ++failures;
        _exit(failures == 0 ? 0 : 1);
      }
    }
    close(start[0]);
    close(start[1]);
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }

  static std::string flag_file(int16_t board) {
    char name[file_name_size];
    format_flag_file_name(board, name);
    return name;
  }
};

// Neither file exists: both stations create each board's file at once.
TEST_F(TwoStations, CreatingTheSameFilesLosesNoVerdict) {
  constexpr int boards = 200;
  const std::vector<std::pair<int, int>> first = {{1, 1}, {3, 9}};
  run(boards, first, [](int test, int) { return test == 1; }, 1);
  for (int16_t board = 1; board <= boards; ++board)
    ASSERT_EQ(read_bytes(flag_file(board)), flag_line(board, first, '1')) << flag_file(board);
}

// Station 0 records test 1 and sockets 1..4 of test 2, station 1 the rest:
// first all as failures (the files are created on the way), then all as
// passes, so that each board completes exactly once.
TEST_F(TwoStations, UpdatingTheSameFilesLosesNoVerdict) {
  constexpr int boards = 25;
  const std::vector<std::pair<int, int>> all = all_but({});
  auto mine = [](int test, int socket) { return test == 1 || (test == 2 && socket <= 4); };
  run(boards, all, mine, 0);
  for (int16_t board = 1; board <= boards; ++board)
    EXPECT_EQ(read_bytes(flag_file(board)), flag_line(board, all, '0')) << flag_file(board);
  run(boards, all, mine, 1);
  std::vector<std::string> expected;
  for (int16_t board = 1; board <= boards; ++board) {
    char name[file_name_size];
    format_ok_file_name(board, name);
    expected.emplace_back(name);
    EXPECT_EQ(read_bytes(name), flag_line(board, all, '1')) << name;
  }
  EXPECT_EQ(directory_names(), expected);
}

// Another station holds the board's flag file for a moment: this one waits
// for it, says so on the message row after half a second, and records its
// verdict once the file is free; a lock that never goes ends the wait after
// ten seconds with the file message, and no verdict is lost without a word.
TEST_F(ProgressFlags, AFlagFileHeldByAnotherStationIsWaitedForWithANotice) {
  struct Case {
    int16_t board;
    double release_after_s;  // < 0: never
    int result;
  };
  for (const Case c : {Case{42, 1.0, 0}, Case{43, -1.0, 2}}) {
    SCOPED_TRACE(c.release_after_s);
    SetUp();
    platform::DosLockedOpen outcome;
    char name[file_name_size];
    format_flag_file_name(c.board, name);
    platform::DosFile* other = platform::dos_fopen_locked(name, outcome);
    ASSERT_NE(other, nullptr);
    std::vector<std::pair<double, std::string>> notices;  // (seconds, row 24) as it changed
    const uint64_t start = platform::time_us();
    platform::keyboard_set_feeder([&](bool blocking) {
      const double s = static_cast<double>(platform::time_us() - start) / 1e6;
      if (notices.empty() || notices.back().second != trimmed(24)) notices.emplace_back(s, trimmed(24));
      if (other && c.release_after_s >= 0 && s >= c.release_after_s) {
        platform::dos_fclose(other);
        other = nullptr;
      }
      if (blocking && platform::keys_pending() == 0) {
        Wait w;
        for (int r = 1; r <= platform::screen_rows; ++r) w.rows.push_back(trimmed(r));
        waits.push_back(w);
        platform::key_push(' ');
      }
    });
    EXPECT_EQ(update_progress_flags(c.board, 1, 1, 1), c.result);
    if (other) platform::dos_fclose(other);
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[1].second, ">> Waiting for " + std::string(name) + " (another station) ...");
    EXPECT_NEAR(notices[1].first, 0.5, 0.06);
    if (c.result == 0) {
      EXPECT_EQ(read_bytes(name), flag_line(c.board, {{1, 1}}, '1'));
      EXPECT_TRUE(waits.empty());
    } else {
      EXPECT_EQ(read_bytes(name), "");
      ASSERT_EQ(waits.size(), 1u);
      EXPECT_EQ(waits[0].row(24), ">> Can't open output file !");
      const double gave_up = static_cast<double>(platform::time_us() - start) / 1e6;
      EXPECT_NEAR(gave_up, 10.0, 0.2);
    }
    EXPECT_EQ(trimmed(24), "") << "the notice goes when the wait is over";
  }
}

// A pipe or a device named like the flag file is refused with code 2, at
// once: nothing blocks, and no verdict goes where no one reads it back.
TEST_F(ProgressFlags, AFlagFileThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(mkfifo("ZK4D0042.FLG", 0644), 0);
  std::filesystem::create_symlink("/dev/null", "ZK4D0043.FLG");
  for (const int16_t board : std::initializer_list<int16_t>{42, 43}) {
    SCOPED_TRACE(board);
    waits.clear();
    EXPECT_EQ(update_progress_flags(board, 1, 1, 1), 2);
    EXPECT_EQ(messages(), (Names{">> Can't open output file ! |     Press any key ..."}));
  }
}

// A board is complete when all three tests have passed on every connector
// its type has: nine on D, six on B, three on F (a B or F board can never be
// tested on the sockets it does not have).
TEST_F(ProgressFlags, ABoardIsCompleteOnTheConnectorsItsTypeHas) {
  struct Case {
    char type;
    int connectors;
  };
  for (const Case c : {Case{'B', 6}, Case{'F', 3}, Case{'D', 9}}) {
    SCOPED_TRACE(c.type);
    pcb_type = c.type;
    waits.clear();
    std::vector<std::pair<int, int>> passed;
    for (int test = 1; test <= 3; ++test)
      for (int socket = 1; socket <= c.connectors; ++socket)
        if (!(test == 3 && socket == c.connectors)) passed.emplace_back(test, socket);
    const std::string prefix = std::string("ZK4") + c.type + "0042";
    write_bytes(prefix + ".FLG", flag_line(42, passed, '1'));
    // Not yet: the last connector's resistance test is still to come.
    EXPECT_EQ(update_progress_flags(42, 2, static_cast<int16_t>(c.connectors), 1), 0);
    EXPECT_TRUE(file_exists(prefix + ".FLG"));
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(update_progress_flags(42, 3, static_cast<int16_t>(c.connectors), 1), 0);
    EXPECT_EQ(messages(), (Names{prefix + ".OK |     Press any key ..."}));
    EXPECT_FALSE(file_exists(prefix + ".FLG"));
    passed.emplace_back(3, c.connectors);
    EXPECT_EQ(read_bytes(prefix + ".OK"), flag_line(42, passed, '1'));
  }
}
