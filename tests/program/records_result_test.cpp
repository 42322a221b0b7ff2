#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "records/file_names.h"
#include "records/progress_flags.h"
#include "records/file_messages.h"
#include "records/result_files.h"
#include "station/station.h"
#include "support/disk_full.h"
#include "support/records_fixture.h"

using testing_support::directory_names;
using testing_support::in_read_only_directory;
using testing_support::read_bytes;
using testing_support::RecordsFixture;

namespace {

using Names = std::vector<std::string>;

class ResultFiles : public RecordsFixture {
 protected:
  // One test run's block as a test writes it: the header, then its lines.
  void run_block(int16_t board, int socket, const std::vector<std::string>& lines) {
    TestRecord r;
    ASSERT_EQ(record_open(r, test_capacitance, board, static_cast<int16_t>(socket)), 1);
    char title[text_line_size];
    std::snprintf(title, sizeof title, "Cx-Test : board = %04d : socket = %1d", board, socket);
    EXPECT_EQ(record_header(r, title), 0);
    for (const std::string& line : lines) EXPECT_EQ(record_line(r, line.c_str()), 1);
    EXPECT_EQ(record_close(r), 0);
  }
};

}  // namespace

TEST_F(ResultFiles, NamesFollowTheTypeAndTheBoard) {
  struct Case {
    char type;
    int16_t board;
    const char* result;
    const char* flags;
    const char* done;
  };
  const Case cases[] = {
      {'D', 42, "ZK4D0042.TST", "ZK4D0042.FLG", "ZK4D0042.OK"},
      {'B', 7, "ZK4B0007.TST", "ZK4B0007.FLG", "ZK4B0007.OK"},
      {'F', 9999, "ZK4F9999.TST", "ZK4F9999.FLG", "ZK4F9999.OK"},
      {'D', -3, "ZK4D-003.TST", "ZK4D0000.FLG", "ZK4D0000.OK"},
      // Five digits make no 8.3 name; the buffer still holds only 12 characters.
      {'D', 10000, "ZK4D10000.TS", "ZK4D9999.FLG", "ZK4D9999.OK"},
      {'D', -32768, "ZK4D-32768.T", "ZK4D0000.FLG", "ZK4D0000.OK"},
  };
  for (const Case& c : cases) {
    pcb_type = c.type;
    char name[file_name_size];
    format_result_file_name(c.board, name);
    EXPECT_STREQ(name, c.result);
    format_flag_file_name(c.board, name);
    EXPECT_STREQ(name, c.flags);
    format_ok_file_name(c.board, name);
    EXPECT_STREQ(name, c.done);
  }
}

TEST_F(ResultFiles, HeaderAndLinesAreStoredWithCrLf) {
  TestRecord f;
  ASSERT_EQ(record_open(f, test_high_voltage, 42, 3), 1);
  EXPECT_STREQ(f.name, "ZK4D0042.TST");
  EXPECT_EQ(record_header(f, "HV-Test : board = 0042 : socket = 3 "), 0);
  // Each line is on the disk before the next is formed.
  EXPECT_EQ(read_bytes("ZK4D0042.TST"),
            "\r\nHV-Test : board = 0042 : socket = 3 \r\n"
            "-------------------- 05/09/96 - 14:07:33 -------\r\n");
  EXPECT_EQ(record_line(f, "  U = 500.0 V"), 1);
  EXPECT_EQ(record_line(f, ""), 1);
  EXPECT_TRUE(record_complete(f));
  EXPECT_EQ(record_close(f), 0);
  EXPECT_EQ(read_bytes("ZK4D0042.TST"),
            "\r\nHV-Test : board = 0042 : socket = 3 \r\n"
            "-------------------- 05/09/96 - 14:07:33 -------\r\n"
            "  U = 500.0 V\r\n\r\n");
  // The record shows nothing: the test decides what the operator sees.
  EXPECT_EQ(screen().find("HV-Test"), std::string::npos);
  EXPECT_TRUE(waits.empty());
}

