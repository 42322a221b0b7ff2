// The high-voltage watchdog on the rig: the monostable on SELECT IN and the
// relay after the HV-Test card, as the station's own bus cycles drive them,
// and the watchdog's process, which opens the relay in the rig's state when
// nothing drives the port any more.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bus/bus.h"
#include "bus/hv_card.h"
#include "rig_fixture.h"
#include "support/counting_tick.h"

namespace {

using rig_testing::RigTest;

constexpr uint64_t period_us = 50000;

double bias_volts(int16_t reading) { return reading / 3276.8 * 151.15015015015015 * 459.0 / 447.3; }

uint64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

class HvWatchdog : public RigTest {
 protected:
  // A rig with the watchdog fitted (or not), found by the station's port
  // search, and the station's line as --hv-watchdog drives it.
  rig::Rig& start_fitted(bool fitted = true, rig::Scenario scenario = {}) {
    rig::Rig& r = install(std::move(scenario));
    if (fitted) r.fit_hv_watchdog();
    EXPECT_FALSE(probe_printer_port().bus_silent);
    bus_hv_watchdog = true;
    return r;
  }
  // The switch-on as F3 makes it, the line running.
  void switch_on() {
    bus_select_in_start();
    bus_write(hv_control, hv_on | hv_channel_bias);
  }
  // us of the line toggled between cycles every 5 ms.
  static void toggle_for(uint64_t us) {
    for (uint64_t t = 0; t < us; t += 5000) {
      wait_us(5000);
      bus_select_in_toggle();
    }
  }
  // The bias at the connector, the line stopped first (so that the reading's
  // own cycles do not retrigger the monostable).
  static double bias_now() {
    bus_select_in_stop();
    testing_support::CountingTick pause;
    return bias_volts(hv_adc_read(hv_on | hv_channel_bias, 0, pause));
  }
};

TEST_F(HvWatchdog, TheConnectorHasTheHighVoltageOnlyWhileSelectInKeepsRising) {
  rig::Rig& r = start_fitted();
  // At rest the relay is open: the card's switch alone does not reach the
  // connector.
  bus_write(hv_control, hv_on);
  EXPECT_TRUE(r.hv_card_on());
  EXPECT_FALSE(r.high_voltage_on());
  EXPECT_EQ(r.outputs().hv_card_on, 1);
  EXPECT_EQ(r.outputs().hv_on, 0);
  bus_write(hv_control, 0x00);

  switch_on();
  EXPECT_TRUE(r.high_voltage_on());
  EXPECT_EQ(r.outputs().hv_on, 1);
  toggle_for(1000000);
  EXPECT_TRUE(r.high_voltage_on());
  const uint64_t last_rise = r.hv_watchdog_line().last_rise_rig_us.load();
  EXPECT_GE(last_rise, now_us() - 10000);

  // No rise for a period: the relay opens at its end, the card's switch
  // still on.
  wait_us(period_us - (now_us() - last_rise));
  EXPECT_TRUE(r.high_voltage_on());
  wait_us(10);
  EXPECT_FALSE(r.high_voltage_on());
  EXPECT_TRUE(r.hv_card_on());
  // The state file follows at the next port write, as of the moment the
  // relay opened.
  bus_read(hv_control);
  EXPECT_EQ(r.outputs().hv_on, 0);
  EXPECT_EQ(r.outputs().hv_card_on, 1);
  EXPECT_EQ(r.outputs().hv_changed_rig_us, last_rise + period_us);
}

// Open, the relay leaves the connector's bias to decay as after a
// switch-off; the next rise closes it and the bias rises again.
TEST_F(HvWatchdog, TheBiasDecaysWhileTheRelayIsOpenAsAfterASwitchOff) {
  rig::Rig& r = start_fitted();
  switch_on();
  toggle_for(1000000);
  const double full = bias_now();
  EXPECT_NEAR(full, 480.0, 0.5);
  const uint64_t opened = r.hv_watchdog_line().last_rise_rig_us.load() + period_us;

  wait_us(opened + 500000 - now_us());
  // The bias falls with the supply's decay (a second) from the moment the
  // relay opened.
  EXPECT_NEAR(bias_now(), full * std::exp(-0.5), 1.0);

  bus_select_in_start();
  toggle_for(500000);
  EXPECT_NEAR(bias_now(), 480.0, 0.5);
}

TEST_F(HvWatchdog, ARiseAfterTheRelayOpenedClosesItAgainAndTheDipShows) {
  struct Case {
    uint64_t gap_us;
    bool opens;
    double period_ms = 50.0;  // the scenario's
  };
  for (const Case c : {Case{45000, false}, Case{49900, false}, Case{55000, true}, Case{200000, true},
                       Case{80000, false, 100.0}, Case{120000, true, 100.0}}) {
    SCOPED_TRACE(c.gap_us);
    SetUp();
    rig::Scenario scenario;
    scenario.hv_watchdog_ms = c.period_ms;
    rig::Rig& r = start_fitted(true, scenario);
    switch_on();
    toggle_for(1000000);
    // The last rise just before the gap.
    const uint64_t rises = r.hv_watchdog_line().rises.load();
    while (r.hv_watchdog_line().rises.load() == rises) bus_select_in_toggle();
    const uint64_t rise = r.hv_watchdog_line().last_rise_rig_us.load();
    wait_us(rise + c.gap_us - now_us());
    // A cycle at the end of the gap: it rises at once or with the next one.
    bus_read(hv_control);
    bus_read(hv_control);
    EXPECT_TRUE(r.high_voltage_on());
    const uint64_t changed = r.outputs().hv_changed_rig_us;
    const auto period = static_cast<uint64_t>(c.period_ms * 1000);
    if (c.opens)
      EXPECT_GT(changed, rise + period);  // opened at rise + period, closed again now
    else
      EXPECT_LT(changed, rise);
    const double dip = 480.0 * (1.0 - std::exp(-static_cast<double>(c.gap_us - std::min(c.gap_us, period)) / 1e6));
    EXPECT_NEAR(bias_now(), c.opens ? 480.0 - dip : 480.0, 0.6);
  }
}

// Without the circuit fitted the relay is not there: the card's switch is
// the connector's, whatever SELECT IN does.
TEST_F(HvWatchdog, WithoutTheCircuitTheCardsSwitchIsTheConnectors) {
  rig::Rig& r = start_fitted(false);
  bus_write(hv_control, hv_on);
  EXPECT_TRUE(r.high_voltage_on());
  wait_us(1000000);
  EXPECT_TRUE(r.high_voltage_on());
  EXPECT_NEAR(bias_now(), 480.0, 0.5);
  EXPECT_EQ(r.outputs().hv_on, 1);
  EXPECT_EQ(r.outputs().hv_card_on, 1);
  bus_write(hv_control, 0x00);
  EXPECT_EQ(r.outputs().hv_on, 0);
  EXPECT_EQ(r.outputs().hv_card_on, 0);
}

rig::RigOutputs read_state(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  rig::RigOutputs o{};
  if (bytes.size() == sizeof o) std::memcpy(&o, bytes.data(), sizeof o);
  return o;
}

// Waits (up to 5 s) until the file shows the connector's high voltage as on.
bool wait_state(const char* path, uint8_t hv_on) {
  for (int i = 0; i < 5000; ++i) {
    if (read_state(path).hv_on == hv_on && std::string(read_state(path).magic, 8) == "pprig 2\n") return true;
    usleep(1000);
  }
  return false;
}

// Ended (a process that is not ours may stay a zombie a while, until the
// machine's init reaps it).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end, 4, ") Z ") == 0;
}

