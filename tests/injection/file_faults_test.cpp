// The station's files on a disk that fails: a flag line that cannot be
// written (code 5), a file that cannot be closed (code 6), and the rename to
// .OK on file systems without a no-replace rename or without hard links.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "injection/wraps.h"
#include "measure/test_run.h"
#include "platform/dos_file.h"
#include "records/progress_flags.h"
#include "records/result_files.h"
#include "station/station.h"
#include "support/records_fixture.h"

using testing_support::directory_names;
using testing_support::read_bytes;
using testing_support::RecordsFixture;
using testing_support::write_bytes;

namespace {

using Names = std::vector<std::string>;

const std::string cannot_write = ">> Can't write to file ! |     Press any key ...";
const std::string cannot_close = ">> DISK ERROR : Can't close file ! |     Press any key ...";

// Board 42's flag line with the verdicts given as (position, character).
std::string flags_42(const std::vector<std::pair<int, char>>& at) {
  std::string line = "0042  . . . . . . . . .  . . . . . . . . .  . . . . . . . . .";
  for (auto [position, verdict] : at) line[static_cast<size_t>(position)] = verdict;
  return line;
}

class FileFaults : public RecordsFixture {
 protected:
  void SetUp() override {
    RecordsFixture::SetUp();
    injection::reset();
  }
  void TearDown() override {
    injection::reset();
    RecordsFixture::TearDown();
  }
};

// A verdict for test 1, socket 1 of board 42 (a pass) while the disk fails
// one way or another, on a new flag file and on one that holds a failure
// from before: what the operator is told, what update_progress_flags
// returns and what the file holds afterwards.
TEST_F(FileFaults, AFlagLineThatCannotBeWrittenOrClosedIsReported) {
  struct Case {
    const char* what;
    bool existing;  // the file holds "0" at the position already
    int write_error, fsync_error, close_error;
    int result;
    Names messages;
    std::string left;  // the file's bytes afterwards
  };
  const std::string before = flags_42({{6, '0'}});
  const std::string after = flags_42({{6, '1'}});
  const Case cases[] = {
      {"a new file, the write fails", false, EIO, 0, 0, 5, {cannot_write}, ""},
      {"a new file, the line does not reach the disk", false, 0, EIO, 0, 5, {cannot_write}, after},
      {"a new file, the close fails", false, 0, 0, EIO, 6, {cannot_close}, after},
      {"a new file, both fail", false, ENOSPC, 0, EIO, 6, {cannot_write, cannot_close}, ""},
      {"an old file, the write fails", true, EIO, 0, 0, 5, {cannot_write}, before},
      {"an old file, the close fails", true, 0, 0, EIO, 6, {cannot_close}, after},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : directory_names()) std::remove(name.c_str());
    if (c.existing) write_bytes("ZK4D0042.FLG", before);
    waits.clear();
    injection::reset();
    injection::file_faults().write = {"ZK4D0042.FLG", c.write_error};
    injection::file_faults().fsync = {"ZK4D0042.FLG", c.fsync_error};
    injection::file_faults().close = {"ZK4D0042.FLG", c.close_error};

    EXPECT_EQ(update_progress_flags(42, 1, 1, 1), c.result);
    injection::reset();
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(read_bytes("ZK4D0042.FLG"), c.left);
    EXPECT_EQ(directory_names(), (Names{"ZK4D0042.FLG"}));
  }
}

// Nothing half done stays in the way: after a failed write the next verdict
// is recorded as on a sound disk.
TEST_F(FileFaults, TheVerdictAfterAFailedWriteIsRecorded) {
  write_bytes("ZK4D0042.FLG", flags_42({{6, '0'}}));
  injection::file_faults().write = {"ZK4D0042.FLG", EIO};
  EXPECT_EQ(update_progress_flags(42, 1, 1, 1), 5);
  injection::reset();
  EXPECT_EQ(update_progress_flags(42, 2, 3, 1), 0);
  EXPECT_EQ(read_bytes("ZK4D0042.FLG"), flags_42({{6, '0'}, {29, '1'}}));
}

// The 27th pass whose write fails: the completion test looks at the line
// that was meant to be written, so the board is complete all the same and
// its flag file becomes the .OK file (the operator saw both messages).
TEST_F(FileFaults, TheLastPassWhoseWriteFailsStillCompletesTheBoard) {
  std::vector<std::pair<int, char>> all;
  for (int group : {6, 25, 44})
    for (int socket = 0; socket < 9; ++socket) all.emplace_back(group + 2 * socket, '1');
  std::vector<std::pair<int, char>> but_last(all.begin(), all.end() - 1);
  write_bytes("ZK4D0042.FLG", flags_42(but_last));
  injection::file_faults().write = {"ZK4D0042.FLG", EIO};

  EXPECT_EQ(update_progress_flags(42, 3, 9, 1), 5);
  injection::reset();
  EXPECT_EQ(messages(), (Names{cannot_write, "ZK4D0042.OK |     Press any key ..."}));
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.OK"}));
  EXPECT_EQ(read_bytes("ZK4D0042.OK"), flags_42(but_last));
}

