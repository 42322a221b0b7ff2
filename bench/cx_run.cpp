// What one F2 run (the capacitance test of one connector) costs on the
// simulated rig with a good board: the wall time the simulation takes on the
// virtual clock, beside the virtual time the run lasts, of which the rig's
// Delta-T card spends so much counting and the rest goes to the program's
// tick waits and the bus accesses between them. A run on the real clock
// lasts about the virtual time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bus/bus.h"
#include "measure/measure.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "shell/station.h"

namespace {

struct RunCost {
  double wall_ms = 0;
  double virtual_ms = 0;
  double counting_ms = 0;
  uint64_t port_accesses = 0;
};

RunCost one_run(char type) {
  rig::Scenario scenario;
  scenario.switch_at_b = type == 'B';
  rig::Rig rig(scenario);
  platform::clock_use_virtual();
  platform::console_reset();
  platform::port_set_backend(&rig);
  pcb_type = type;
  probe_printer_port();

  const uint64_t virtual_start = platform::time_us();
  const uint64_t counting_start = rig.counting_us();
  const uint64_t accesses_start = platform::port_access_count();
  const auto wall_start = std::chrono::steady_clock::now();
  cx_test(42, 1);
  const auto wall = std::chrono::steady_clock::now() - wall_start;

  RunCost cost;
  cost.wall_ms = std::chrono::duration<double, std::milli>(wall).count();
  cost.virtual_ms = static_cast<double>(platform::time_us() - virtual_start) / 1000.0;
  cost.counting_ms = static_cast<double>(rig.counting_us() - counting_start) / 1000.0;
  cost.port_accesses = platform::port_access_count() - accesses_start;
  platform::port_set_backend(nullptr);
  return cost;
}

}  // namespace

int main() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pptest-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);

  constexpr int runs = 5;
  std::printf("one F2 run on the simulated rig, good board, virtual clock (best of %d)\n", runs);
  std::printf("type  wall time   virtual time   Delta-T counting   tick waits and the rest   port accesses\n");
  for (char type : {'B', 'F', 'D'}) {
    RunCost best;
    best.wall_ms = 1e300;
    for (int i = 0; i < runs; ++i) {
      const RunCost c = one_run(type);
      if (c.wall_ms < best.wall_ms) best = c;
    }
    std::printf("  %c  %8.1f ms  %10.1f ms  %13.1f ms  %19.1f ms  %14llu\n", type, best.wall_ms, best.virtual_ms,
                best.counting_ms, best.virtual_ms - best.counting_ms,
                static_cast<unsigned long long>(best.port_accesses));
  }

  std::filesystem::current_path(dir.parent_path());
  std::filesystem::remove_all(dir);
  return 0;
}