bool process_gone(pid_t pid) {
  for (int i = 0; i < 5000; ++i) {
    if (process_ended(pid)) return true;
    usleep(1000);
  }
  return false;
}

// The holder of the rig (a station) in a child that keeps the line running
// at 5 ms of true time; its watchdog's pid comes through the pipe.
pid_t station_in_child(int pid_pipe[2]) {
  const pid_t child = fork();
  if (child != 0) return child;
  close(pid_pipe[0]);
  testing_support::reset_station();
  rig::Rig r;
  platform::port_set_backend(&r);
  std::string error;
  if (!r.report_state_to("rig-state", error) || !r.start_hv_watchdog_process(error)) _exit(1);
  const int32_t pid = r.hv_watchdog_line().pid.load();
  if (write(pid_pipe[1], &pid, sizeof pid) != sizeof pid) _exit(1);
  probe_printer_port();
  bus_hv_watchdog = true;
  bus_select_in_start();
  bus_write(hv_control, hv_on);
  for (;;) {
    usleep(5000);
    bus_select_in_toggle();
  }
}

// The station stopped (as by SIGSTOP, its guardian with it): the watchdog's
// process, in a session of its own, opens the relay at the end of the last
// rise's period; killed, the station takes the process with it.
TEST_F(HvWatchdog, ItsProcessOpensTheRelayUnderAStoppedStationAndEndsWithIt) {
  testing_support::ScratchDir dir;
  int pid_pipe[2];
  ASSERT_EQ(pipe(pid_pipe), 0);
  const pid_t station = station_in_child(pid_pipe);
  close(pid_pipe[1]);
  int32_t watchdog = 0;
  ASSERT_EQ(read(pid_pipe[0], &watchdog, sizeof watchdog), static_cast<ssize_t>(sizeof watchdog));
  close(pid_pipe[0]);
  ASSERT_GT(watchdog, 0);
  EXPECT_NE(getpgid(watchdog), getpgid(station));
  EXPECT_NE(getsid(watchdog), getsid(station));

  ASSERT_TRUE(wait_state("rig-state", 1));
  usleep(100000);
  ASSERT_EQ(kill(station, SIGSTOP), 0);
  const uint64_t stopped_ns = monotonic_ns();
  ASSERT_TRUE(wait_state("rig-state", 0)) << "the high voltage stayed on at the connector";
  const rig::RigOutputs o = read_state("rig-state");
  EXPECT_EQ(o.hv_changed_by, watchdog);
  EXPECT_EQ(o.hv_card_on, 1);
  // Off within one period of the stop (the last rise came before it).
  EXPECT_LE(o.hv_changed_ns, stopped_ns + period_us * 1000);

  ASSERT_EQ(kill(station, SIGKILL), 0);
  ASSERT_EQ(waitpid(station, nullptr, 0), station);
  EXPECT_TRUE(process_gone(watchdog)) << "the watchdog's process outlived the station";
}

