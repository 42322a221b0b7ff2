#include "platform/dos_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/disk_full.h"
#include "support/records_fixture.h"

using namespace platform;
using testing_support::directory_names;
using testing_support::file_exists;
using testing_support::local_moment;
using testing_support::read_bytes;
using testing_support::ScratchDir;
using testing_support::set_write_time;
using testing_support::write_bytes;

namespace {

// Every line of a file as dos_fgets hands it out with a buffer of size.
std::vector<std::string> read_pieces(const char* name, int size) {
  std::vector<std::string> pieces;
  DosFile* f = dos_fopen(name, "rt");
  if (!f) return pieces;
  char buffer[128];
  while (dos_fgets(buffer, size, f)) pieces.emplace_back(buffer);
  dos_fclose(f);
  return pieces;
}

// The names a search finds, in the order it gives them.
std::vector<std::string> found(const char* pattern, uint8_t attrib) {
  std::vector<std::string> names;
  DosFindData d;
  for (int r = dos_findfirst(pattern, d, attrib); r == 0; r = dos_findnext(d)) names.emplace_back(d.name);
  return names;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(DosTextFile, NewlinesAreStoredAsCrLf) {
  ScratchDir dir;
  DosFile* f = dos_fopen("OUT.TXT", "w+t");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fputs("\nfirst\n", f), 0);
  EXPECT_EQ(dos_fputs("second\n\n", f), 0);
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_EQ(read_bytes("OUT.TXT"), "\r\nfirst\r\nsecond\r\n\r\n");
}

TEST(DosTextFile, ReadingTurnsLineEndsIntoNewlines) {
  ScratchDir dir;
  // CR LF, a lone LF, a lone CR, a last line without an end.
  write_bytes("IN.TXT", "one\r\ntwo\nthree\rfour\r\n\r\nlast");
  EXPECT_EQ(read_pieces("IN.TXT", 80), (Names{"one\n", "two\n", "three\rfour\n", "\n", "last"}));
}

TEST(DosTextFile, ALongLineArrivesInPiecesOfSizeMinusOne) {
  ScratchDir dir;
  write_bytes("IN.TXT", "abcdefgh\r\nxy\r\n");
  EXPECT_EQ(read_pieces("IN.TXT", 4), (Names{"abc", "def", "gh\n", "xy\n"}));
  // A CR LF that has room for one character becomes the newline.
  EXPECT_EQ(read_pieces("IN.TXT", 10), (Names{"abcdefgh\n", "xy\n"}));
  EXPECT_EQ(read_pieces("IN.TXT", 9), (Names{"abcdefgh", "\n", "xy\n"}));
}

TEST(DosTextFile, CtrlZEndsTheTextAndAppendingDropsATrailingOne) {
  ScratchDir dir;
  write_bytes("MID.TXT", "seen\r\n\x1Ahidden\r\n");
  EXPECT_EQ(read_pieces("MID.TXT", 80), (Names{"seen\n"}));

  write_bytes("END.TXT", "old\r\n\x1A");
  DosFile* f = dos_fopen("END.TXT", "a+t");
  ASSERT_NE(f, nullptr);
  dos_fputs("new\n", f);
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_EQ(read_bytes("END.TXT"), "old\r\nnew\r\n");
}

TEST(DosTextFile, ModesOpenCreateAndRefuseAsDosDoes) {
  ScratchDir dir;
  EXPECT_EQ(dos_fopen("NONE.TXT", "rt"), nullptr);
  EXPECT_EQ(dos_fopen("NONE.TXT", "r+t"), nullptr);
  EXPECT_TRUE(directory_names().empty());

  // Append creates, and appends after what is there.
  for (const char* text : {"a\n", "b\n"}) {
    DosFile* f = dos_fopen("LOG.TXT", "a+t");
    ASSERT_NE(f, nullptr);
    dos_fputs(text, f);
    EXPECT_EQ(dos_fclose(f), 0);
  }
  EXPECT_EQ(read_bytes("LOG.TXT"), "a\r\nb\r\n");

  // Create-and-update empties; the exclusive form never touches an existing file.
  EXPECT_EQ(dos_fopen("LOG.TXT", "w+xt"), nullptr);
  EXPECT_EQ(read_bytes("LOG.TXT"), "a\r\nb\r\n");
  DosFile* w = dos_fopen("LOG.TXT", "w+t");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(dos_filelength(w), 0);
  dos_fclose(w);

  // Read-only files cannot be written.
  write_bytes("RO.TXT", "x\r\n");
  DosFile* r = dos_fopen("RO.TXT", "rt");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(dos_fputs("y\n", r), -1);
  dos_fclose(r);
  EXPECT_EQ(read_bytes("RO.TXT"), "x\r\n");
}

TEST(DosTextFile, OnlyEightThreeNamesInTheCurrentDirectoryOpen) {
  ScratchDir dir;
  std::filesystem::create_directory("SUB");
  std::filesystem::create_directory("ZK4D0042.TST");
  for (const char* name : {"SUB/X.TXT", "../X.TXT", "LONGNAME1.TXT", "X.TEXT", "A B.TXT", "", ".TXT", "X."})
    EXPECT_EQ(dos_fopen(name, "a+t"), nullptr) << name;
  // A directory is no file, whatever the mode.
  EXPECT_EQ(dos_fopen("ZK4D0042.TST", "rt"), nullptr);
  EXPECT_EQ(dos_fopen("ZK4D0042.TST", "a+t"), nullptr);
  EXPECT_EQ(dos_fopen("X.TXT", "ab"), nullptr);  // no binary mode here
  EXPECT_EQ(directory_names(), (Names{"SUB", "ZK4D0042.TST"}));
  EXPECT_TRUE(std::filesystem::is_empty("SUB"));
}

TEST(DosTextFile, NamesAreCaseInsensitive) {
  ScratchDir dir;
  write_bytes("zk4d0042.tst", "old\r\n");
  DosFile* f = dos_fopen("ZK4D0042.TST", "a+t");
  ASSERT_NE(f, nullptr);
  dos_fputs("new\n", f);
  dos_fclose(f);
  EXPECT_EQ(directory_names(), (Names{"zk4d0042.tst"}));
  EXPECT_EQ(read_bytes("zk4d0042.tst"), "old\r\nnew\r\n");
  EXPECT_EQ(read_pieces("Zk4D0042.Tst", 80), (Names{"old\n", "new\n"}));
}

TEST(DosTextFile, UpdateReadsThenRewritesTheStartAndKeepsTheRest) {
  ScratchDir dir;
  write_bytes("F.TXT", "0042  . .\r\ntail\r\n");
  DosFile* f = dos_fopen("F.TXT", "r+t");
  ASSERT_NE(f, nullptr);
  char line[80];
  ASSERT_NE(dos_fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "0042  . .\n");
  EXPECT_EQ(dos_rewind(f), 0);
  EXPECT_EQ(dos_fputs("0042  1", f), 0);
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_EQ(read_bytes("F.TXT"), "0042  1 .\r\ntail\r\n");
}

TEST(DosTextFile, AFlushOrCloseThatCannotReachTheDiskFails) {
  ScratchDir dir;
  DosFile* f = dos_fopen("FULL.TXT", "a+t");
  ASSERT_NE(f, nullptr);
  testing_support::DiskFull full;
  EXPECT_EQ(dos_fputs("line\n", f), 0);  // held in the buffer
  EXPECT_EQ(dos_fflush(f), -1);
  EXPECT_EQ(dos_fflush(f), 0);  // nothing left to write
  dos_fputs("more\n", f);
  EXPECT_EQ(dos_fclose(f), -1);
}

// A line that the disk takes only in part is taken back: the file stays as
// it was before that line, and the next block never starts inside it.
TEST(DosTextFile, AWriteThatFailsHalfWayLeavesNoHalfLine) {
  ScratchDir dir;
  write_bytes("FULL.TST", "first line\r\n");
  {
    // Room for a few bytes more, not for the whole line.
    testing_support::DiskFull full(20);
    DosFile* f = dos_fopen("FULL.TST", "a+t");
    ASSERT_NE(f, nullptr);
    dos_fputs("Cx-Test : board = 0042 : socket = 3\n", f);
    EXPECT_EQ(dos_fflush(f), -1);
    dos_fclose(f);
  }
  EXPECT_EQ(read_bytes("FULL.TST"), "first line\r\n");

  // A line cut off by someone else (a crash, another program) is ended
  // before anything is appended.
  write_bytes("CUT.TST", "first line\r\nCx-Test : bo");
  DosFile* f = dos_fopen("CUT.TST", "a+t");
  ASSERT_NE(f, nullptr);
  dos_fputs("\nnext block\n", f);
  dos_fclose(f);
  EXPECT_EQ(read_bytes("CUT.TST"), "first line\r\nCx-Test : bo\r\n\r\nnext block\r\n");
}

TEST(DosTextFile, FlushAndCloseSucceedOnAFile) {
  ScratchDir dir;
  DosFile* f = dos_fopen("OK.TXT", "a+t");
  ASSERT_NE(f, nullptr);
  dos_fputs("line\n", f);
  EXPECT_EQ(dos_fflush(f), 0);
  EXPECT_EQ(read_bytes("OK.TXT"), "line\r\n");  // on disk before the close
  EXPECT_EQ(dos_fclose(f), 0);
}

TEST(DosRename, NeverReplacesAnExistingFile) {
  ScratchDir dir;
  write_bytes("A.FLG", "flags");
  write_bytes("a.ok", "earlier");
  EXPECT_EQ(dos_rename("A.FLG", "A.OK"), -1);  // the same name to DOS
  EXPECT_EQ(read_bytes("a.ok"), "earlier");
  EXPECT_EQ(read_bytes("A.FLG"), "flags");

  EXPECT_EQ(dos_rename("A.FLG", "B.OK"), 0);
  EXPECT_EQ(directory_names(), (Names{"B.OK", "a.ok"}));
  EXPECT_EQ(read_bytes("B.OK"), "flags");

  EXPECT_EQ(dos_rename("MISSING.FLG", "C.OK"), -1);
  EXPECT_EQ(dos_rename("B.OK", "../C.OK"), -1);
  EXPECT_EQ(directory_names(), (Names{"B.OK", "a.ok"}));
}

TEST(DosSearch, WildcardsMatchAsDosDoes) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.TST", "ZK4D0042.TST", true},   {"*.TST", "ZK4D0042.FLG", false},
      {"*.tst", "ZK4D0042.TST", true},   {"ZK4D*.TST", "zk4d0042.tst", true},
      {"ZK4D*.TST", "ZK4B0042.TST", false}, {"ZK4D*.TST", "ZK4D.TST", true},
      {"ZK4?0042.TST", "ZK4F0042.TST", true}, {"ZK4?0042.TST", "ZK40042.TST", false},
      {"A?.TST", "A.TST", true},          // '?' matches the blank after a short name
      {"A*Z.TST", "ABC.TST", true},       // what follows '*' in its field is ignored
      {"*.*", "README", true},            {"*.*", "X.TST", true},
      {"*", "README", true},              {"*", "X.TST", false},
      {"*.T?", "X.T", true},              {"*.T?", "X.TST", false},
      {"ZK4D0042.TST", "ZK4D0042.TST", true}, {"ZK4D0042.TST", "ZK4D0043.TST", false},
      {"SUB/*.*", "X.TST", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.match) << c.pattern << " on " << c.name;
}

