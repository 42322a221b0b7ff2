// What one F4 run (the resistance test of one connector) costs on the
// simulated rig with a good board.
//
// On the real clock, as at a station: the wall time of the run against its
// floor, and the processor time it used. The floor is what the run must
// take: it waits for the next timer tick after each selector change (four
// in the card's calibration, one per line), and the rig's converter takes no
// time of its own beyond the bus reads that poll it, so the run cannot end
// before the last of those tick edges. Work that fits between two ticks is
// hidden in the waits; only work that misses a tick edge or follows the last
// one shows in the ratio. Targets: wall / floor at most 1.01, processor time
// under 5 % of the wall time.
// On the virtual clock, as in the tests: how fast the simulation runs.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "board_test_runs.h"
#include "support/station_fixture.h"

#include "bus/bus.h"
#include "measure/line_table.h"
#include "measure/resistance.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "station/station.h"

namespace {

// Tick waits of the card's silent calibration: the selector at ground at its
// start, ground, reference, and ground again at its end.
constexpr int calibration_ticks = 4;

struct RunCost {
  double wall_ms = 0;
  double floor_ms = 0;
  int ticks = 0;
  double cpu_ms = 0;
  double virtual_ms = 0;
  uint64_t port_accesses = 0;
};

int lines_measured(char type) {
  int lines = 0;
  for (int index = 0; index < line_count; ++index)
    if (!line_is_skipped(type, index)) ++lines;
  return lines;
}

RunCost one_run(char type, bool real_clock) {
  bench::GoodBoardRig on_rig(type, real_clock);

  RunCost cost;
  cost.ticks = calibration_ticks + lines_measured(type);
  const uint64_t start_us = platform::time_us();
  const uint64_t accesses_start = platform::port_access_count();
  const double cpu_start = bench::cpu_ms_now();
  const auto wall_start = std::chrono::steady_clock::now();
  rx_test(42, 1);
  const auto wall = std::chrono::steady_clock::now() - wall_start;

  cost.wall_ms = std::chrono::duration<double, std::milli>(wall).count();
  cost.cpu_ms = bench::cpu_ms_now() - cpu_start;
  cost.virtual_ms = static_cast<double>(platform::time_us() - start_us) / 1000.0;
  cost.port_accesses = platform::port_access_count() - accesses_start;
  cost.floor_ms = bench::tick_edges_floor_ms(start_us, cost.ticks);
  return cost;
}

}  // namespace

int main() {
  const testing_support::ScratchDir dir;
  std::printf("one F4 run on the simulated rig with a good board, real clock\n");
  std::printf("type  wall time   floor (tick edges)   wall / floor   cpu time   cpu / wall\n");
  bool met = true;
  for (char type : {'B', 'F', 'D'}) {
    const RunCost c = one_run(type, true);
    const double ratio = c.wall_ms / c.floor_ms;
    const double cpu_share = 100.0 * c.cpu_ms / c.wall_ms;
    met = met && ratio <= 1.01 && cpu_share < 5.0;
    std::printf("  %c  %7.1f ms  %8.1f ms (%2d)  %12.4f  %7.1f ms  %8.2f %%\n", type, c.wall_ms, c.floor_ms, c.ticks,
                ratio, c.cpu_ms, cpu_share);
  }
  std::printf("targets:  wall / floor at most 1.01, cpu under 5 %% of wall -- %s\n", met ? "met" : "NOT MET");

  bench::print_virtual_clock_runs(one_run);
  return met ? 0 : 1;
}