TEST_F(ResultFiles, ThreeRunsGiveThreeBlocksInOrder) {
  run_block(42, 3, {"line 1", "line 2"});
  platform::dos_clock_fix(1996, 5, 9, 14, 9, 2);
  run_block(42, 3, {"line 3"});
  platform::dos_clock_fix(1996, 5, 10, 8, 0, 0);
  run_block(42, 4, {});
  EXPECT_EQ(read_bytes("ZK4D0042.TST"),
            "\r\nCx-Test : board = 0042 : socket = 3\r\n"
            "-------------------- 05/09/96 - 14:07:33 -------\r\n"
            "line 1\r\nline 2\r\n"
            "\r\nCx-Test : board = 0042 : socket = 3\r\n"
            "-------------------- 05/09/96 - 14:09:02 -------\r\n"
            "line 3\r\n"
            "\r\nCx-Test : board = 0042 : socket = 4\r\n"
            "-------------------- 05/10/96 - 08:00:00 -------\r\n");
  EXPECT_EQ(directory_names(), (Names{"ZK4D0042.TST"}));
}

TEST_F(ResultFiles, WithoutAFileNothingIsWrittenAndNoVerdictRecorded) {
  TestRecord none;  // as a test holds it when the open failed
  EXPECT_EQ(record_header(none, "Rx-Test : board = 0005 : socket = 1 "), 0);
  EXPECT_EQ(record_line(none, "a row"), 1);
  EXPECT_EQ(record_text(none, "text\n"), 1);
  EXPECT_FALSE(record_complete(none));
  EXPECT_EQ(record_finish(none, RecordVerdict::passed, VerdictOrder::before_close), 0);
  EXPECT_EQ(record_close(none), 0);
  EXPECT_TRUE(directory_names().empty());
  EXPECT_TRUE(waits.empty());
}

TEST_F(ResultFiles, ABoardOfFiveDigitsOpensNoFile) {
  // On DOS the name would have been cut to the 8.3 name of board 1000.
  TestRecord f;
  EXPECT_EQ(record_open(f, test_capacitance, 10000, 1), 0);
  EXPECT_TRUE(directory_names().empty());
}

TEST_F(ResultFiles, OpenFailsWhenTheNameIsADirectory) {
  std::filesystem::create_directory("ZK4D0042.TST");
  TestRecord f;
  EXPECT_EQ(record_open(f, test_capacitance, 42, 1), 0);
  // The name is there for the caller's message all the same.
  EXPECT_STREQ(f.name, "ZK4D0042.TST");
  EXPECT_TRUE(waits.empty());  // the caller reports it
}

TEST_F(ResultFiles, OpenFailsInAReadOnlyDirectory) {
  EXPECT_EQ(in_read_only_directory([]() -> std::string {
              TestRecord f;
              return record_open(f, test_capacitance, 42, 1) == 0 ? "" : "the result file was opened";
            }),
            "");
  EXPECT_TRUE(directory_names().empty());
}

TEST_F(ResultFiles, AFailedFlushIsSaidAndTheRecordLosesItsVerdict) {
  TestRecord f;
  ASSERT_EQ(record_open(f, test_capacitance, 42, 3), 1);
  {
    testing_support::DiskFull full;
    EXPECT_EQ(record_header(f, "Cx-Test : board = 0042 : socket = 3"), 2);
    EXPECT_EQ(record_line(f, "a row"), 0);
  }
  // The disk has room again: later lines reach it, the block stays short of
  // a pass.
  EXPECT_EQ(record_line(f, "another row"), 1);
  EXPECT_FALSE(record_complete(f));
  EXPECT_EQ(record_finish(f, RecordVerdict::passed, VerdictOrder::after_close), 0);
  EXPECT_EQ(read_bytes("ZK4D0042.TST"), "another row\r\n >> Result file error : block incomplete !\r\n");
  EXPECT_FALSE(testing_support::file_exists("ZK4D0042.FLG"));
  EXPECT_TRUE(waits.empty()) << "the record says what happened; the test tells the operator";
}