TEST(DosSearch, ValidNamesAreEightThreeOfDosCharacters) {
  for (const char* name : {"A", "ZK4D0042.TST", "12345678.123", "A.B", "$&'()-@^.{}~", "X_Y!#%`.TXT"})
    EXPECT_TRUE(dos_valid_name(name)) << name;
  for (const char* name : {"", ".", "..", ".profile", "123456789.TST", "A.TEXT", "A.", "A.B.C",
                           "A B.TST", "A+B.TST", "A*.TST", "A?.TST", "A[1].TST", "\xC3\x84.TST",
                           "A\\B", "A/B"})
    EXPECT_FALSE(dos_valid_name(name)) << name;
}

TEST(DosSearch, FindsOnlyEightThreeNamesInUpperCaseAndNameOrder) {
  ScratchDir dir;
  for (const char* name : {"zk4d0100.tst", "ZK4D0042.TST", "LONGFILENAME.TST", "A B.TST", "\xC3\x84.TST",
                           ".HIDDEN.TST", "ZK4D0042.TSTX", "NOTES.TST", "ZK4D0042.FLG"})
    write_bytes(name, "x");
  EXPECT_EQ(found("*.TST", dos_attr_all), (Names{"NOTES.TST", "ZK4D0042.TST", "ZK4D0100.TST"}));
  EXPECT_EQ(found("ZK4D*.TST", dos_attr_all), (Names{"ZK4D0042.TST", "ZK4D0100.TST"}));
  EXPECT_EQ(found("zk4d0100.TST", dos_attr_all), (Names{"ZK4D0100.TST"}));
  EXPECT_EQ(found("ZK4B*.TST", dos_attr_all), Names{});
}

