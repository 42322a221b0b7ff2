// The PC text console: an 80x25 screen model of glyphs and attributes, and
// the conio-like operations the station writes it with.
//
// Glyphs are code page 437 bytes. Every byte is drawn as its glyph, control
// codes included; only the line feed moves the text position (to column 1 of
// the next row of the window). Nothing ever scrolls the fixed screen: text
// that runs past the last row of the window is dropped. The terminal renderer
// shows this model; tests read it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

inline constexpr int screen_cols = 80;
inline constexpr int screen_rows = 25;

// PC colours used by the station.
enum : uint8_t {
  color_black = 0,
  color_blue = 1,
  color_green = 2,
  color_red = 4,
  color_brown = 6,  // shown as yellow behind text
  color_light_grey = 7,
  color_light_red = 12,
  color_bright_white = 15,
};

// An attribute: background << 4 | foreground.
constexpr uint8_t text_attr(int foreground, int background) {
  return static_cast<uint8_t>((background & 0x07) << 4 | (foreground & 0x0F));
}

// Cursor shapes (start scan line in the high byte, end in the low byte).
inline constexpr uint16_t cursor_underline = 0x0707;
inline constexpr uint16_t cursor_block = 0x0007;
inline constexpr uint16_t cursor_bios_default = 0x0607;

struct Cell {
  uint8_t glyph;  // code page 437
  uint8_t attr;   // background << 4 | foreground
};

// --- conio operations (positions 1-based; gotoxy is window-relative) ------
void con_clrscr();                  // blank the window in the current colours, cursor to its 1,1
void con_gotoxy(int column, int row);
int con_wherex();                   // window-relative column
int con_wherey();                   // window-relative row
void con_cputs(const char* text);
void con_putch(int ch);
void con_textcolor(int color);      // 0..15
void con_textbackground(int color); // 0..7
void con_window(int left, int top, int right, int bottom);
uint16_t con_get_cursor_shape();
void con_set_cursor_shape(uint16_t shape);
void con_bell();                    // BEL on standard output: the console's bell
// Text straight into the screen's memory at an absolute row and column, in
// attr, as a PC program writes its video memory: the cursor, the colours
// and the window stay as they are. Text past column 80 is dropped.
void screen_write(int row, int column, const char* text, uint8_t attr);

// --- the model, for the renderer and for tests ----------------------------
const Cell& screen_cell(int row, int column);   // absolute, 1-based
std::string screen_row_text(int row);           // the 80 glyph bytes of a row
std::string screen_text(int row, int column, int length);
uint8_t screen_attr(int row, int column);
int cursor_row();                               // absolute, 1-based
int cursor_column();
unsigned bell_count();
// Changes whenever a cell, the cursor or its shape changes.
uint64_t screen_version();
// Back to the power-on state: blank black screen, full window, grey on black.
void console_reset();

// What the station is doing, for a renderer that cannot show the screen (a
// terminal smaller than 80x25): the test that runs ("" when none) and
// whether the high voltage is on. A change counts as a change of the screen.
struct ConsoleActivity {
  std::string test;
  bool high_voltage = false;
};
void console_set_test_running(const char* test);
void console_set_high_voltage(bool on);
const ConsoleActivity& console_activity();

// What shows the model to the operator: the terminal renderer
// (terminal.cpp), which terminal_open installs for the run and its close
// takes away again; a unit test's stand-in; or none (the model alone). The
// console sits below the renderer that draws it, so it reaches it through
// this and no call of its own.
class ConsoleView {
 public:
  // Draw what changed in the model.
  virtual void present() = 0;
  // Bring the terminal up to date: input that came meanwhile taken in, a
  // change of its size noticed (the screen drawn afresh for it), what
  // changed in the model drawn.
  virtual void refresh() = 0;
  // Sound the bell on the real console.
  virtual void ring() = 0;

 protected:
  ~ConsoleView() = default;
};
// nullptr: none.
void console_set_view(ConsoleView* view);

// Draw what changed in the model on the terminal (a wait for a key does it
// before it sleeps).
void console_present();
// Bring the terminal up to date: what changed in the model drawn, and a
// change of the terminal's size noticed and the screen redrawn for it. The
// call a wait makes so that the operator sees what the station shows. Cheap
// enough for every poll of a card: the terminal is looked at for a resize
// at most once a millisecond, and nothing is drawn when nothing changed.
void console_refresh();
// Tests alone: called after every text output (con_cputs, con_putch), so
// that a message replaced at once by the next one can still be seen.
void console_set_write_hook(std::function<void()> hook);

}  // namespace platform