// A copy of the station made by fork (its guardian) holds the rig too: the
// process lives until the last holder has gone.
TEST_F(HvWatchdog, ItsProcessLivesAsLongAsACopyOfTheStationDoes) {
  testing_support::ScratchDir dir;
  rig::Rig& r = install();
  std::string error;
  ASSERT_TRUE(r.report_state_to("rig-state", error)) << error;
  ASSERT_TRUE(r.start_hv_watchdog_process(error)) << error;
  const pid_t watchdog = r.hv_watchdog_line().pid.load();
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t copy = fork();
  if (copy == 0) {
    close(hold[1]);
    char byte;
    (void)!read(hold[0], &byte, 1);
    _exit(0);
  }
  close(hold[0]);
  rig_.reset();
  usleep(50000);
  EXPECT_FALSE(process_ended(watchdog)) << "the process ended with a holder left";
  close(hold[1]);
  ASSERT_EQ(waitpid(copy, nullptr, 0), copy);
  EXPECT_TRUE(process_gone(watchdog));
}

TEST_F(HvWatchdog, TheStateGoesToItsFileBeforeTheProcessStarts) {
  testing_support::ScratchDir dir;
  rig::Rig& r = install();
  std::string error;
  ASSERT_TRUE(r.start_hv_watchdog_process(error)) << error;
  EXPECT_FALSE(r.report_state_to("rig-state", error));
  EXPECT_NE(error.find("the high-voltage watchdog runs already"), std::string::npos) << error;
}

}  // namespace