TEST(DosSearch, AttributeMaskKeepsOutDirectoriesAndSpecialFilesUnlessAsked) {
  ScratchDir dir;
  write_bytes("PLAIN.TST", "abc");
  write_bytes("LOCKED.TST", "abc");
  std::filesystem::permissions("LOCKED.TST", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  std::filesystem::create_directory("FOLDER.TST");
  std::filesystem::create_symlink("/dev/null", "DEVICE.TST");
  std::filesystem::create_symlink("MISSING", "DANGLING.TST");

  EXPECT_EQ(found("*.TST", dos_attr_normal), (Names{"LOCKED.TST", "PLAIN.TST"}));
  EXPECT_EQ(found("*.TST", dos_attr_read_only | dos_attr_archive), (Names{"LOCKED.TST", "PLAIN.TST"}));
  EXPECT_EQ(found("*.TST", dos_attr_directory), (Names{"FOLDER.TST", "LOCKED.TST", "PLAIN.TST"}));
  EXPECT_EQ(found("*.TST", dos_attr_system), (Names{"DEVICE.TST", "LOCKED.TST", "PLAIN.TST"}));
  EXPECT_EQ(found("*.TST", dos_attr_all), (Names{"DEVICE.TST", "FOLDER.TST", "LOCKED.TST", "PLAIN.TST"}));

  DosFindData d;
  ASSERT_EQ(dos_findfirst("*.TST", d, dos_attr_all), 0);
  const std::vector<uint8_t> expected = {dos_attr_system, dos_attr_directory,
                                         dos_attr_archive | dos_attr_read_only, dos_attr_archive};
  for (uint8_t attrib : expected) {
    EXPECT_EQ(d.attrib, attrib) << d.name;
    dos_findnext(d);
  }
}

TEST(DosSearch, GivesSizeAndPackedLocalWriteTime) {
  ScratchDir dir;
  write_bytes("A.TST", std::string(1234, 'x'));
  set_write_time("A.TST", local_moment(1996, 5, 9, 7, 5, 33));
  write_bytes("OLD.TST", "");
  set_write_time("OLD.TST", local_moment(1975, 6, 1, 12, 0, 0));

  DosFindData d;
  ASSERT_EQ(dos_findfirst("A.TST", d, dos_attr_all), 0);
  EXPECT_EQ(d.size, 1234u);
  EXPECT_EQ(d.date, (16 << 9) | (5 << 5) | 9);
  EXPECT_EQ(d.time, (7 << 11) | (5 << 5) | 16);  // seconds halved
  EXPECT_EQ(dos_findnext(d), -1);

  ASSERT_EQ(dos_findfirst("OLD.TST", d, dos_attr_all), 0);
  EXPECT_EQ(d.size, 0u);
  EXPECT_EQ(d.date, (0 << 9) | (1 << 5) | 1);  // before 1980: 1980-01-01 00:00
  EXPECT_EQ(d.time, 0);
}

TEST(DosSearch, WriteTimesOutsideThePackedYearsBecomeTheNearestItHolds) {
  ScratchDir dir;
  struct Case {
    int year, month, day, hour, minute, second;
    uint16_t date, time;
  };
  constexpr uint16_t first_date = (0 << 9) | (1 << 5) | 1;
  constexpr uint16_t last_date = (127 << 9) | (12 << 5) | 31;
  constexpr uint16_t last_time = (23 << 11) | (59 << 5) | 29;
  const Case cases[] = {
      {1979, 12, 31, 23, 59, 59, first_date, 0},
      {1980, 1, 1, 0, 0, 0, first_date, 0},
      {2107, 12, 31, 23, 59, 58, last_date, last_time},
      {2108, 1, 1, 0, 0, 0, last_date, last_time},
      {2150, 6, 1, 12, 0, 0, last_date, last_time},
  };
  for (const Case& c : cases) {
    write_bytes("T.TST", "x");
    set_write_time("T.TST", local_moment(c.year, c.month, c.day, c.hour, c.minute, c.second));
    DosFindData d;
    ASSERT_EQ(dos_findfirst("T.TST", d, dos_attr_all), 0);
    EXPECT_EQ(d.date, c.date) << c.year;
    EXPECT_EQ(d.time, c.time) << c.year;
  }
}

TEST(DosTextFile, OnlyRegularFilesAreOpenedAndNothingWaits) {
  // A pipe, a device or a directory named like a result or flag file is
  // refused in every mode, at once: nothing blocks, and nothing is written
  // where no one reads it back.
  ScratchDir dir;
  ASSERT_EQ(mkfifo("PIPE.TST", 0644), 0);
  std::filesystem::create_symlink("/dev/zero", "ZERO.TST");
  std::filesystem::create_symlink("/dev/null", "NULL.FLG");
  std::filesystem::create_directory("DIR.TST");
  alarm(10);  // a wait here would hang the test: end it instead
  for (const char* name : {"PIPE.TST", "ZERO.TST", "NULL.FLG", "DIR.TST"}) {
    for (const char* mode : {"rt", "r+t", "a+t", "w+t"}) {
      EXPECT_EQ(dos_fopen(name, mode), nullptr) << name << " " << mode;
    }
    DosLockedOpen outcome;
    EXPECT_EQ(dos_fopen_locked(name, outcome), nullptr) << name;
    EXPECT_EQ(outcome, DosLockedOpen::cannot_open) << name;
  }
  alarm(0);
  EXPECT_TRUE(std::filesystem::is_fifo("PIPE.TST"));
}

TEST(DosTextFile, SymbolicLinksAreRefusedAndNeverFollowed) {
  // Links named like result and flag files, to a file outside the directory,
  // to one inside it, and to nothing (one of them under a lower-case name):
  // every mode refuses them, the files they point to stay as they were, and
  // the missing target is never created.
  ScratchDir dir;
  const std::filesystem::path outside = dir.path() / "outside";
  std::filesystem::create_directory(outside);
  write_bytes((outside / "RECORD.TXT").string(), "kept\r\n");
  write_bytes("INSIDE.TXT", "kept\r\n");
  std::filesystem::create_symlink(outside / "RECORD.TXT", "ZK4D0042.TST");
  std::filesystem::create_symlink("INSIDE.TXT", "ZK4D0042.FLG");
  std::filesystem::create_symlink(outside / "CREATED.TXT", "ZK4D0043.TST");
  std::filesystem::create_symlink("CREATED.TXT", "zk4d0043.flg");
  for (const char* name : {"ZK4D0042.TST", "ZK4D0042.FLG", "ZK4D0043.TST", "ZK4D0043.FLG"}) {
    for (const char* mode : {"rt", "r+t", "a+t", "w+t", "w+xt"})
      EXPECT_EQ(dos_fopen(name, mode), nullptr) << name << " " << mode;
    DosLockedOpen outcome;
    EXPECT_EQ(dos_fopen_locked(name, outcome), nullptr) << name;
    EXPECT_EQ(outcome, DosLockedOpen::cannot_open) << name;
  }
  EXPECT_EQ(read_bytes((outside / "RECORD.TXT").string()), "kept\r\n");
  EXPECT_EQ(read_bytes("INSIDE.TXT"), "kept\r\n");
  EXPECT_FALSE(std::filesystem::exists(outside / "CREATED.TXT"));
  EXPECT_FALSE(std::filesystem::exists("CREATED.TXT"));
}

TEST(DosTextFile, FilesWithMoreThanOneLinkAreRefusedLikeSymbolicLinks) {
  // A result file that is a hard link to a file outside the directory, and
  // a flag file that shares its file with another name inside it: every
  // mode refuses them and nothing is written through them. A file of one
  // link opens as ever.
  ScratchDir dir;
  const std::filesystem::path outside = dir.path() / "outside";
  std::filesystem::create_directory(outside);
  write_bytes((outside / "RECORD.TXT").string(), "kept\r\n");
  write_bytes("INSIDE.TXT", "kept\r\n");
  std::filesystem::create_hard_link(outside / "RECORD.TXT", "ZK4B0050.TST");
  std::filesystem::create_hard_link("INSIDE.TXT", "zk4b0050.flg");
  for (const char* name : {"ZK4B0050.TST", "ZK4B0050.FLG"}) {
    for (const char* mode : {"rt", "r+t", "a+t", "w+t", "w+xt"}) {
      errno = 0;
      EXPECT_EQ(dos_fopen(name, mode), nullptr) << name << " " << mode;
      EXPECT_EQ(errno, EMLINK) << name << " " << mode;
    }
    DosLockedOpen outcome;
    EXPECT_EQ(dos_fopen_locked(name, outcome), nullptr) << name;
    EXPECT_EQ(outcome, DosLockedOpen::cannot_open) << name;
  }
  EXPECT_EQ(read_bytes((outside / "RECORD.TXT").string()), "kept\r\n");
  EXPECT_EQ(read_bytes("INSIDE.TXT"), "kept\r\n");
  // Once the other name is gone, the file is the station's again.
  std::filesystem::remove("INSIDE.TXT");
  DosFile* f = dos_fopen("ZK4B0050.FLG", "a+t");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dos_fclose(f), 0);
}

