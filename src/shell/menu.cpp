// The fixed frame of the screen: two title bars across the top and, on the
// right (columns 57 to 80 of rows 4 to 23), the box listing the function keys.
// Everything else the station shows goes into the work area left of the box.
#include <cstdio>
#include <cstring>

#include "shell/shell.h"
#include "shell/station.h"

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

// The code page 437 byte of a box-drawing character given as UTF-8.
char cp437_of(unsigned codepoint) {
  switch (codepoint) {
    case 0x2500: return '\xC4';  // ─
    case 0x2550: return '\xCD';  // ═
    case 0x2551: return '\xBA';  // ║
    case 0x2554: return '\xC9';  // ╔
    case 0x2557: return '\xBB';  // ╗
    case 0x255A: return '\xC8';  // ╚
    case 0x255D: return '\xBC';  // ╝
    default: return '?';
  }
}

// Translate a frame line into code page 437 (the frame holds only ASCII and
// the box-drawing characters above).
void to_cp437(const char* utf8, char* out, size_t size) {
  size_t n = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p && n + 1 < size;) {
    if (*p < 0x80) {
      out[n++] = static_cast<char>(*p++);
    } else {
      const unsigned codepoint = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      out[n++] = cp437_of(codepoint);
      p += 3;
    }
  }
  out[n] = '\0';
}

void draw(const MenuLine& line) {
  to_cp437(line.text, text_line, sizeof text_line);
  show_line(line.row, line.column);
}

}  // namespace

void draw_menu(int browse) {
  platform::con_clrscr();
  platform::con_textbackground(platform::color_blue);
  platform::con_textcolor(platform::color_bright_white);
  for (const MenuLine& line : frame) {
    if (browse && line.row >= 19 && line.row <= 21) continue;
    draw(line);
  }
  if (browse) {
    char pattern[text_line_size];
    to_cp437(browse_legend[0].text, pattern, sizeof pattern);
    std::snprintf(text_line, sizeof text_line, pattern, 24, 25);
    show_line(browse_legend[0].row, browse_legend[0].column);
    draw(browse_legend[1]);
    draw(browse_legend[2]);
  }
  platform::con_textbackground(platform::color_black);
  platform::con_textcolor(platform::color_light_grey);
}
