// The simulated rig as the port backend of a test, on the virtual clock,
// reached through the program's own bus operations after the program's own
// port search.
#pragma once

#include <optional>
#include <utility>

#include "bus/bus.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "shell/shell.h"
#include "support/station_fixture.h"

namespace rig_testing {

class RigTest : public testing_support::StationFixture {
 protected:
  // A fresh rig for the scenario, found by the program's port search.
  rig::Rig& install(rig::Scenario scenario = {}) {
    rig_.reset();
    rig_.emplace(std::move(scenario));
    platform::port_set_backend(&*rig_);
    port_base = 0;
    return *rig_;
  }
  // install() and the station's port search and bus reset (with its warning
  // when no port echoes); returns 1 when the bus did not answer the reset.
  int start(rig::Scenario scenario = {}) {
    install(std::move(scenario));
    int result = -1;
    EXPECT_TRUE(run_until_idle([&] {
      const PortProbe found = probe_printer_port();
      report_port_probe(found);
      result = found.bus_silent ? 1 : 0;
    }));
    return result;
  }
  void TearDown() override {
    StationFixture::TearDown();
    rig_.reset();
    port_base = status_port = control_port = 0;
  }
  rig::Rig& rig() { return *rig_; }

  static void wait_us(uint64_t us) { platform::clock_advance_us(us); }
  static uint64_t now_us() { return platform::time_us(); }

  std::optional<rig::Rig> rig_;
};

}  // namespace rig_testing
