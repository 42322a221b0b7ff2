// The file list (F5): the cursor rules, counting and filling the page from
// the directory, the box on the screen, the viewer, and what the list does
// when the directory changes under it.
#include "records/file_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/records_fixture.h"

using testing_support::write_bytes;

namespace {

using namespace platform;
using Names = std::vector<std::string>;

std::string cp437(const char* utf8) {
  char out[128];
  cp437_from_utf8(utf8, out, sizeof out);
  return out;
}

std::string board_name(int board) {
  char name[16];
  std::snprintf(name, sizeof name, "ZK4D%04d.TST", board);
  return name;
}

// Result files ZK4D0001.TST .. of one line each, made in reverse order so
// that the list's order is not the order of creation.
void make_results(int first, int last) {
  for (int b = last; b >= first; --b) write_bytes(board_name(b), "board " + std::to_string(b) + "\r\n");
}

// A file of numbered lines "line 01", "line 02", ...
void make_lines(const std::string& name, int lines) {
  std::string text;
  char line[24];
  for (int i = 1; i <= lines; ++i) {
    std::snprintf(line, sizeof line, "line %02d\r\n", i);
    text += line;
  }
  write_bytes(name, text);
}

constexpr int list_column = 37;  // the names' first column
constexpr int first_list_row = 5;

class FileList : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    pcb_type = 'D';
    highlight_seen_.clear();
    bells_seen_.clear();
    at_wait.clear();
    keyboard_set_feeder([this](bool blocking) {
      if (!blocking || keys_pending() > 0) return;
      const size_t wait = seen_.size();
      seen_.push_back(screen());
      highlight_seen_.push_back(highlighted_row());
      bells_seen_.push_back(bell_count());
      if (auto action = at_wait.find(wait); action != at_wait.end()) action->second();
      if (script_.empty()) throw testing_support::OperatorGone();
      key_push(script_.front());
      script_.pop_front();
    });
  }

  // The screen row of the list drawn black on grey, or 0.
  static int highlighted_row() {
    for (int r = first_list_row; r < first_list_row + file_page_rows; ++r)
      if (screen_attr(r, list_column) == 0x70) return r;
    return 0;
  }

  // The work-area part of a row (columns 1 to 55) at the n-th key wait.
  std::string row_seen(size_t wait, int r) const { return StationFixture::row_seen(wait, r, 55); }
  // Columns of a row as the screen showed them at a key wait (blanks kept).
  std::string seen_text(size_t wait, int r, int column, int length) const {
    std::string s = StationFixture::row_seen(wait, r);
    s.resize(80, ' ');
    return s.substr(static_cast<size_t>(column - 1), static_cast<size_t>(length));
  }
  // The 15 names of the list at a key wait, blanks trimmed.
  Names list_seen(size_t wait) const {
    Names names;
    for (int i = 0; i < file_page_rows; ++i) {
      std::string name = seen_text(wait, first_list_row + i, list_column, 12);
      name.erase(0, name.find_first_not_of(' '));
      names.push_back(name);
    }
    return names;
  }
  static Names names_of(int first, int last, size_t blanks = 0) {
    Names names;
    for (int b = first; b <= last; ++b) names.push_back(board_name(b));
    names.resize(names.size() + blanks);
    return names;
  }

  // Runs F5 from the command table through the scripted keys.
  bool run_f5() {
    return run_until_idle([] { run_command(key_f5); });
  }

  std::vector<int> highlight_seen_;
  std::vector<unsigned> bells_seen_;
  std::map<size_t, std::function<void()>> at_wait;  // run at the n-th key wait, before its key
  testing_support::ScratchDir dir;
};

}  // namespace

