// The commands of the menu keys, as one table: the key, the plug
// instruction of the test dialogue that comes before a board test, the
// action, and whether typed-ahead keys are discarded right before and right
// after the action. run_command looks the key up and runs its row.
#include <cstdio>

#include "measure/capacitance.h"
#include "measure/hardware.h"
#include "measure/high_voltage.h"
#include "measure/resistance.h"
#include "records/file_list.h"
#include "records/last_file.h"
#include "shell/shell.h"
#include "station/station.h"

namespace {

using namespace platform;

// The instruction to plug the test plug, rows 15 and 17 of the dialogue.
struct PlugInstruction {
  const char* first_line;  // row 15
  const char* last_line;   // row 17
};

constexpr PlugInstruction cx_plug = {"Insert the Cx-Test plug into :", "and press ENTER ... "};
constexpr PlugInstruction hv_plug = {"Insert the HV-Test plug into :", "and press ENTER ... "};
constexpr PlugInstruction rx_plug = {"Insert the Rx-Test plug into :",
                                     "short all the solder pads and press ENTER ... "};

// The board and connector a board test runs on (from the test dialogue).
struct Target {
  int16_t board;
  int16_t socket;
};

// An action's result: 1 ends the program, else 0.
using Action = int (*)(const Target& target);

struct Command {
  uint16_t key;
  const PlugInstruction* plug;  // a board test: the test dialogue runs first
  Action action;
  bool flush_around;            // typed-ahead keys discarded before and after the action
  const char* test;             // a test's name while it runs (nullptr: no test)
};

int end_station(const Target&) { return 1; }

int run_hardware_test(const Target&) {
  hardware_test();
  return 0;
}

int run_capacitance_test(const Target& t) {
  cx_test(t.board, t.socket);
  return 0;
}

int run_high_voltage_test(const Target& t) {
  hv_test(t.board, t.socket, HvTestForm::full_test);
  return 0;
}

int run_resistance_test(const Target& t) {
  rx_test(t.board, t.socket);
  return 0;
}

// F5: the file list between the browse menu and the plain menu.
int run_file_list(const Target&) {
  char name[file_name_size] = "";
  draw_menu(1);
  file_list_loop(name);
  clear_lines(3, 25);
  draw_menu(0);
  return 0;
}

int report_last_file_by_number(const Target&) {
  board_number = last_file_report(0);
  return 0;
}

int report_last_file_by_time(const Target&) {
  board_number = last_file_report(1);
  return 0;
}

int choose_pcb_type(const Target&) {
  pcb_type = ask_pcb_type();
  return 0;
}

// Keys without a row (Enter, F9, F10, the cursor keys, every other key) do
// nothing.
constexpr Command commands[] = {
    {key_esc, nullptr, end_station, false, nullptr},
    {key_f1, nullptr, run_hardware_test, false, "the hardware test (F1)"},
    {key_f2, &cx_plug, run_capacitance_test, false, "Cx-Test (F2)"},
    {key_f3, &hv_plug, run_high_voltage_test, true, "HV-Test (F3)"},
    {key_f4, &rx_plug, run_resistance_test, false, "Rx-Test (F4)"},
    {key_f5, nullptr, run_file_list, false, nullptr},
    {key_f6, nullptr, report_last_file_by_number, false, nullptr},
    {key_f7, nullptr, report_last_file_by_time, false, nullptr},
    {key_f8, nullptr, choose_pcb_type, false, nullptr},
};

// The pause before the plug check, 19 to 20 ticks (about 1.1 s), so that
// the plug is seated: it runs its whole time whatever is typed. Returns
// whether an Enter was typed in it (the operator who plugged in and pressed
// Enter at once); every other key typed in it is dropped.
constexpr int plug_pause_ticks = 19;

bool enter_in_plug_pause() {
  bool enter = false;
  for (int tick = 0; tick <= plug_pause_ticks; ++tick) {
    wait_ticks(0);
    while (bios_key_ready())
      if (bios_key_read() == key_enter) enter = true;
  }
  return enter;
}

// The test dialogue before a board test: board number, connector, the
// instruction to plug the test plug, and Enter. A negative board number from
// the prompt keeps the current one.
Target test_dialogue(const PlugInstruction& plug) {
  Target t;
  t.board = ask_board_number();
  if (t.board < 0)
    t.board = board_number;
  else
    board_number = t.board;
  t.socket = static_cast<int16_t>(ask_connector());

  con_gotoxy(1, 15);
  con_cputs(plug.first_line);
  std::snprintf(text_line, sizeof text_line, "board %04d,   socket %1d", t.board, t.socket);
  show_line(16, 10);
  con_gotoxy(1, 17);
  con_cputs(plug.last_line);

  // Then only Enter goes on: one typed in the pause counts, once the pause
  // is over.
  if (!enter_in_plug_pause()) {
    while (get_key() != key_enter) {
    }
  }
  clear_lines(11, 17);
  return t;
}

}  // namespace

int run_command(uint16_t key) {
  if (static_cast<int16_t>(key) <= 0) return 0;
  clear_lines(24, 25);
  for (const Command& command : commands) {
    if (command.key != key) continue;
    const Target target = command.plug ? test_dialogue(*command.plug) : Target{board_number, 0};
    if (command.flush_around) flush_keys();
    if (command.test) show_test_running(command.test);
    const int result = command.action(target);
    if (command.test) show_test_running("");
    if (command.flush_around) flush_keys();
    return result;
  }
  return 0;
}

void report_start_up_last_file() { report_last_file_by_time(Target{}); }
