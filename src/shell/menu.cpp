// The fixed frame of the screen: two title bars across the top and, on the
// right (columns 57 to 80 of rows 4 to 23), the box listing the function keys.
// Everything else the station shows goes into the work area left of the box.
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "shell/shell.h"
#include "station/station.h"

namespace {

// The frame is written here in box-drawing characters as they look; the
// screen holds code page 437, so each line is translated when it is drawn.
struct MenuLine {
  int row;
  int column;
  const char* text;
};

constexpr MenuLine frame[] = {
    {1, 1, " ─────── Patch-Panel Test Program ───────────────────────────────────────────── "},
    {2, 1, " ──────────────────────────────────────────────────────── Drel, Quorin ──────── "},
    {4, 57, " ╔═══════ Menu ═══════╗ "},
    {5, 57, " ║                    ║ "},
    {6, 57, " ║ F1 - Hardware Test ║ "},
    {7, 57, " ║ F2 - Capacitors    ║ "},
    {8, 57, " ║ F3 - High Voltage  ║ "},
    {9, 57, " ║ F4 - Resistance    ║ "},
    {10, 57, " ║                    ║ "},
    {11, 57, " ║ F5 - File List     ║ "},
    {12, 57, " ║ F6 - Last File (N) ║ "},
    {13, 57, " ║ F7 - Last File (T) ║ "},
    {14, 57, " ║ F8 - PCB Type B/F  ║ "},
    {15, 57, " ║                    ║ "},
    {16, 57, " ║ F9 -               ║ "},
    {17, 57, " ║ F10-               ║ "},
    {18, 57, " ║                    ║ "},
    {19, 57, " ║                    ║ "},
    {20, 57, " ║                    ║ "},
    {21, 57, " ║                    ║ "},
    {22, 57, " ║                    ║ "},
    {23, 57, " ╚════ ESC - Exit ════╝ "},
};

// The browse legend replaces rows 19 to 21 of the box; row 19 takes the up
// and down arrows (code page 437 characters 24 and 25) through %c.
constexpr MenuLine browse_legend[] = {
    {19, 57, " ║ %c %c PgUp PgDn      ║ "},
    {20, 57, " ║ Home  End   ESC    ║ "},
    {21, 57, " ║ Enter = Select     ║ "},
};

void draw(const MenuLine& line) {
  platform::cp437_from_utf8(line.text, text_line, sizeof text_line);
  show_line(line.row, line.column);
}

}  // namespace

void draw_menu(int browse) {
  platform::con_window(1, 1, platform::screen_cols, platform::screen_rows);
  platform::con_clrscr();
  platform::con_textbackground(platform::color_blue);
  platform::con_textcolor(platform::color_bright_white);
  for (const MenuLine& line : frame) {
    if (browse && line.row >= 19 && line.row <= 21) continue;
    draw(line);
  }
  if (browse) {
    char pattern[text_line_size];
    platform::cp437_from_utf8(browse_legend[0].text, pattern, sizeof pattern);
    std::snprintf(text_line, sizeof text_line, pattern, 24, 25);
    show_line(browse_legend[0].row, browse_legend[0].column);
    draw(browse_legend[1]);
    draw(browse_legend[2]);
  }
  platform::con_textbackground(platform::color_black);
  platform::con_textcolor(platform::color_light_grey);
}
