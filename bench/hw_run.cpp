// What one hardware test (F1, as at start-up) costs on the simulated rig
// with all four cards and a good board.
//
// On the real clock: the wall time of the run against its floor, and the
// processor time it used. The floor is the tick edges the run must wait
// for, the rig's converters taking no time of their own beyond the bus
// reads that poll them: one in each of the two Cx-Test resets of the
// presence checks; four in the Rx-Test card's echo and calibration; three
// for the HV-Test card's supplies; twelve in the high voltage's short form
// (two calibration settles, the six-tick wait after switch-on, three
// settles of its averages); seven in each of the Rx-Test card's converter
// and supply check and its 10 Ohm pass. Targets: wall / floor at most 1.01,
// processor time under 5 % of the wall time.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "board_test_runs.h"
#include "support/station_fixture.h"

#include "measure/hardware.h"
#include "platform/clock.h"

namespace {

constexpr int hardware_test_ticks = 2 + 4 + 3 + 12 + 7 + 7;

struct RunCost {
  double wall_ms = 0;
  double floor_ms = 0;
  double cpu_ms = 0;
};

RunCost one_run() {
  bench::GoodBoardRig on_rig('B', true);
  RunCost cost;
  const uint64_t start_us = platform::time_us();
  const double cpu_start = bench::cpu_ms_now();
  const auto wall_start = std::chrono::steady_clock::now();
  hardware_test();
  const auto wall = std::chrono::steady_clock::now() - wall_start;
  cost.wall_ms = std::chrono::duration<double, std::milli>(wall).count();
  cost.cpu_ms = bench::cpu_ms_now() - cpu_start;
  cost.floor_ms = bench::tick_edges_floor_ms(start_us, hardware_test_ticks);
  return cost;
}

}  // namespace

int main() {
  const testing_support::ScratchDir dir;
  std::printf("one hardware test on the simulated rig with every card, real clock\n");
  std::printf("wall time   floor (tick edges)   wall / floor   cpu time   cpu / wall\n");
  const RunCost c = one_run();
  const double ratio = c.wall_ms / c.floor_ms;
  const double cpu_share = 100.0 * c.cpu_ms / c.wall_ms;
  const bool met = ratio <= 1.01 && cpu_share < 5.0;
  std::printf("%7.1f ms  %8.1f ms (%2d)  %12.4f  %7.1f ms  %8.2f %%\n", c.wall_ms, c.floor_ms, hardware_test_ticks,
              ratio, c.cpu_ms, cpu_share);
  std::printf("targets:  wall / floor at most 1.01, cpu under 5 %% of wall -- %s\n", met ? "met" : "NOT MET");
  return met ? 0 : 1;
}
