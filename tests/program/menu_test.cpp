// The menu frame, cell by cell, colours included.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "shell/shell.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

// The screen's code page 437 box-drawing glyphs back in UTF-8, for comparing
// rows with the frame as it is drawn on paper.
std::string as_utf8(const std::string& cp437) {
  std::string s;
  // The bytes must be unsigned: as a signed char 0xC4 would be negative and match no case below.
  for (unsigned char c : cp437) {
    switch (c) {
      case 0xC4: s += "─"; break;
      case 0xCD: s += "═"; break;
      case 0xBA: s += "║"; break;
      case 0xC9: s += "╔"; break;
      case 0xBB: s += "╗"; break;
      case 0xC8: s += "╚"; break;
      case 0xBC: s += "╝"; break;
      // Codes 24 and 25 are control characters in ASCII but arrows on this code page's screen.
      case 24: s += "↑"; break;
      case 25: s += "↓"; break;
      default: s += static_cast<char>(c);
    }
  }
  return s;
}

const char* const title_rows[] = {
    " ─────── Patch-Panel Test Program ───────────────────────────────────────────── ",
    " ──────────────────────────────────────────────────────── Drel, Quorin ──────── ",
};

const char* const box_rows[] = {
    " ╔═══════ Menu ═══════╗ ", " ║                    ║ ", " ║ F1 - Hardware Test ║ ",
    " ║ F2 - Capacitors    ║ ", " ║ F3 - High Voltage  ║ ", " ║ F4 - Resistance    ║ ",
    " ║                    ║ ", " ║ F5 - File List     ║ ", " ║ F6 - Last File (N) ║ ",
    " ║ F7 - Last File (T) ║ ", " ║ F8 - PCB Type B/F  ║ ", " ║                    ║ ",
    " ║ F9 -               ║ ", " ║ F10-               ║ ", " ║                    ║ ",
    " ║                    ║ ", " ║                    ║ ", " ║                    ║ ",
    " ║                    ║ ", " ╚════ ESC - Exit ════╝ ",
};

// The high half of an attribute is the background and the low half the text colour: 0x1F is 1,
// blue, under 15, bright white.
constexpr uint8_t menu_colours = 0x1F;  // bright white on blue
constexpr uint8_t work_colours = 0x07;  // light grey on black

class Menu : public testing_support::StationFixture {
 protected:
  // The rows are a parameter because the browse menu differs from the plain one only inside the
  // box.
  void expect_frame(const char* const* rows) {  // the 20 rows of the box
    for (int r = 1; r <= 2; ++r) {
      EXPECT_EQ(as_utf8(row(r)), title_rows[r - 1]) << "row " << r;
      for (int c = 1; c <= 80; ++c) EXPECT_EQ(screen_attr(r, c), menu_colours) << r << "," << c;
    }
    for (int r = 3; r <= 25; ++r) {
      const bool box_row = r >= 4 && r <= 23;
      EXPECT_EQ(row(r, 1, 56), std::string(56, ' ')) << "row " << r;
      if (box_row) {
        // The row is cut to its 24 cells before the conversion, since a box glyph is one byte on
        // the screen but three in UTF-8. Screen row 4 is entry 0.
        EXPECT_EQ(as_utf8(row(r, 57, 24)), rows[r - 4]) << "row " << r;
      }
      for (int c = 1; c <= 80; ++c)
        EXPECT_EQ(screen_attr(r, c), box_row && c >= 57 ? menu_colours : work_colours) << r << "," << c;
    }
  }
};

TEST_F(Menu, PlainMenuCellByCell) {
  draw_menu(0);
  expect_frame(box_rows);
}

TEST_F(Menu, BrowseMenuShowsTheListKeysAndThePlainMenuRemovesThem) {
  // The text covers columns 10 to 37, which expect_frame wants blank, so drawing must clear the
  // work area too.
  con_gotoxy(10, 10);
  con_cputs("left over from the work area");
  draw_menu(1);
  const char* browse_rows[20];
  // Only the pointers are copied; box_rows keeps its plain rows for the second comparison.
  for (int i = 0; i < 20; ++i) browse_rows[i] = box_rows[i];
  // Entries 15 to 17 are screen rows 19 to 21, empty in the plain box, so the later plain drawing
  // has to overwrite the list keys.
  browse_rows[15] = " ║ ↑ ↓ PgUp PgDn      ║ ";
  browse_rows[16] = " ║ Home  End   ESC    ║ ";
  browse_rows[17] = " ║ Enter = Select     ║ ";
  expect_frame(browse_rows);
  draw_menu(0);
  expect_frame(box_rows);
}

TEST_F(Menu, LeavesLightGreyOnBlack) {
  // Yellow on red is neither the menu's colours nor the work area's, so the menu must set the
  // final colours itself.
  con_textcolor(14);
  con_textbackground(4);
  draw_menu(0);
  con_gotoxy(1, 3);
  // A character written afterwards takes the colours now in force, which the cells drawn by the
  // menu would not reveal.
  con_cputs("x");
  EXPECT_EQ(screen_attr(3, 1), work_colours);
}

}  // namespace
