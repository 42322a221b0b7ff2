// The real console: the screen model shown on the terminal through ncursesw,
// and terminal input turned into BIOS key codes for the keyboard queue.
// Only terminal.cpp includes ncurses.
#pragma once

#include <functional>
#include <string>

namespace platform {

// Take over the terminal (stdin must be a tty): install the present and bell
// hooks and the keyboard pump, and register the restore with the shutdown
// hooks. Returns false with a reason when there is no usable terminal.
bool terminal_open(std::string& error);

// Give the terminal back (also done by the shutdown hooks; safe to repeat).
void terminal_close();

// Keys the station never sees (F11, F12) go to this handler instead, with
// the function key's number; the simulated rig takes F12 for its B/F switch.
void terminal_set_special_key_handler(std::function<void(int function_key)> handler);

// When the terminal has rows below the 80x25 station screen, this text is
// shown on the first of them (the simulated rig's state, for instance).
void terminal_set_status_line(std::function<std::string()> status);

}  // namespace platform