TEST(MoveListCursor, KeysThenClamps) {
  struct Case {
    const char* what;
    uint16_t key;
    int total;
    int16_t top, cursor;
    int16_t want_top, want_cursor;
  };
  const Case cases[] = {
      {"PgDn from the start of 40", key_pgdn, 40, 1, 1, 16, 16},
      {"End of 40: the cursor on the last row", key_end, 40, 1, 1, 26, 40},
      {"Home", key_home, 40, 26, 40, 1, 1},
      {"PgUp from the top clamps the cursor", key_pgup, 40, 1, 5, 1, 1},
      {"PgUp from the second page", key_pgup, 40, 16, 20, 1, 5},
      {"PgDn near the end", key_pgdn, 40, 20, 30, 26, 40},
      {"Up on the first file", key_up, 40, 1, 1, 1, 1},
      {"Down on the last file", key_down, 40, 26, 40, 26, 40},
      {"another key", key_f1, 40, 3, 7, 3, 7},
      {"5 files: End", key_end, 5, 1, 1, 1, 5},
      {"5 files: PgDn", key_pgdn, 5, 1, 2, 1, 5},
      {"5 files: Down on the last", key_down, 5, 1, 5, 1, 5},
      {"5 files: Up", key_up, 5, 1, 3, 1, 2},
      {"5 files: PgUp", key_pgup, 5, 1, 4, 1, 1},
      {"a list that shrank under the page", 0, 10, 6, 20, 1, 10},
  };
  for (const Case& c : cases) {
    int16_t top = c.top, cursor = c.cursor;
    move_list_cursor(c.key, c.total, 15, top, cursor);
    EXPECT_EQ(top, c.want_top) << c.what;
    EXPECT_EQ(cursor, c.want_cursor) << c.what;
  }
}

TEST(MoveListCursor, OneLineAtATimeTheHighlightRestsOnRows14And2) {
  int16_t top = 1, cursor = 1;
  for (int i = 1; i <= 38; ++i) {
    move_list_cursor(key_down, 40, 15, top, cursor);
    EXPECT_EQ(cursor, 1 + i);
    EXPECT_EQ(cursor - top, i < 13 ? i : 13) << "row " << cursor - top + 1 << " after " << i;
  }
  move_list_cursor(key_down, 40, 15, top, cursor);  // the last file: the page ends there
  EXPECT_EQ(top, 26);
  EXPECT_EQ(cursor, 40);
  for (int i = 1; i <= 38; ++i) {
    move_list_cursor(key_up, 40, 15, top, cursor);
    EXPECT_EQ(cursor, 40 - i);
    EXPECT_GE(cursor - top, 1) << "after " << i;
    if (i >= 13) {
      EXPECT_EQ(cursor - top, 1) << "after " << i;
    }
  }
  move_list_cursor(key_up, 40, 15, top, cursor);  // the first file: the page starts there
  EXPECT_EQ(top, 1);
  EXPECT_EQ(cursor, 1);
}

TEST_F(FileList, CountsAndFillsOnlyNonEmptyFilesOfTheCurrentTypeInNameOrder) {
  make_results(1, 40);
  write_bytes("ZK4D0041.TST", "");           // empty: not listed
  write_bytes("ZK4B0001.TST", "x\r\n");      // another type
  write_bytes("NOTES.TST", "x\r\n");
  write_bytes("ZK4D0042.FLG", "x");
  write_bytes("ZK4D0043" + std::string(200, 'X') + ".TST", "x\r\n");  // no 8.3 name
  write_bytes("ZK4D\x1b[2J.TST", "x\r\n");
  write_bytes("ZK4D\xC3\xA9.TST", "x\r\n");
  EXPECT_EQ(count_result_files(), 40);

  EXPECT_EQ(fill_file_page(15, 1), 15);
  EXPECT_EQ(Names(file_page, file_page + 15), names_of(1, 15));
  EXPECT_EQ(fill_file_page(15, 16), 30);
  EXPECT_EQ(Names(file_page, file_page + 15), names_of(16, 30));
  EXPECT_EQ(fill_file_page(15, 30), 40);  // the end of the list: the rest of the page empty
  EXPECT_EQ(Names(file_page, file_page + 15), names_of(30, 40, 4));

  pcb_type = 'B';
  EXPECT_EQ(count_result_files(), 1);
  fill_file_page(15, 1);
  EXPECT_EQ(Names(file_page, file_page + 15), (Names{"ZK4B0001.TST", "", "", "", "", "", "", "", "", "",
                                                     "", "", "", "", ""}));
}

// Every non-empty file of the type's pattern is listed, a name without a
// board's four digits too, in the order of the names; a name shorter than
// 12 characters stands right-aligned in its 12 columns, in the list and on
// the "Selected File" line.
TEST_F(FileList, EveryNonEmptyFileOfThePatternIsListedAShortNameRightAligned) {
  make_results(1, 39);
  write_bytes("ZK4D1.TST", "short name\r\n");
  write_bytes("ZK4D-003.TST", "no board's number\r\n");
  write_bytes("ZK4D2.TST", "");  // empty: not listed
  EXPECT_EQ(count_result_files(), 41);
  press({key_end, key_enter});
  press(key_f1);  // the view's last key
  press(key_esc);
  EXPECT_TRUE(run_f5());
  EXPECT_EQ(seen_text(0, 21, 36, 19), " total:   41 files ");
  EXPECT_EQ(seen_text(0, first_list_row, list_column, 12), "ZK4D-003.TST");
  EXPECT_EQ(seen_text(1, first_list_row + 14, list_column, 12), "   ZK4D1.TST");
  EXPECT_EQ(highlight_seen_[1], first_list_row + 14);
  EXPECT_EQ(row_seen(2, 24), "Selected File :    ZK4D1.TST");
  EXPECT_EQ(row_seen(2, 4), "short name");
}

