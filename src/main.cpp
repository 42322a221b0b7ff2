// pptest: the patch-panel test station.
//
// Chooses the backends for the run (the real parallel ports or the simulated
// rig), sets up the terminal, and hands over to the station's main loop. The
// station itself reads none of the command line.
#include <cstdio>
#include <cstring>

#include <string>

#include "platform/shutdown.h"
#include "platform/terminal.h"
#include "shell/shell.h"

namespace {

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: pptest [--sim] [--scenario FILE] [--trace FILE]\n"
      "       pptest --help | --version\n"
      "\n"
      "  (no option)      drive the test cards on the PC's parallel port\n"
      "  --sim            run against the simulated test rig with a good board\n"
      "  --scenario FILE  run against the simulated rig set up by FILE (TOML)\n"
      "  --trace FILE     append every card bus access to FILE\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      print_usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("pptest %s\n", PPTEST_VERSION);
      return 0;
    }
  }
  // The station's handlers go in before the terminal is set up, so that the
  // terminal library does not install its own (which skip every clean-up).
  platform::shutdown_install_signal_handlers();
  std::string error;
  if (!platform::terminal_open(error)) {
    std::fprintf(stderr, "pptest: %s\n", error.c_str());
    return 2;
  }
  const int status = station_main();
  platform::station_exit(status);
}
