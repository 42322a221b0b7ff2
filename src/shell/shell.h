// The operator shell: start-up, the main key loop and command dispatch, the
// menu screen and the operator prompts.
#pragma once

#include <cstdint>

// Start-up and the main loop, up to the end of the program. Returns the
// process exit status (always 0).
// The port search and the bus reset, with the operator's warning when no
// port echoes (the station then runs at 0x378). Returns 1 when the bus does
// not answer (the start-up then ends), else 0.
int start_card_bus();
int station_main();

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
