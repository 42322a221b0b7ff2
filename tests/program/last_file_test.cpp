// The last-file report (F6, F7): the chosen file by number or by date and
// time, the report rows, the totals, and the warning when there is no file.
#include "records/last_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/records_fixture.h"

using testing_support::local_moment;
using testing_support::RecordsFixture;
using testing_support::set_write_time;
using testing_support::write_bytes;

namespace {

// One file to create for a test: its name, its length in bytes and its last write time. The
// content does not matter, since the report shows name, time and size.
struct File {
  const char* name;
  size_t size;
  time_t written;
};

// Takes local time, so the hour given here is the hour expected in a report row: 7, 5, 32 shows as
// 07:05.
time_t at(int year, int month, int day, int hour, int minute, int second) {
  return local_moment(year, month, day, hour, minute, second);
}

class LastFile : public RecordsFixture {
 protected:
  // The write time is set after the bytes are written, since writing stamps the file with the
  // present moment. Files already in the directory stay, and any *.TST among them would count in
  // the totals.
  static void make(const std::vector<File>& files) {
    for (const File& f : files) {
      write_bytes(f.name, std::string(f.size, 'x'));
      set_write_time(f.name, f.written);
    }
  }
  // Runs F6 (by_time 0) or F7 from the command table; returns the report's row 6.
  std::string report(int by_time) {
    // Going through the command table, not straight to last_file_report, also covers the storing
    // of the result in board_number, which the function itself leaves to its caller.
    run_command(by_time ? platform::key_f7 : platform::key_f6);
    return trimmed(6);
  }
};

}  // namespace

// A DOS date packs the years since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
// bits 0 to 4: 16, 5 and 9 give 1996-05-09. The 7-bit year ends at 127, hence 2107.
TEST(FormatDos, DateAndTimeTexts) {
  // Ten characters and the closing null; the time below needs five and the null.
  char date[11];
  char time[6];
  EXPECT_STREQ(format_dos_date((16 << 9) | (5 << 5) | 9, date), "1996-05-09");
  EXPECT_STREQ(format_dos_date((0 << 9) | (1 << 5) | 1, date), "1980-01-01");
  EXPECT_STREQ(format_dos_date((127 << 9) | (12 << 5) | 31, date), "2107-12-31");
  // The hour starts at bit 11, the minute at bit 5, and the low five bits count steps of two
  // seconds: 16 stands for 32 s, which the text drops.
  EXPECT_STREQ(format_dos_time((7 << 11) | (5 << 5) | 16, time), "07:05");  // 07:05:32
  EXPECT_STREQ(format_dos_time((23 << 11) | (59 << 5) | 29, time), "23:59");
  EXPECT_STREQ(format_dos_time(0, time), "00:00");
}

TEST_F(LastFile, TheReportRowsOfTheLastFileAndTheTotals) {
  // Board 42 has both the later write and the higher number, so both orders must return 42.
  make({{"ZK4D0042.TST", 956, at(1996, 5, 9, 7, 5, 32)}, {"ZK4B0007.TST", 0, at(1996, 5, 8, 9, 0, 0)}});
  // A value that neither file carries, so that a report storing its own result would show up
  // below.
  board_number = 3;
  EXPECT_EQ(last_file_report(1), 42);
  EXPECT_EQ(trimmed(3), "Last File (by date/time) :");
  EXPECT_EQ(trimmed(5), "Filename        date        time     size [bytes]");
  EXPECT_EQ(trimmed(6), "ZK4D0042.TST    1996-05-09  07:05             956");
  EXPECT_EQ(trimmed(8), "Total files :     2         Total size :      956");  // the empty file counts
  EXPECT_TRUE(waits.empty());  // no key wait, no bell
  EXPECT_EQ(platform::bell_count(), 0u);

  EXPECT_EQ(last_file_report(0), 42);
  EXPECT_EQ(trimmed(3), "Last File (by filename)  :");
  EXPECT_EQ(board_number, 3);  // the caller stores the result
}