// A result file whose close fails: code 6, and the lines flushed before it
// are in the file. A test that records its verdict only after a clean close
// (the capacitance test) records none; one that records it first keeps it.
TEST_F(FileFaults, AResultFileThatCannotBeClosedIsReported) {
  for (VerdictOrder order : {VerdictOrder::after_close, VerdictOrder::before_close}) {
    std::filesystem::remove("ZK4D0042.TST");
    std::filesystem::remove("ZK4D0042.FLG");
    waits.clear();
    TestRun run;
    run.verdict_order = order;
    run_open(run, test_capacitance, 42, 3, OpenFailureMessage::file_error_code);
    run_title(run, "Cx-Test : board = 0042 : socket = 3");
    injection::file_faults().close = {"ZK4D0042.TST", EIO};
    run_finish(run, RunOutcome::passed);
    injection::reset();
    EXPECT_EQ(messages(), (Names{cannot_close}));
    EXPECT_EQ(testing_support::crlf_lines("ZK4D0042.TST"),
              (Names{"", "Cx-Test : board = 0042 : socket = 3", "-------------------- 05/09/96 - 14:07:33 -------"}));
    EXPECT_EQ(testing_support::file_exists("ZK4D0042.FLG"), order == VerdictOrder::before_close);
  }
}

// dos_rename on file systems that lack what it uses first: without a
// no-replace rename it links and unlinks; without hard links as well (a
// FAT stick) it renames after its own check. Either way the name moves and
// an existing name is never replaced; an unlink that fails takes the link
// back.
TEST_F(FileFaults, TheRenameFallsBackWhereTheFileSystemLacksItsCalls) {
  struct Case {
    const char* what;
    int renameat2_error, link_error, unlink_error;  // unlink: of A.FLG
    int result;
    Names left;
    int rename_calls;
  };
  const Case cases[] = {
      {"no fault", 0, 0, 0, 0, {"B.OK"}, 0},
      {"no RENAME_NOREPLACE", EINVAL, 0, 0, 0, {"B.OK"}, 0},
      {"no renameat2 at all", ENOSYS, 0, 0, 0, {"B.OK"}, 0},
      {"no hard links either", EINVAL, EPERM, 0, 0, {"B.OK"}, 1},
      {"links not supported", ENOTSUP, EOPNOTSUPP, 0, 0, {"B.OK"}, 1},
      {"the unlink after the link fails", EINVAL, 0, EACCES, -1, {"A.FLG"}, 0},
      {"the link fails otherwise", EINVAL, EIO, 0, -1, {"A.FLG"}, 0},
      {"the rename is refused", EACCES, 0, 0, -1, {"A.FLG"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : directory_names()) std::remove(name.c_str());
    write_bytes("A.FLG", "flags");
    injection::reset();
    auto& f = injection::file_faults();
    f.renameat2_error = c.renameat2_error;
    f.link_error = c.link_error;
    f.unlink = {"A.FLG", c.unlink_error};
    EXPECT_EQ(platform::dos_rename("A.FLG", "B.OK"), c.result);
    EXPECT_EQ(f.rename_calls, c.rename_calls);
    injection::reset();
    EXPECT_EQ(directory_names(), c.left);
    EXPECT_EQ(read_bytes(c.left[0]), "flags");
  }

  // The station's check comes before the fallback: an existing .OK name
  // (in any case of letters) is never replaced.
  write_bytes("a.ok", "earlier");
  injection::file_faults().renameat2_error = EINVAL;
  injection::file_faults().link_error = EPERM;
  EXPECT_EQ(platform::dos_rename("A.FLG", "A.OK"), -1);
  EXPECT_EQ(injection::file_faults().rename_calls, 0);
  injection::reset();
  EXPECT_EQ(read_bytes("a.ok"), "earlier");
}

// A board completed on a FAT stick (no no-replace rename, no hard links):
// the operator sees the .OK name and the flag file has become it.
TEST_F(FileFaults, ABoardIsCompletedOnAFileSystemWithoutHardLinks) {
  std::vector<std::pair<int, char>> but_last;
  for (int group : {6, 25, 44})
    for (int socket = 0; socket < 9; ++socket) but_last.emplace_back(group + 2 * socket, '1');
  but_last.pop_back();
  write_bytes("ZK4D0042.FLG", flags_42(but_last));
  injection::file_faults().renameat2_error = EINVAL;
  injection::file_faults().link_error = EPERM;
  EXPECT_EQ(update_progress_flags(42, 3, 9, 1), 0);
  injection::reset();
  EXPECT_EQ(messages(), (Names{"ZK4D0042.OK |     Press any key ..."}));
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.OK"}));
}

}  // namespace
