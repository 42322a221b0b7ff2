/*
 * Keeps the text screen as an in-memory model, a grid of cells with a window, a text position and
 * current colours, in one static object that the functions here share. Text from con_cputs and
 * con_putch passes through put, which wraps it inside the window, while screen_write stores cells
 * directly. Changes to cells, position, cursor shape or activity raise a version number, so a
 * reader can compare two values instead of the whole grid. Drawing and ringing go to the installed
 * view, if there is one.
 */
#include "platform/console.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

struct Console {
  std::array<std::array<Cell, screen_cols>, screen_rows> cells{};
  int left = 1, top = 1, right = screen_cols, bottom = screen_rows;
  int row = 1, column = 1;  // absolute text position
  uint8_t foreground = color_light_grey;
  uint8_t background = color_black;
  uint16_t shape = cursor_bios_default;
  unsigned bells = 0;
  uint64_t version = 0;
  ConsoleActivity activity;
  ConsoleView* view = nullptr;
  std::function<void()> write_hook;

  Console() { reset(); }

  // Background 1 and foreground 15 give 0x1F.
  uint8_t attr() const { return static_cast<uint8_t>(background << 4 | foreground); }

  // The version is raised, not zeroed, so a reader holding an older number still sees a change.
  // The view and the write hook stay installed.
  void reset() {
    for (auto& r : cells) r.fill(Cell{' ', static_cast<uint8_t>(color_light_grey)});
    left = top = 1;
    right = screen_cols;
    bottom = screen_rows;
    row = column = 1;
    foreground = color_light_grey;
    background = color_black;
    shape = cursor_bios_default;
    bells = 0;
    activity = ConsoleActivity{};
    ++version;
  }

  // A line feed moves the position without touching a cell. Any other byte fills the cell at the
  // position, then steps right; past the right edge it goes to the window's left column one row
  // down.
  void put(uint8_t ch) {
    if (ch == '\n') {
      column = left;
      ++row;
      ++version;
      return;
    }
    // After the window's last cell is filled, row is bottom + 1, so this check also keeps the
    // index below inside the grid.
    if (row < top || row > bottom) return;  // below the window: dropped, never scrolled
    cells[row - 1][column - 1] = Cell{ch, attr()};
    if (++column > right) {
      column = left;
      ++row;
    }
    ++version;
  }
};

Console& con() {
  static Console c;
  return c;
}

}  // namespace

void con_clrscr() {
  Console& c = con();
  for (int r = c.top; r <= c.bottom; ++r)
    for (int col = c.left; col <= c.right; ++col) c.cells[r - 1][col - 1] = Cell{' ', c.attr()};
  c.row = c.top;
  c.column = c.left;
  ++c.version;
}

// Window-relative input becomes absolute: with the window's left edge at 10, column 3 is 10 + 3 -
// 1 = 12.
void con_gotoxy(int column, int row) {
  Console& c = con();
  const int col = c.left + column - 1;
  const int r = c.top + row - 1;
  // As on a PC, a position outside the window is ignored.
  if (col < c.left || col > c.right || r < c.top || r > c.bottom) return;
  c.column = col;
  c.row = r;
  ++c.version;
}

int con_wherex() { return con().column - con().left + 1; }
int con_wherey() { return con().row - con().top + 1; }

void con_cputs(const char* text) {
  Console& c = con();
  for (const char* p = text; *p; ++p) c.put(static_cast<uint8_t>(*p));
  // Runs once for the whole string, after its last byte is stored.
  if (c.write_hook) c.write_hook();
}

void con_putch(int ch) {
  Console& c = con();
  c.put(static_cast<uint8_t>(ch));
  if (c.write_hook) c.write_hook();
}

void con_textcolor(int color) { con().foreground = static_cast<uint8_t>(color & 0x0F); }
// Three bits only, so 12 becomes 4.
void con_textbackground(int color) { con().background = static_cast<uint8_t>(color & 0x07); }

void con_window(int left, int top, int right, int bottom) {
  // As conio does, an impossible window is ignored.
  if (left < 1 || top < 1 || right > screen_cols || bottom > screen_rows || left > right ||
      top > bottom)
    return;
  Console& c = con();
  c.left = left;
  c.top = top;
  c.right = right;
  c.bottom = bottom;
  c.row = top;
  c.column = left;
  ++c.version;
}

uint16_t con_get_cursor_shape() { return con().shape; }

void con_set_cursor_shape(uint16_t shape) {
  con().shape = shape;
  ++con().version;
}

void con_bell() {
  Console& c = con();
  ++c.bells;
  if (c.view) c.view->ring();
}

void screen_write(int row, int column, const char* text, uint8_t attr) {
  if (row < 1 || row > screen_rows || column < 1) return;
  Console& c = con();
  // The source text is read only up to column 80; whatever follows is ignored.
  for (const char* p = text; *p && column <= screen_cols; ++p, ++column)
    c.cells[row - 1][column - 1] = Cell{static_cast<uint8_t>(*p), attr};
  ++c.version;
  if (c.write_hook) c.write_hook();
}

// Out-of-range positions give the nearest edge cell. The reference is to the live cell, so later
// writes show through it.
const Cell& screen_cell(int row, int column) {
  row = std::clamp(row, 1, screen_rows);
  column = std::clamp(column, 1, screen_cols);
  return con().cells[row - 1][column - 1];
}

std::string screen_row_text(int row) { return screen_text(row, 1, screen_cols); }

std::string screen_text(int row, int column, int length) {
  std::string s;
  for (int col = column; col < column + length && col <= screen_cols; ++col)
    s.push_back(static_cast<char>(screen_cell(row, col).glyph));
  return s;
}

uint8_t screen_attr(int row, int column) { return screen_cell(row, column).attr; }

// The stored row can lie one or more below the window after its last line; the reported one is
// held inside.
int cursor_row() { return std::clamp(con().row, con().top, con().bottom); }
int cursor_column() { return con().column; }
unsigned bell_count() { return con().bells; }
uint64_t screen_version() { return con().version; }

void console_reset() {
  Console& c = con();
  c.reset();
}

void console_set_test_running(const char* test) {
  Console& c = con();
  // An unchanged name leaves the version alone, so repeated calls do not count as screen changes.
  if (c.activity.test == test) return;
  c.activity.test = test;
  ++c.version;
}

void console_set_high_voltage(bool on) {
  Console& c = con();
  if (c.activity.high_voltage == on) return;
  c.activity.high_voltage = on;
  ++c.version;
}

const ConsoleActivity& console_activity() { return con().activity; }

// Only the pointer is kept, so the view must outlive its installation.
void console_set_view(ConsoleView* view) { con().view = view; }
void console_set_write_hook(std::function<void()> hook) { con().write_hook = std::move(hook); }

void console_present() {
  if (con().view) con().view->present();
}

void console_refresh() {
  if (con().view) con().view->refresh();
}

}  // namespace platform
