// The real console: the screen model shown on the terminal through ncursesw,
// and terminal input turned into BIOS key codes for the keyboard queue.
// Only terminal.cpp includes ncurses.
#pragma once

#include <string>

namespace platform {

// Take over the terminal (stdin must be a tty): install the renderer as the
// console's view and the keyboard's input (console_set_view,
// keyboard_set_input), and register the restore with the shutdown hooks.
// Returns false with a reason when there is no usable terminal.
bool terminal_open(std::string& error);

// Give the terminal back (also done by the shutdown hooks; safe to repeat).
void terminal_close();

// A state to keep in front of the operator (the simulated rig's): its line
// on the first row below the 80x25 station screen when the terminal has
// more rows, and the whole of it in the terminal's title where the terminal
// has one (terminfo tsl and fsl, as tmux and xterm have).
struct TerminalStatus {
  std::string line;    // at most 80 columns
  std::string title;
  bool alert = false;  // drawn bright white on red, so that it cannot be missed
};

// What shares the terminal with the station: the simulated rig, which the
// platform cannot see (main.cpp sets it at start-up, on the rig alone).
class TerminalCompanion {
 public:
  // A key the station never sees (F11, F12), by its function key's number:
  // the rig takes F12 for its B/F switch.
  virtual void special_key(int function_key) = 0;
  // The state to show now.
  virtual TerminalStatus status() = 0;

 protected:
  ~TerminalCompanion() = default;
};
// nullptr: none.
void terminal_set_companion(TerminalCompanion* companion);
// The state has changed: the line and the title follow at the next update
// of the screen (the state is also looked at a few times a second).
void terminal_status_changed();

}  // namespace platform