TEST_F(FileList, TheBoxListsFiveFilesAndTheCursorMovesOverThemOnly) {
  make_results(1, 5);
  press({key_down, key_down, key_down, key_down, key_down, key_end, key_pgdn, key_enter});
  char name[file_name_size] = "stale";
  int16_t result = 99;
  EXPECT_TRUE(run_until_idle([&] { result = browse_result_files(name, 1); }));
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(name, "ZK4D0005.TST");

  EXPECT_EQ(seen_text(0, 4, 35, 21), cp437("╔══ files : *.TST ══╗"));
  for (int r = 5; r <= 20; ++r) EXPECT_EQ(seen_text(0, r, 35, 1), cp437("║")) << r;
  EXPECT_EQ(seen_text(0, 5, 35, 21), cp437("║ ") + "ZK4D0001.TST" + "      " + cp437("║"));
  EXPECT_EQ(seen_text(0, 9, 37, 12), "ZK4D0005.TST");
  EXPECT_EQ(seen_text(0, 21, 35, 21), cp437("╚ total:    5 files ╝"));
  EXPECT_EQ(list_seen(0), (Names{"ZK4D0001.TST", "ZK4D0002.TST", "ZK4D0003.TST", "ZK4D0004.TST",
                                 "ZK4D0005.TST", "", "", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(seen_text(0, 20, 36, 19), std::string(19, ' '));  // the window's last row stays empty
  // The highlight walks rows 1 to 5 of the list and stays on the fifth.
  EXPECT_EQ(highlight_seen_, (std::vector<int>{5, 6, 7, 8, 9, 9, 9, 9}));

  // Leaving removes the box and gives the screen back as one window.
  for (int r = 4; r <= 22; ++r) {
    EXPECT_EQ(row(r, 35, 21), std::string(21, ' ')) << r;
    EXPECT_EQ(screen_attr(r, 35), 0x07) << r;
  }
  con_gotoxy(80, 25);
  con_putch('Z');
  EXPECT_EQ(row(25, 80, 1), "Z");
}

TEST_F(FileList, NoFilesEscAndTheBrowseMenuAroundF5) {
  write_bytes("ZK4F0001.TST", "");  // empty, so nothing to list for type F
  make_results(1, 1);
  pcb_type = 'F';
  char name[file_name_size] = "stale";
  press(key_f1);
  EXPECT_TRUE(run_until_idle([&] { EXPECT_EQ(browse_result_files(name, 1), -1); }));
  EXPECT_STREQ(name, "");
  EXPECT_EQ(seen_text(0, 6, 38, 10), "No files !");
  EXPECT_EQ(seen_text(0, 21, 36, 19), " total:    0 files ");
  EXPECT_EQ(row_seen(0, 25), "    Press any key ...") << "the key that ends F5 is asked for";
  EXPECT_EQ(trimmed(25), "");
  EXPECT_EQ(screen_attr(25, 5), 0x07) << "the prompt row grey on black, outside the box";

  pcb_type = 'D';
  std::snprintf(name, sizeof name, "stale");
  press(key_esc);
  EXPECT_TRUE(run_until_idle([&] { EXPECT_EQ(browse_result_files(name, 1), -2); }));
  EXPECT_STREQ(name, "");

  // F5 from the menu: the browse legend while the list is open, then the
  // plain menu and an empty work area.
  seen_.clear();
  draw_menu(0);
  press(key_esc);
  EXPECT_TRUE(run_f5());
  EXPECT_EQ(seen_text(0, 19, 57, 24), cp437(" ║ ↑ ↓ PgUp PgDn      ║ "));
  EXPECT_EQ(seen_text(0, 21, 57, 24), cp437(" ║ Enter = Select     ║ "));
  EXPECT_EQ(row(19, 57, 24), cp437(" ║                    ║ "));
  for (int r = 3; r <= 25; ++r) EXPECT_EQ(row(r, 1, 55), std::string(55, ' ')) << r;
  EXPECT_EQ(row(4, 57, 24), cp437(" ╔═══════ Menu ═══════╗ "));
}

TEST_F(FileList, AViewComesBackToTheSamePageAndHighlight) {
  make_results(1, 40);
  press({key_pgdn, key_down, key_enter});
  press(key_f1);                  // the view of a one-line file: one key to return
  press({key_up, key_enter});     // back in the list: one line up scrolls, the other file
  press(key_f1);
  press(key_esc);
  EXPECT_TRUE(run_f5());
  EXPECT_EQ(keys_left(), 0);
  ASSERT_EQ(seen_.size(), 8u);

  EXPECT_EQ(list_seen(1), names_of(16, 30));
  EXPECT_EQ(highlight_seen_[2], 6);  // file 17 on the list's second row
  // The viewer: the selected name on row 24, the file from row 4.
  EXPECT_EQ(row_seen(3, 24), "Selected File : ZK4D0017.TST");
  EXPECT_EQ(row_seen(3, 4), "board 17");
  EXPECT_EQ(row_seen(3, 25), "    Press any key ...");  // the last key of a view is asked for
  // The list again: same page, same highlight, the total drawn afresh.
  EXPECT_EQ(list_seen(4), names_of(16, 30));
  EXPECT_EQ(highlight_seen_[4], 6);
  EXPECT_EQ(seen_text(4, 21, 36, 19), " total:   40 files ");
  EXPECT_EQ(row_seen(6, 24), "Selected File : ZK4D0016.TST");
  EXPECT_EQ(row_seen(6, 4), "board 16");
  EXPECT_EQ(list_seen(7), names_of(15, 29));
  EXPECT_EQ(highlight_seen_[7], 6);
}

TEST_F(FileList, TheDirectoryIsReadAfreshForEveryFill) {
  make_results(1, 20);
  at_wait[0] = [] { make_results(0, 0); };  // a new file at the head of the list
  at_wait[2] = [] {                         // 11 files go while the viewer is open
    for (int b = 0; b <= 10; ++b) std::filesystem::remove(board_name(b));
  };
  press({key_end, key_enter, key_f1, key_esc});
  EXPECT_TRUE(run_f5());
  EXPECT_EQ(keys_left(), 0);
  // End moved the page, and its fill found the new file.
  EXPECT_EQ(list_seen(1), names_of(5, 19));
  EXPECT_EQ(row_seen(2, 24), "Selected File : ZK4D0019.TST");
  // Back from the view: ten files are left; page and highlight stay on them.
  EXPECT_EQ(seen_text(3, 21, 36, 19), " total:   10 files ");
  EXPECT_EQ(list_seen(3), names_of(11, 20, 5));
  EXPECT_EQ(highlight_seen_[3], 14);
}

TEST_F(FileList, AFileOfOneGigabyteIsListedAndShownPageByPage) {
  make_lines("ZK4D0001.TST", 30);
  ASSERT_EQ(truncate("ZK4D0001.TST", 1L << 30), 0);  // sparse: the rest reads as NULs
  press({key_enter, key_f1, key_esc, key_f1, key_esc});
  EXPECT_TRUE(run_f5());
  EXPECT_EQ(keys_left(), 0);
  EXPECT_EQ(seen_text(0, 21, 36, 19), " total:    1 files ");
  EXPECT_EQ(row_seen(1, 4), "line 01");
  EXPECT_EQ(row_seen(1, 22), "line 19");
  EXPECT_EQ(row_seen(2, 4), "line 20");
  EXPECT_EQ(row_seen(2, 14), "line 30");
  EXPECT_EQ(row_seen(2, 15), "");  // NULs from here on
}

TEST_F(FileList, TheViewerPagesBy19RowsAndAsksForOneMoreKey) {
  struct Case {
    const char* what;
    int lines;
    std::vector<uint16_t> keys;
    std::vector<std::string> row4;   // row 4 at each key wait
    std::vector<std::string> row22;  // row 22 at each key wait
    std::vector<bool> prompt;        // the page prompt on row 25 (else the view's last key)
  };
  const std::string page_prompt = "Press any key for next page or ESC to exit ...";
  const std::string last_key_prompt = "    Press any key ...";
  const Case cases[] = {
      {"18 lines", 18, {key_f1}, {"line 01"}, {""}, {false}},
      {"exactly 19 lines", 19, {key_f1, key_f1}, {"line 01", ""}, {"line 19", ""}, {true, false}},
      {"ESC at the page prompt", 19, {key_esc, key_f1}, {"line 01", ""}, {"line 19", ""}, {true, false}},
      {"25 lines", 25, {key_f1, key_f1}, {"line 01", "line 20"}, {"line 19", ""}, {true, false}},
      {"ESC on the first of three pages", 57, {key_esc, key_f1}, {"line 01", ""}, {"line 19", ""},
       {true, false}},
      {"three full pages", 57, {key_f1, key_f1, key_f1, key_f1}, {"line 01", "line 20", "line 39", ""},
       {"line 19", "line 38", "line 57", ""}, {true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    make_lines("ZK4D0001.TST", c.lines);
    for (uint16_t k : c.keys) press(k);
    EXPECT_TRUE(run_until_idle([] { view_text_file("ZK4D0001.TST"); }));
    ASSERT_EQ(seen_.size(), c.keys.size());
    for (size_t w = 0; w < seen_.size(); ++w) {
      EXPECT_EQ(row_seen(w, 4), c.row4[w]) << w;
      EXPECT_EQ(row_seen(w, 22), c.row22[w]) << w;
      EXPECT_EQ(row_seen(w, 25), c.prompt[w] ? page_prompt : last_key_prompt) << w;
    }
    for (int r = 3; r <= 25; ++r) EXPECT_EQ(row(r, 1, 55), std::string(55, ' ')) << r;
  }
}

TEST_F(FileList, TheViewerDrawsEveryByteAsItsGlyphAndCutsLongLines) {
  const std::string control = "A\x1b[2J\x07\x1b]0;x\x07\xC9\xCD\xBB\x01";
  write_bytes("ZK4D0001.TST",
              control + std::string("\r\nB\0hidden\r\n", 12) + std::string(100, 'L') + "\r\nend\r\n");
  press(key_f1);
  const unsigned bells = bell_count();
  EXPECT_TRUE(run_until_idle([] { view_text_file("ZK4D0001.TST"); }));
  EXPECT_EQ(row_seen(0, 4), control);   // each byte a glyph in the screen, nothing interpreted
  EXPECT_EQ(row_seen(0, 5), "B");       // a NUL ends the text of its line
  EXPECT_EQ(StationFixture::row_seen(0, 6), std::string(79, 'L'));
  EXPECT_EQ(row_seen(0, 7), std::string(21, 'L'));
  EXPECT_EQ(row_seen(0, 8), "end");
  EXPECT_EQ(bells_seen_[0], bells);     // a BEL in the file rings nothing
}

TEST_F(FileList, AFileThatCannotBeOpenedReportsCode1AndTheListComesBack) {
  make_results(1, 4);
  std::filesystem::remove("ZK4D0002.TST");
  std::filesystem::create_directory("ZK4D0002.TST");  // listed by its size, but no file
  ASSERT_EQ(mkfifo("ZK4D0009.TST", 0644), 0);         // size 0: never listed
  EXPECT_EQ(count_result_files(), 4);
  at_wait[4] = [] { std::filesystem::remove("ZK4D0003.TST"); };  // gone between list and view
  press({key_down, key_enter, key_f1});  // the folder, then the key for the message
  press({key_down, key_enter, key_f1});  // the file that went while the list waited
  press(key_esc);
  EXPECT_TRUE(run_f5());
  EXPECT_EQ(keys_left(), 0);
  ASSERT_EQ(seen_.size(), 7u);
  for (size_t w : {2u, 5u}) {
    EXPECT_EQ(row_seen(w, 24), ">> Can't open input file !") << w;  // the whole message row
    EXPECT_EQ(row_seen(w, 25), "    Press any key ...") << w;
    EXPECT_GT(bells_seen_[w], bells_seen_[w - 1]) << w;
    EXPECT_EQ(seen_text(w + 1, 4, 35, 21), cp437("╔══ files : *.TST ══╗")) << w;
  }
  EXPECT_EQ(highlight_seen_[3], 6);  // the list came back where it was
  EXPECT_EQ(seen_text(6, 21, 36, 19), " total:    3 files ");
  EXPECT_EQ(list_seen(6), (Names{"ZK4D0001.TST", "ZK4D0002.TST", "ZK4D0004.TST", "", "", "", "", "", "",
                                 "", "", "", "", "", ""}));

  // A pipe is never opened for reading, so nothing waits for its writer.
  seen_.clear();
  press(key_f1);
  alarm(10);
  EXPECT_TRUE(run_until_idle([] { view_text_file("ZK4D0009.TST"); }));
  alarm(0);
  EXPECT_EQ(row_seen(0, 24), ">> Can't open input file !");
}
