// Start-up, the main key loop and command dispatch.
//
// The station prepares the screen and the card bus, runs the hardware test
// once by itself, then reads one key at a time and runs the command the key
// names, each to completion before the next key is read. Until the operator
// has chosen a PCB type every key opens the PCB-type prompt; after that ESC
// ends the program.
#include <cstdio>

#include "bus/bus.h"
#include "measure/measure.h"
#include "shell/shell.h"
#include "shell/station.h"

namespace {

using namespace platform;

// The test dialogue before F2, F3 and F4: board number, connector, the
// instruction to plug the test plug, and Enter.
struct PlugInstruction {
  const char* first_line;  // row 15
  const char* last_line;   // row 17
};

constexpr PlugInstruction cx_plug = {"Insert the Cx-Test plug into :", "and press ENTER ... "};
constexpr PlugInstruction hv_plug = {"Insert the HV-Test plug into :", "and press ENTER ... "};
constexpr PlugInstruction rx_plug = {"Insert the Rx-Test plug into :",
                                     "short all the solder pads and press ENTER ... "};

// Asks for board and connector and waits until the plug is in. A negative
// board number from the prompt keeps the current one.
void test_dialogue(const PlugInstruction& plug, int16_t& board, int16_t& socket) {
  board = ask_board_number();
  if (board < 0)
    board = board_number;
  else
    board_number = board;
  socket = static_cast<int16_t>(ask_connector());

  con_gotoxy(1, 15);
  con_cputs(plug.first_line);
  std::snprintf(text_line, sizeof text_line, "board %04d,   socket %1d", board, socket);
  show_line(16, 10);
  con_gotoxy(1, 17);
  con_cputs(plug.last_line);

  // A short pause, cut short by a key; then only Enter goes on.
  wait_ticks(19);
  while (get_key() != key_enter) {
  }
  clear_lines(11, 17);
}

}  // namespace

int run_command(uint16_t key) {
  if (static_cast<int16_t>(key) <= 0) return 0;
  clear_lines(24, 25);

  int16_t board = 0;
  int16_t socket = 0;
  switch (key) {
    case key_esc:
      return 1;
    case key_f2:
      test_dialogue(cx_plug, board, socket);
      cx_test(board, socket);
      break;
    case key_f3:
      test_dialogue(hv_plug, board, socket);
      break;
    case key_f4:
      test_dialogue(rx_plug, board, socket);
      break;
    case key_f8:
      pcb_type = ask_pcb_type();
      break;
    default:  // Enter, F9, F10, the cursor keys and every other key: nothing
      break;
  }
  return 0;
}

int station_main() {
  flush_keys();
  draw_menu(0);
  const int bus_silent = probe_printer_port();

  if (!bus_silent) {
    // The first pass runs the hardware test (F1) without reading a key.
    uint16_t key = key_f1;
    bool first_pass = true;
    for (;;) {
      flush_keys();
      if (first_pass) {
        first_pass = false;
      } else {
        key = get_key();
        clear_lines(3, 25);
        if (pcb_type != 'B' && pcb_type != 'F' && pcb_type != 'D') key = key_f8;
      }
      const int end = run_command(key);
      std::snprintf(text_line, sizeof text_line, "Key Code : Hex 0x%04X,  Dec % 6d ", key,
                    static_cast<int16_t>(key));
      show_line(25, 15);
      if (end) break;
    }
  }

  // Leave a clear screen in the colours the menu leaves behind.
  con_window(1, 1, screen_cols, screen_rows);
  con_clrscr();
  return 0;
}
