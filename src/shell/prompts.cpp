// The operator prompts: board serial number and connector for the test
// dialogue, and the PCB type with the B/F switch check for F8. They sit in
// rows 11 to 16 of the work area and read the keyboard character by
// character with echo.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bus/capacitance_cards.h"
#include "shell/shell.h"
#include "station/pcb_type.h"
#include "station/station.h"

namespace {

// The B/F switch of the Cx-Test card: bit 0x40 of its status, set at B.
constexpr int bf_switch_at_b = 0x40;

// Delete the character at 1-based position pos of field, closing the gap.
void delete_at(char* field, int pos) {
  const int length = static_cast<int>(std::strlen(field));
  if (pos >= 1 && pos <= length) std::memmove(field + pos - 1, field + pos, static_cast<size_t>(length - pos + 1));
}

}  // namespace

// The serial number field: up to four characters, pre-filled with the current
// board number. Insert mode at the start, Ins switches to overwrite (block
// cursor) and back; Enter accepts four characters only.
int16_t ask_board_number() {
  std::snprintf(text_line, sizeof text_line, "Enter the PCB serial number (last 4 digits) : ");
  show_line(11, 1);

  // Four characters, the terminator and one spare for the insert; room
  // for any 16-bit number before it is cut to four.
  char field[8];
  std::snprintf(field, sizeof field, "%04d", board_number);
  field[4] = '\0';
  int cursor = 5;
  bool insert_mode = true;

  for (;;) {
    const int length = static_cast<int>(std::strlen(field));
    if (cursor < 1) cursor = 1;
    if (cursor > 5) cursor = 5;
    if (cursor > length + 1) cursor = length + 1;
    platform::con_gotoxy(1, 12);
    platform::con_cputs(field);
    platform::con_cputs("     ");
    platform::con_gotoxy(cursor, 12);

    const int ch = platform::dos_getche();
    if (ch == 8) {  // Backspace
      if (cursor > 1) --cursor;
      delete_at(field, cursor);
    } else if (ch == 13) {  // Enter
      if (length == 4) break;
      std::snprintf(text_line, sizeof text_line, "WARNING : Need 4 numbers !");
      show_message(ring_bell, wait_for_key);
    } else if (ch == 0 || ch == 0xE0) {  // an extended key: its scan code follows
      switch (platform::dos_getche()) {
        case 0x47: cursor = 1; break;                            // Home
        case 0x4B: if (cursor > 1) --cursor; break;              // Left
        case 0x4D: if (cursor <= length) ++cursor; break;        // Right
        case 0x4F: cursor = length + 1; break;                   // End
        case 0x52:                                               // Ins
          insert_mode = !insert_mode;
          platform::con_set_cursor_shape(insert_mode ? platform::cursor_underline : platform::cursor_block);
          break;
        case 0x53: delete_at(field, cursor); break;              // Del
        default: break;
      }
    } else if (ch >= '0' && ch <= '9') {
      if (cursor == 5) continue;
      char* at = field + cursor - 1;
      if (insert_mode) {
        // The characters from the cursor on move right; a fifth falls off.
        std::memmove(at + 1, at, std::strlen(at) + 1);
        *at = static_cast<char>(ch);
        field[4] = '\0';
      } else {
        if (*at == '\0') at[1] = '\0';
        *at = static_cast<char>(ch);
      }
      ++cursor;
    } else if (ch >= 32) {
      std::snprintf(text_line, sizeof text_line, ">> ERROR : Use numbers only, please !");
      show_message(ring_bell, wait_for_key);
    }
    // ESC and every other control code: ignored.
  }

  if (platform::con_get_cursor_shape() != platform::cursor_underline)
    platform::con_set_cursor_shape(platform::cursor_underline);
  return static_cast<int16_t>(std::atoi(field));
}

// The connector: one digit from 1 to the number of connectors of the type.
int ask_connector() {
  const int count = connector_count(pcb_type);
  for (;;) {
    clear_lines(13, 13);
    std::snprintf(text_line, sizeof text_line, "Enter the connector number [ 1 - %d ] : ", count);
    show_line(13, 1);
    const int ch = platform::dos_getche();
    if (ch >= '1' && ch <= '9' && ch - '0' <= count) return ch - '0';
  }
}

// The PCB type, B, F or D; the B/F switch on the test hardware must match it
// (B for type B, F for types F and D) before the prompt lets go.
char ask_pcb_type() {
  char type = 0;
  for (;;) {
    clear_lines(13, 13);
    std::snprintf(text_line, sizeof text_line, "Enter the PCB/Type [ B, F or D ] : ");
    show_line(13, 1);
    const int ch = platform::dos_getche();
    if (ch == 'B' || ch == 'b' || ch == 'F' || ch == 'f' || ch == 'D' || ch == 'd') {
      type = static_cast<char>(ch & ~0x20);
      break;
    }
    flush_keys();
    platform::con_bell();
  }
  clear_lines(14, 16);

  for (;;) {
    const int switch_state = cx_status_read() & bf_switch_at_b;
    std::snprintf(text_line, sizeof text_line, "swstat = 0x%02X", switch_state);
    show_line(14, 1);
    const char needed = switch_position_for(type);
    if ((needed == 'B') == (switch_state != 0)) break;
    std::snprintf(text_line, sizeof text_line, "Please, set the B/F-switch on the RC-tets module to %c ",
                  needed);
    show_line(15, 1);
    std::snprintf(text_line, sizeof text_line, "and press the ENTER key !");
    show_line(16, 1);
    // Where the switch is out of the operator's reach, the key that flips it.
    if (bf_switch_key != 0) {
      char hint[text_line_size];
      std::snprintf(hint, sizeof hint, ">> F%d flips the B/F-switch of the simulated rig", bf_switch_key);
      show_notice(hint);
    }
    platform::con_bell();
    while (get_key() != platform::key_enter) {
    }
    clear_lines(13, 16);
  }
  if (bf_switch_key != 0) show_notice("");
  clear_lines(13, 16);
  return type;
}
