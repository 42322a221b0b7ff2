// What the benchmarks of a board test share: a scratch directory for the
// result files, a good board's rig behind the program's bus, and the table
// of runs on the virtual clock.
#pragma once

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdint>

#include "bus/bus.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "station/station.h"

namespace bench {

// A rig with a good board of the type, its switch set to match, found by
// the program's port search on the clock asked for, with a blank screen.
class GoodBoardRig {
 public:
  GoodBoardRig(char type, bool real_clock) : rig_(scenario_for(type)) {
    if (real_clock)
      platform::clock_use_real();
    else
      platform::clock_use_virtual();
    platform::console_reset();
    platform::port_set_backend(&rig_);
    port_base = 0;
    pcb_type = type;
    probe_printer_port();
  }
  ~GoodBoardRig() { platform::port_set_backend(nullptr); }
  GoodBoardRig(const GoodBoardRig&) = delete;
  GoodBoardRig& operator=(const GoodBoardRig&) = delete;
  rig::Rig& rig() { return rig_; }

 private:
  static rig::Scenario scenario_for(char type) {
    rig::Scenario scenario;
    scenario.switch_at_b = type == 'B';
    return scenario;
  }
  rig::Rig rig_;
};

// The processor time the process has used so far, in ms.
inline double cpu_ms_now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// From start_us to the ticks-th tick edge after it, in ms.
inline double tick_edges_floor_ms(uint64_t start_us, int ticks) {
  const double first_edge_us = (std::floor(static_cast<double>(start_us) / platform::tick_us) + 1.0) * platform::tick_us;
  return (first_edge_us + (ticks - 1) * platform::tick_us - static_cast<double>(start_us)) / 1000.0;
}

// The best of five runs per PCB type on the virtual clock, as the tests run
// them. one_run(type, real_clock) returns a cost with wall_ms, virtual_ms
// and port_accesses.
template <class OneRun>
void print_virtual_clock_runs(OneRun one_run) {
  constexpr int runs = 5;
  std::printf("\nthe same on the virtual clock, as the tests run it (best of %d)\n", runs);
  std::printf("type  wall time   virtual time   port accesses\n");
  for (char type : {'B', 'F', 'D'}) {
    auto best = one_run(type, false);
    for (int i = 1; i < runs; ++i) {
      const auto c = one_run(type, false);
      if (c.wall_ms < best.wall_ms) best = c;
    }
    std::printf("  %c  %7.1f ms  %10.1f ms  %14llu\n", type, best.wall_ms, best.virtual_ms,
                static_cast<unsigned long long>(best.port_accesses));
  }
}

}  // namespace bench
