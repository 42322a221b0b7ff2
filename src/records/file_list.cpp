// The file list (F5): a box at columns 35 to 55 of rows 4 to 22 with a
// window of 15 names inside it, moved through with the cursor keys; Enter
// shows the highlighted file page by page and brings the list back at the
// same place, ESC ends the command.
#include "records/file_list.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/dos_file.h"
#include "records/file_messages.h"
#include "station/station.h"

char file_page[file_page_rows][file_name_size];
int16_t list_top = 1;
int16_t list_cursor = 1;
int16_t list_prev_top = 1;

namespace {

using namespace platform;

// The box and, inside it, the list window (absolute screen positions).
constexpr int box_left = 35, box_top = 4, box_right = 55, box_bottom = 22;
constexpr int list_left = 37, list_top_row = 5, list_right = 53, list_bottom = 20;
// The list window's last row stays empty: 20 - 5 names.
constexpr int list_rows = list_bottom - list_top_row;
static_assert(list_rows == file_page_rows);

// The viewer: 19 rows a page from row 4, the prompt on row 25.
constexpr int view_first_row = 4;
constexpr int view_page_rows = 19;
// A file line is read in pieces of at most 79 characters.
constexpr int view_line_size = 80;
static_assert(view_line_size <= text_line_size);

// The frame, written as it looks; the screen holds code page 437.
constexpr const char* frame_top = "╔══ files : *.TST ══╗";
constexpr const char* frame_side = "║                   ║";
constexpr const char* frame_bottom = "╚═══════════════════╝";
constexpr int frame_rows = 18;

// "ZK4" + the type letter + "*.TST".
void format_search_pattern(char pattern[file_name_size]) {
  char prefix[5];
  format_file_prefix(prefix);
  std::snprintf(pattern, file_name_size, "%s*.TST", prefix);
}

// Every file of the type's pattern with something in it is listed, a name
// without a board's four digits (ZK4D1.TST, ZK4D-003.TST) too: only a board
// number taken from a name needs them (the last-file report). The size is
// the unsigned 32-bit directory size, so a file of 2 GB or more is listed
// too.
bool listed(const DosFindData& entry) { return entry.size != 0; }

// A count that cannot wrap into the negative, whatever the directory holds.
void count_one(int16_t& count) {
  if (count < INT16_MAX) ++count;
}

void show_frame_line(const char* text, int row) {
  cp437_from_utf8(text, text_line, sizeof text_line);
  show_line(row, 1);
}

void draw_frame() {
  show_frame_line(frame_top, 1);
  for (int row = 2; row < frame_rows; ++row) show_frame_line(frame_side, row);
  show_frame_line(frame_bottom, frame_rows);
}

// One fresh search of the directory fills the page with the listed files
// number first, first + 1, ... and empties the rest of it. With total, the
// search goes on to the end and counts every listed file into it; without,
// it stops as soon as the page is full, so a page near the top of a long
// list costs only the files before it. Returns the number of listed files
// passed over up to the last one put on the page.
int16_t scan_result_files(int rows, int first, int16_t* total) {
  if (rows > file_page_rows) rows = file_page_rows;
  char pattern[file_name_size];
  format_search_pattern(pattern);
  int16_t seen = 0;
  int16_t passed = 0;
  int filled = 0;
  DosFindData entry;
  for (int r = dos_findfirst(pattern, entry, dos_attr_all); r == 0; r = dos_findnext(entry)) {
    if (!listed(entry)) continue;
    count_one(seen);
    if (filled < rows) {
      if (seen >= first) {
        std::snprintf(file_page[filled], file_name_size, "%s", entry.name);
        ++filled;
      }
      passed = seen;
    } else if (!total) {
      break;
    }
  }
  for (int i = filled; i < file_page_rows; ++i) file_page[i][0] = '\0';
  if (total) *total = seen;
  return passed;
}

// Clears the list window, then the whole box in black, and gives the
// screen back as one window.
void remove_box() {
  con_clrscr();
  con_textbackground(color_black);
  con_window(box_left, box_top, box_right, box_bottom);
  con_clrscr();
  con_window(1, 1, screen_cols, screen_rows);
}

}  // namespace

void clear_file_page() {
  for (auto& entry : file_page) entry[0] = '\0';
}

int16_t count_result_files() {
  char pattern[file_name_size];
  format_search_pattern(pattern);
  int16_t count = 0;
  DosFindData entry;
  for (int r = dos_findfirst(pattern, entry, dos_attr_all); r == 0; r = dos_findnext(entry))
    if (listed(entry)) count_one(count);
  return count;
}

int16_t fill_file_page(int rows, int first) { return scan_result_files(rows, first, nullptr); }

