// A thousand capacitance runs in one process, on the virtual clock: the
// station neither grows in memory nor leaves a file open, so a station that
// runs for a shift is the same station at its end.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bus/bus.h"
#include "measure/capacitance.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "station/station.h"
#include "support/station_fixture.h"

namespace {

long open_descriptors() {
  long n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

long resident_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

TEST(Soak, AThousandCapacitanceRunsLeaveNothingBehind) {
  testing_support::ScratchDir dir;
  platform::clock_use_virtual(50);
  platform::console_reset();
  platform::keyboard_reset();
  platform::dos_clock_fix(1996, 5, 9, 14, 7, 33);
  // A board of small lines: each run is quick, and every road of a run
  // (file, rows, flags) is taken all the same.
  rig::Scenario scenario;
  for (int line = 1; line <= 18; ++line) scenario.line(line).capacitance_nf = 1.0;
  rig::Rig rig(scenario);
  platform::port_set_backend(&rig);
  port_base = 0;
  probe_printer_port();
  pcb_type = 'B';

  long fds = 0, rss = 0;
  for (int run = 0; run < 1000; ++run) {
    if (run == 20) {  // after the first runs have settled every buffer
      fds = open_descriptors();
      rss = resident_kb();
    }
    cx_test(static_cast<int16_t>(run % 50), static_cast<int16_t>(run % 6 + 1));
  }
  EXPECT_EQ(open_descriptors(), fds);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so the process grows
  // whatever the station does; its leak checker reports a leak at the end.
  (void)rss;
#else
  EXPECT_LE(resident_kb() - rss, 512) << "kB grown over 980 runs";
#endif

  platform::port_set_backend(nullptr);
  platform::dos_clock_release();
  platform::clock_use_real();
}

}  // namespace
