// What one F3 run (the 500 V sustain and leakage test of one connector)
// costs on the simulated rig with a good board, on the real clock.
//
// The run cannot be shorter than its floor: the 25 s watch, the 5 s average,
// the time the rig's bias takes to fall to 10 V after switch-off, and the six
// ticks the supply gets to charge the connector. Its wall time against that
// floor shows what the program adds (calibration, bus traffic, screen,
// files, the rounding of each phase to whole sample sets): target at most
// 1.01. The CPU time of the whole run against its wall time shows that the
// station sleeps through its tick waits instead of spinning: target under 5 %.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "board_test_runs.h"
#include "bus/bus.h"
#include "measure/high_voltage.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "station/station.h"
#include "support/station_fixture.h"

namespace {

struct RunCost {
  double wall_s = 0;
  double cpu_s = 0;
  double discharge_s = 0;
  double floor_s = 0;
};

RunCost one_run() {
  bench::GoodBoardRig on_rig('B', true);

  const double cpu_start = bench::cpu_ms_now() / 1000.0;
  const auto wall_start = std::chrono::steady_clock::now();
  hv_test(42, 1, HvTestForm::full_test);
  const auto wall = std::chrono::steady_clock::now() - wall_start;

  RunCost cost;
  cost.cpu_s = bench::cpu_ms_now() / 1000.0 - cpu_start;
  cost.wall_s = std::chrono::duration<double>(wall).count();
  cost.discharge_s = static_cast<double>(on_rig.rig().hv_test_card().fall_time_us(10.0)) / 1e6;
  cost.floor_s = 25.0 + 5.0 + cost.discharge_s + 6.0 * platform::tick_us / 1e6;
  return cost;
}

}  // namespace

int main() {
  // The result file goes to a scratch directory, removed at the end.
  const testing_support::ScratchDir dir;

  std::printf("one F3 run on the simulated rig with a good board, real clock\n");
  const RunCost c = one_run();
  const double ratio = c.wall_s / c.floor_s;
  const double cpu_percent = 100.0 * c.cpu_s / c.wall_s;
  std::printf("wall time            %7.3f s\n", c.wall_s);
  std::printf("floor                %7.3f s  (25 s + 5 s + %.3f s discharge + 6 ticks)\n", c.floor_s,
              c.discharge_s);
  std::printf("wall / floor         %7.4f    target at most 1.01 -- %s\n", ratio, ratio <= 1.01 ? "met" : "NOT MET");
  std::printf("cpu time             %7.3f s  %.2f %% of the wall time, target under 5 %% -- %s\n", c.cpu_s,
              cpu_percent, cpu_percent < 5.0 ? "met" : "NOT MET");
  return ratio <= 1.01 && cpu_percent < 5.0 ? 0 : 1;
}