void draw_file_page(int rows, int top, int cursor) {
  if (rows > file_page_rows) rows = file_page_rows;
  for (int i = 0; i < rows; ++i) {
    con_gotoxy(1, i + 1);
    if (i == cursor - top) {
      con_textcolor(color_black);
      con_textbackground(color_light_grey);
    } else {
      con_textcolor(color_light_grey);
      con_textbackground(color_blue);
    }
    std::snprintf(text_line, sizeof text_line, "%12.12s", file_page[i]);
    con_cputs(text_line);
  }
  con_textcolor(color_light_grey);
  con_textbackground(color_blue);
}

// One line at a time the highlight stays off the first and the last row of
// the page (the page scrolls as soon as it would reach them); Home, End,
// PgUp and PgDn reach the very start and end of the list.
void move_list_cursor(uint16_t key, int total, int rows, int16_t& top, int16_t& cursor) {
  int t = top;
  int c = cursor;
  switch (key) {
    case key_home:
      t = 1;
      c = 1;
      break;
    case key_up:
      c -= 1;
      if (c < t + 1) t -= 1;
      break;
    case key_pgup:
      t -= rows;
      c -= rows;
      break;
    case key_end:
      t = total - rows + 1;
      c = total;
      break;
    case key_down:
      c += 1;
      if (c > t + rows - 2) t += 1;
      break;
    case key_pgdn:
      t += rows;
      c += rows;
      break;
    default:
      break;
  }
  if (t > total - rows + 1) t = total - rows + 1;
  if (t < 1) t = 1;
  if (c < 1) c = 1;
  if (c > total) c = total;
  top = static_cast<int16_t>(t);
  cursor = static_cast<int16_t>(c);
}

int16_t browse_result_files(char name_out[file_name_size], int reset) {
  con_window(box_left, box_top, box_right, box_bottom);
  con_textbackground(color_blue);
  con_textcolor(color_light_grey);
  draw_frame();

  // One read of the directory gives the total and the first page.
  int16_t total = 0;
  scan_result_files(list_rows, reset ? 1 : list_top, &total);
  std::snprintf(text_line, sizeof text_line, " total: % 4d files ", total);
  show_line(frame_rows, 2);

  con_window(list_left, list_top_row, list_right, list_bottom);
  con_gotoxy(1, 1);

  int16_t result;
  if (total <= 0) {
    name_out[0] = '\0';
    con_gotoxy(2, 2);
    con_cputs("No files !");
    // The box says why; the prompt row, outside the box, that a key ends F5.
    con_window(1, 1, screen_cols, screen_rows);
    con_textbackground(color_black);
    press_any_key();
    con_textbackground(color_blue);
    con_window(list_left, list_top_row, list_right, list_bottom);
    result = -1;
  } else {
    if (reset) {
      list_top = 1;
      list_cursor = 1;
      list_prev_top = 1;
    }
    // Back from the viewer the directory may hold fewer files than before:
    // keep the page and the highlight on files that are still there.
    const int16_t page_read = list_top;
    move_list_cursor(0, total, list_rows, list_top, list_cursor);
    if (list_top != page_read) fill_file_page(list_rows, list_top);
    draw_file_page(list_rows, list_top, list_cursor);
    uint16_t key;
    do {
      list_prev_top = list_top;
      key = get_key();
      move_list_cursor(key, total, list_rows, list_top, list_cursor);
      if (list_top != list_prev_top) fill_file_page(list_rows, list_top);
      draw_file_page(list_rows, list_top, list_cursor);
    } while (key != key_esc && key != key_enter);

    if (key == key_enter) {
      const int entry = list_cursor - list_top;
      const char* chosen = (entry >= 0 && entry < list_rows) ? file_page[entry] : "";
      std::snprintf(name_out, file_name_size, "%s", chosen);
      result = 0;
    } else {
      name_out[0] = '\0';
      result = -2;
    }
  }
  remove_box();
  return result;
}

void view_text_file(const char* name) {
  DosFile* file = dos_fopen(name, "rt");
  if (!file) {
    // The message goes where the selected name stands: blank the row first,
    // so that no tail of the longer name is left after it.
    clear_lines(message_row, message_row);
    report_file_error(1);
    return;
  }
  int shown = 0;
  while (dos_fgets(text_line, view_line_size, file)) {
    const size_t length = std::strlen(text_line);
    if (length > 0 && text_line[length - 1] == '\n') text_line[length - 1] = '\0';
    show_line(view_first_row + shown % view_page_rows, 1);
    ++shown;
    if (shown % view_page_rows == 0) {
      con_gotoxy(1, prompt_row);
      con_cputs("Press any key for next page or ESC to exit ...");
      const uint16_t key = get_key();
      clear_lines(view_first_row, prompt_row);
      if (key == key_esc) break;
    }
  }
  dos_fclose(file);
  // The last page stays until the operator has read it.
  press_any_key();
  clear_lines(3, prompt_row);
}

void file_list_loop(char name[file_name_size]) {
  int reset = 1;
  while (browse_result_files(name, reset) == 0) {
    reset = 0;
    std::snprintf(text_line, sizeof text_line, "Selected File : %12s", name);
    show_line(message_row, 1);
    view_text_file(name);
  }
}
