// Placeholder until the terminal renderer lands.
#include "platform/terminal.h"

namespace platform {

bool terminal_open(std::string& error) {
  error = "the terminal renderer is not built yet";
  return false;
}
void terminal_close() {}
void terminal_set_special_key_handler(std::function<void(int)>) {}
void terminal_set_status_line(std::function<std::string()>) {}

}  // namespace platform