// Each row of the table makes one directory and runs both keys on it, so the two choices are
// compared on the same files.
TEST_F(LastFile, F6TakesTheHighestNumberAndF7TheLatestWrite) {
  struct Case {
    const char* what;
    std::vector<File> files;
    std::string by_number;  // row 6 after F6
    int16_t number_board;
    std::string by_time;    // row 6 after F7
    int16_t time_board;
    std::string totals;     // row 8
  };
  const time_t early = at(1996, 5, 9, 7, 5, 32);
  const time_t late = at(1996, 5, 10, 8, 0, 0);
  // Ties go by name, not by order of creation: ZK4B0042.TST beats ZK4D0042.TST though it is made
  // second. Seconds 32 and 33 both pack to step 16, so by time they tie and ZK4D0042.TST comes
  // before ZK4D0100.TST.
  const Case cases[] = {
      {"0042 written later, 0100 earlier",
       {{"ZK4D0042.TST", 42, late}, {"ZK4D0100.TST", 100, early}},
       "ZK4D0100.TST    1996-05-09  07:05             100", 100,
       "ZK4D0042.TST    1996-05-10  08:00              42", 42,
       "Total files :     2         Total size :      142"},
      {"any type: B 0100 against D 0042",
       {{"ZK4B0100.TST", 10, early}, {"ZK4D0042.TST", 20, late}},
       "ZK4B0100.TST    1996-05-09  07:05              10", 100,
       "ZK4D0042.TST    1996-05-10  08:00              20", 42,
       "Total files :     2         Total size :       30"},
      {"the same two seconds: the first name wins",
       {{"ZK4D0100.TST", 1, at(1996, 5, 9, 7, 5, 32)}, {"ZK4D0042.TST", 2, at(1996, 5, 9, 7, 5, 33)}},
       "ZK4D0100.TST    1996-05-09  07:05               1", 100,
       "ZK4D0042.TST    1996-05-09  07:05               2", 42,
       "Total files :     2         Total size :        3"},
      {"equal numbers of two types: the first name wins",
       {{"ZK4D0042.TST", 5, early}, {"ZK4B0042.TST", 6, early}},
       "ZK4B0042.TST    1996-05-09  07:05               6", 42,
       "ZK4B0042.TST    1996-05-09  07:05               6", 42,
       "Total files :     2         Total size :       11"},
      {"NOTES.TST counts in the totals but is no board's file, though the latest",
       {{"NOTES.TST", 7, late}, {"ZK4D0042.TST", 5, early}},
       "ZK4D0042.TST    1996-05-09  07:05               5", 42,
       "ZK4D0042.TST    1996-05-09  07:05               5", 42,
       "Total files :     2         Total size :       12"},
      {"another prefix: the entry of the name formed again",
       {{"XY4D0100.TST", 3, late}, {"ZK4D0100.TST", 4, early}},
       "ZK4D0100.TST    1996-05-09  07:05               4", 100,
       "ZK4D0100.TST    1996-05-09  07:05               4", 100,
       "Total files :     2         Total size :        7"},
      {"no board number but from four digits: ZK4D-003.TST, ZK4D42.TST and ZK4D004X.TST are no board's",
       {{"ZK4D-003.TST", 9, late}, {"ZK4D42.TST", 1, late}, {"ZK4D004X.TST", 1, late}, {"ZK4D0002.TST", 4, early}},
       "ZK4D0002.TST    1996-05-09  07:05               4", 2,
       "ZK4D0002.TST    1996-05-09  07:05               4", 2,
       "Total files :     4         Total size :       15"},
      {"no board's file at all: the totals, no file row, board 0",
       {{"ZK4D-003.TST", 9, late}, {"NOTES.TST", 7, early}},
       "", 0,
       "", 0,
       "Total files :     2         Total size :       16"},
      {"write times outside 1980 to 2107 clamped",
       {{"ZK4D0001.TST", 1, at(2150, 6, 1, 12, 0, 0)}, {"ZK4D0002.TST", 2, at(1975, 6, 1, 12, 0, 0)}},
       "ZK4D0002.TST    1980-01-01  00:00               2", 2,
       "ZK4D0001.TST    2107-12-31  23:59               1", 1,
       "Total files :     2         Total size :        3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Each row needs an empty directory, as a *.TST file left by the row before would change the
    // totals and could be chosen.
    testing_support::ScratchDir fresh;
    make(c.files);
    // No file in the table has type F, so a report that took the type from the chosen file would
    // be caught by the check after both keys.
    pcb_type = 'F';
    EXPECT_EQ(report(0), c.by_number);
    EXPECT_EQ(board_number, c.number_board);
    EXPECT_EQ(trimmed(8), c.totals);
    EXPECT_EQ(report(1), c.by_time);
    EXPECT_EQ(board_number, c.time_board);
    EXPECT_EQ(pcb_type, 'F');
    // Even the row without a board's file asks for no key: the warning belongs to a directory
    // without any *.TST file.
    EXPECT_TRUE(waits.empty());
  }
}

// One size of 3221225472 is beyond a signed 32-bit number, and the sum of 6442451944 is beyond an
// unsigned one, where it would wrap to 2147484648.
TEST_F(LastFile, SizesOfGigabytesAddUpWithoutWrapping) {
  write_bytes("ZK4D0001.TST", "x");
  // truncate lengthens an existing file but creates none, so the file is written first. The added
  // length is a hole that takes up no data on disk.
  ASSERT_EQ(truncate("ZK4D0001.TST", 3L << 30), 0);  // 3 GB, sparse
  write_bytes("ZK4D0002.TST", std::string(1000, 'x'));
  write_bytes("ZK4D0003.TST", "x");
  ASSERT_EQ(truncate("ZK4D0003.TST", 3L << 30), 0);
  EXPECT_EQ(last_file_report(0), 3);
  EXPECT_EQ(trimmed(6).substr(41), " 3221225472");  // after the 8 blanks behind the time
  EXPECT_EQ(trimmed(8), "Total files :     3         Total size :  6442451944");
}

// Both names come close to *.TST: one has another extension, the other goes on after it, so a
// match on the beginning of the extension alone would wrongly accept it.
TEST_F(LastFile, NoResultFileAtAllWarnsAndGivesBoard0) {
  write_bytes("ZK4D0042.FLG", "x");
  write_bytes("ZK4D0042.TSTX", "x");
  // Marks the rows the report would use, so that a report that blanks or writes any of them is
  // noticed even though it finds nothing.
  for (int r = 3; r <= 8; ++r) {
    platform::con_gotoxy(1, r);
    platform::con_cputs("kept");
  }
  // The old board must not survive the failed search, so it starts at something other than the
  // expected 0.
  board_number = 42;
  EXPECT_EQ(report(1), "kept");
  EXPECT_EQ(board_number, 0);
  ASSERT_EQ(waits.size(), 1u);
  // The waits hold the screen as it was when the key was asked for; by the end of the test the
  // message row is blank again.
  EXPECT_EQ(waits[0].row(24), "WARNING : No *.TST files found !");
  EXPECT_EQ(waits[0].row(25), "    Press any key ...");
  EXPECT_EQ(waits[0].bells, 1u);
  for (int r = 3; r <= 8; ++r) EXPECT_EQ(trimmed(r), "kept") << r;
  EXPECT_EQ(trimmed(24), "");
}