// A block whose every line reached the disk records its verdict, before or
// after the close as the test chose; one without a verdict records none.
TEST_F(ResultFiles, AWholeBlockRecordsItsVerdict) {
  struct Case {
    RecordVerdict verdict;
    VerdictOrder order;
    const char* flags;  // "" for no flag file
  };
  const Case cases[] = {
      {RecordVerdict::passed, VerdictOrder::before_close, "0042  . . 1 . . . . . .  . . . . . . . . .  . . . . . . . . ."},
      {RecordVerdict::failed, VerdictOrder::after_close, "0042  . . 0 . . . . . .  . . . . . . . . .  . . . . . . . . ."},
      {RecordVerdict::none, VerdictOrder::after_close, ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("ZK4D0042.FLG");
    TestRecord f;
    ASSERT_EQ(record_open(f, test_capacitance, 42, 3), 1);
    record_header(f, "Cx-Test : board = 0042 : socket = 3");
    record_line(f, "a row");
    EXPECT_TRUE(record_complete(f));
    EXPECT_EQ(record_finish(f, c.verdict, c.order), 0);
    EXPECT_FALSE(record_has_file(f));
    if (*c.flags)
      EXPECT_EQ(read_bytes("ZK4D0042.FLG"), c.flags);
    else
      EXPECT_FALSE(testing_support::file_exists("ZK4D0042.FLG"));
  }
  EXPECT_EQ(read_bytes("ZK4D0042.TST").find("incomplete"), std::string::npos);
}

TEST_F(ResultFiles, FileErrorsShowTheirMessageWithBellAndKeyWait) {
  const char* const expected[] = {
      ">> Can't open input file !", ">> Can't open output file !", ">> Error processing file !",
      ">> Can't read file !",       ">> Can't write to file !",    ">> DISK ERROR : Can't close file !",
      ">> Can't rename file !",
  };
  for (int16_t code = 1; code <= 7; ++code) {
    const unsigned bells = platform::bell_count();
    report_file_error(code);
    ASSERT_EQ(waits.size(), static_cast<size_t>(code));
    EXPECT_EQ(waits.back().row(24), expected[code - 1]);
    EXPECT_EQ(waits.back().row(25), "    Press any key ...");
    EXPECT_EQ(waits.back().bells, bells + 1);
    EXPECT_EQ(trimmed(24), "");
    EXPECT_EQ(trimmed(25), "");
  }
  // A code without a message shows what text_line holds.
  for (const int16_t code : std::initializer_list<int16_t>{0, 8, -1}) {
    std::snprintf(text_line, text_line_size, "left as it was %d", code);
    report_file_error(code);
    EXPECT_EQ(waits.back().row(24), "left as it was " + std::to_string(code));
  }
}

// One board is tested by one station at a time: while another station's
// test holds the board's result file, this one waits before its block, with
// a notice, and then writes a block of its own (never lines in between).
TEST_F(ResultFiles, ABoardUnderTestAtAnotherStationIsWaitedFor) {
  platform::DosFile* other = platform::dos_fopen("ZK4D0042.TST", "a+t");
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(platform::dos_trylock(other), 0);
  std::string notice;
  const uint64_t start = platform::time_us();
  platform::keyboard_set_feeder([&](bool) {
    if (notice.empty()) notice = trimmed(24);
    if (other && platform::time_us() - start >= 3000000) {
      platform::dos_fputs("the other station's block\n", other);
      platform::dos_fclose(other);
      other = nullptr;
    }
  });
  TestRecord f;
  ASSERT_EQ(record_open(f, test_capacitance, 42, 3), 1);
  EXPECT_EQ(other, nullptr) << "the open waited for the other station";
  EXPECT_EQ(notice, ">> Board 0042 is in test at another station ...");
  EXPECT_EQ(trimmed(24), "");
  record_header(f, "Cx-Test : board = 0042 : socket = 3");
  record_close(f);
  EXPECT_EQ(read_bytes("ZK4D0042.TST"),
            "the other station's block\r\n\r\nCx-Test : board = 0042 : socket = 3\r\n"
            "-------------------- 05/09/96 - 14:07:33 -------\r\n");
}

TEST_F(ResultFiles, AResultFileThatIsNoRegularFileIsNotOpened) {
  ASSERT_EQ(mkfifo("ZK4D0042.TST", 0644), 0);
  std::filesystem::create_symlink("/dev/null", "ZK4D0043.TST");
  for (const int16_t board : std::initializer_list<int16_t>{42, 43}) {
    TestRecord f;
    EXPECT_EQ(record_open(f, test_capacitance, board, 1), 0) << board;  // the caller reports code 1
  }
  EXPECT_TRUE(waits.empty());
}
