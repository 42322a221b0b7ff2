// Start-up and the main key loop.
//
// The station prepares the screen, says what the port search found, runs
// the hardware test once by itself, then reads one key at a time and runs the command the key
// names, each to completion before the next key is read. Until the operator
// has chosen a PCB type every key opens the PCB-type prompt; after that ESC
// ends the program.
#include <cstdio>

#include "bus/bus.h"
#include "measure/high_voltage.h"
#include "platform/bus_trace.h"
#include "platform/guardian.h"
#include "platform/keyboard.h"
#include "records/file_list.h"
#include "shell/shell.h"
#include "station/pcb_type.h"
#include "station/station.h"

using namespace platform;

namespace {

// A bus trace that could not be written has stopped by itself, and the
// command in between went on: the operator hears of it once, at the menu.
void report_trace_stop() {
  const char* why = platform::trace_take_stop_reason();
  if (!why) return;
  char notice[text_line_size];
  std::snprintf(notice, sizeof notice, ">> Bus trace stopped : %s !", why);
  show_notice(notice);
}

}  // namespace

void report_port_probe(const PortProbe& port) {
  // A port that another driver holds is named with what holds it: the
  // technician knows what to unload (lp) or stop.
  for (int i = 0; i < port.held_count; ++i) {
    const platform::PortHeld& h = port.held[i];
    std::snprintf(text_line, sizeof text_line, ">> WARNING : PRN-Port 0x%X held by %.24s !", h.base,
                  h.holders[0] ? h.holders : "another driver");
    show_message(ring_bell, wait_for_key);
  }
  if (port.echoed) return;
  std::snprintf(text_line, sizeof text_line, ">> WARNING : PRN-Port error ! Running at 0x378 !");
  show_message(ring_bell, wait_for_key);
}

int station_main(const PortProbe& port) {
  // Every wait for the operator keeps the danger line of a plug left
  // charged, and reads its bias again now and then.
  platform::keyboard_set_wait_duty(&hv_charged_plug_watch());
  flush_keys();
  clear_file_page();
  draw_menu(0);
  // A station that must not switch the high voltage on without its guardian
  // and has none: the operator hears of it before the first test.
  if (platform::guardian_required() && !platform::guardian_running()) {
    std::snprintf(text_line, sizeof text_line, "%s", hv_no_guardian_warning);
    show_message(ring_bell, wait_for_key);
  }
  report_port_probe(port);
  // The last file by date and time gives the starting board number; its
  // report stays on the screen, also when the bus does not answer.
  report_start_up_last_file();

  if (!port.bus_silent) {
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
        if (!pcb_type_chosen(pcb_type)) key = key_f8;
      }
      const int end = run_command(key);
      std::snprintf(text_line, sizeof text_line, "Key Code : Hex 0x%04X,  Dec % 6d ", key,
                    static_cast<int16_t>(key));
      show_line(25, 15);
      report_trace_stop();
      if (end) break;
    }
  }

  // Leave a clear screen in the colours the menu leaves behind.
  con_window(1, 1, screen_cols, screen_rows);
  con_clrscr();
  return 0;
}