TEST(DosTextFile, ALockHeldElsewhereIsSeenAndNeverWaitedFor) {
  ScratchDir dir;
  DosLockedOpen outcome;
  DosFile* mine = dos_fopen_locked("ZK4D0042.FLG", outcome);
  ASSERT_NE(mine, nullptr);
  // Another station (another open of the file) finds it busy, at once.
  EXPECT_EQ(dos_fopen_locked("ZK4D0042.FLG", outcome), nullptr);
  EXPECT_EQ(outcome, DosLockedOpen::busy);
  DosFile* result = dos_fopen("ZK4D0042.TST", "a+t");
  DosFile* other = dos_fopen("ZK4D0042.TST", "a+t");
  EXPECT_EQ(dos_trylock(result), 0);
  EXPECT_EQ(dos_trylock(other), 1);
  dos_fclose(result);
  EXPECT_EQ(dos_trylock(other), 0);  // free once the first is closed
  dos_fclose(other);
  dos_fclose(mine);
  DosFile* again = dos_fopen_locked("ZK4D0042.FLG", outcome);
  EXPECT_NE(again, nullptr);
  dos_fclose(again);
}

TEST(DosSearch, ReadsTheDirectoryAfreshAtEveryStart) {
  ScratchDir dir;
  EXPECT_EQ(found("*.TST", dos_attr_all), Names{});
  DosFindData d;
  EXPECT_EQ(dos_findfirst("*.TST", d, dos_attr_all), -1);
  EXPECT_EQ(dos_findnext(d), -1);
  write_bytes("NEW.TST", "x");
  EXPECT_EQ(found("*.TST", dos_attr_all), (Names{"NEW.TST"}));

  // An entry is read as it is handed out: one gone by then is left out, one
  // grown since the start shows its size now.
  write_bytes("OLD.TST", "x");
  write_bytes("ZZZ.TST", "x");
  ASSERT_EQ(dos_findfirst("*.TST", d, dos_attr_all), 0);
  EXPECT_STREQ(d.name, "NEW.TST");
  std::filesystem::remove("OLD.TST");
  write_bytes("ZZZ.TST", "xyz");
  ASSERT_EQ(dos_findnext(d), 0);
  EXPECT_STREQ(d.name, "ZZZ.TST");
  EXPECT_EQ(d.size, 3u);
  EXPECT_EQ(dos_findnext(d), -1);
}

