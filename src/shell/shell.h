// The operator shell: start-up, the main key loop and command dispatch, the
// menu screen and the operator prompts.
#pragma once

#include <cstdint>

#include "bus/bus.h"

// Start-up and the main loop, up to the end of the program, on the port the
// search has found (probe_printer_port, called before). A bus that does not
// answer ends the station after the start-up's last-file report. Returns the
// process exit status (always 0).
int station_main(const PortProbe& port);
// What the port search found, as the operator hears of it: each port that
// another driver holds, by what holds it; then the warning when no port
// echoed (the station then runs at 0x378).
void report_port_probe(const PortProbe& port);

// Run the command that key names. Returns 1 when the key ends the program.
int run_command(uint16_t key);
// The start-up's last-file report (by date and time, as F7): its board
// becomes the current one.
void report_start_up_last_file();

// The fixed frame: title bars and the function-key box; browse non-zero adds
// the file list's key legend.
void draw_menu(int browse);

// The operator prompts of the test dialogue and of F8.
int16_t ask_board_number();
int ask_connector();
char ask_pcb_type();
