// What one F2 run (the capacitance test of one connector) costs on the
// simulated rig with a good board.
//
// On the real clock, as at a station: the wall time of the run beside what
// it must take, the rig's Delta-T counting and the program's tick waits; the
// ratio shows the program's own overhead (bus traffic, screen, files).
// On the virtual clock, as in the tests: how fast the simulation runs.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "board_test_runs.h"
#include "support/station_fixture.h"

#include "bus/bus.h"
#include "measure/capacitance.h"
#include "measure/line_table.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "station/station.h"

namespace {

struct RunCost {
  double wall_ms = 0;
  double virtual_ms = 0;
  double counting_ms = 0;
  double tick_wait_ms = 0;
  uint64_t port_accesses = 0;
};

RunCost one_run(char type, bool real_clock) {
  bench::GoodBoardRig on_rig(type, real_clock);

  const uint64_t virtual_start = platform::time_us();
  const uint64_t counting_start = on_rig.rig().counting_us();
  const uint64_t accesses_start = platform::port_access_count();
  const uint64_t waits_start = platform::clock_wait_us();
  const auto wall_start = std::chrono::steady_clock::now();
  cx_test(42, 1);
  const auto wall = std::chrono::steady_clock::now() - wall_start;

  RunCost cost;
  cost.wall_ms = std::chrono::duration<double, std::milli>(wall).count();
  cost.virtual_ms = static_cast<double>(platform::time_us() - virtual_start) / 1000.0;
  cost.counting_ms = static_cast<double>(on_rig.rig().counting_us() - counting_start) / 1000.0;
  cost.tick_wait_ms = static_cast<double>(platform::clock_wait_us() - waits_start) / 1000.0;
  cost.port_accesses = platform::port_access_count() - accesses_start;
  return cost;
}

}  // namespace

int main() {
  const testing_support::ScratchDir dir;
  std::printf("one F2 run on the simulated rig with a good board, real clock\n");
  std::printf("type  wall time   Delta-T counting   tick waits   must take   wall / must take\n");
  for (char type : {'B', 'F', 'D'}) {
    const RunCost c = one_run(type, true);
    const double must = c.counting_ms + c.tick_wait_ms;
    std::printf("  %c  %7.0f ms  %13.0f ms  %8.0f ms  %7.0f ms  %12.3f\n", type, c.wall_ms, c.counting_ms,
                c.tick_wait_ms, must, c.wall_ms / must);
  }

  bench::print_virtual_clock_runs(one_run);
  return 0;
}