TEST(DosClock, DateAndTimeTextOfAFixedMoment) {
  char date[9];
  char time[9];
  dos_clock_fix(1996, 5, 9, 14, 7, 33);
  dos_date_text(date);
  dos_time_text(time);
  EXPECT_STREQ(date, "05/09/96");
  EXPECT_STREQ(time, "14:07:33");
  dos_clock_fix(2003, 12, 31, 0, 0, 5);
  dos_date_text(date);
  dos_time_text(time);
  EXPECT_STREQ(date, "12/31/03");
  EXPECT_STREQ(time, "00:00:05");
  dos_clock_release();
  dos_date_text(date);
  EXPECT_EQ(std::strlen(date), 8u);
  EXPECT_EQ(date[2], '/');
}

TEST(DosLockedOpen, CreatesAMissingFileAndTellsWhyItCannotOpen) {
  ScratchDir dir;
  DosLockedOpen outcome;
  DosFile* f = dos_fopen_locked("NEW.FLG", outcome);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(outcome, DosLockedOpen::opened);
  EXPECT_EQ(dos_filelength(f), 0);
  EXPECT_EQ(dos_fclose(f), 0);
  EXPECT_TRUE(file_exists("NEW.FLG"));

  std::filesystem::create_directory("DIR.FLG");
  EXPECT_EQ(dos_fopen_locked("DIR.FLG", outcome), nullptr);
  EXPECT_EQ(outcome, DosLockedOpen::cannot_open);

  std::filesystem::create_symlink("NOWHERE/X", "LINK.FLG");
  EXPECT_EQ(dos_fopen_locked("LINK.FLG", outcome), nullptr);
  EXPECT_EQ(outcome, DosLockedOpen::cannot_open);
}

TEST(DosLockedOpen, HoldsTheLockUntilTheClose) {
  ScratchDir dir;
  DosLockedOpen outcome;
  DosFile* f = dos_fopen_locked("SHARED.FLG", outcome);
  ASSERT_NE(f, nullptr);
  // Another station (a process with its own open file) cannot take it.
  auto other_station_can_lock = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open("SHARED.FLG", O_RDWR);
      _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_FALSE(other_station_can_lock());
  dos_fclose(f);
  EXPECT_TRUE(other_station_can_lock());
}
