// What the rig shows the world, its port's outputs and its high voltage,
// shared with a forked copy of the station (its guardian) and kept in a file
// that outlives every process that drove the rig.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bus/bus.h"
#include "bus/hv_card.h"
#include "rig_fixture.h"

namespace {

using rig_testing::RigTest;

class RigOutputs : public RigTest {
 protected:
  testing_support::ScratchDir dir_;
};

rig::RigOutputs read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  rig::RigOutputs o{};
  if (bytes.size() == sizeof o) std::memcpy(&o, bytes.data(), sizeof o);
  return o;
}

TEST_F(RigOutputs, TheStationsHighVoltageAndPortAreInTheFile) {
  rig::Rig& r = install();
  std::string error;
  ASSERT_TRUE(r.report_state_to("rig-state", error)) << error;
  ASSERT_FALSE(probe_printer_port().bus_silent);
  wait_us(1000);
  bus_write(hv_control, hv_on | hv_channel_bias);
  const uint64_t switched_on_at = now_us();

  const rig::RigOutputs o = read_file("rig-state");
  EXPECT_EQ(std::string(o.magic, 8), "pprig 2\n");
  EXPECT_EQ(o.hv_on, 1);
  EXPECT_EQ(o.hv_control, 0x86);
  EXPECT_EQ(o.hv_changed_by, getpid());
  // The change came with the write's strobe, two port writes before its end.
  EXPECT_GE(o.hv_changed_rig_us, 1000u);
  EXPECT_LE(o.hv_changed_rig_us, switched_on_at);
  EXPECT_EQ(o.data, 0x86);
  EXPECT_EQ(o.control, 0x00);
  EXPECT_GE(o.last_write_ns, o.hv_changed_ns);

  // A bus reset switches the high voltage off, as the card does.
  ASSERT_FALSE(probe_printer_port().bus_silent);
  EXPECT_EQ(read_file("rig-state").hv_on, 0);
  EXPECT_EQ(read_file("rig-state").hv_control, 0x00);
}

// The guardian is a copy of the station made by fork, rig and all: its bus
// write of 0x00 to register 0x08 switches off the one high voltage, and the
// file tells so after the station's rig is gone.
TEST_F(RigOutputs, AForkedCopysSwitchOffReachesTheSharedHighVoltage) {
  rig::Rig& r = install();
  std::string error;
  ASSERT_TRUE(r.report_state_to("rig-state", error)) << error;
  ASSERT_FALSE(probe_printer_port().bus_silent);
  bus_write(hv_control, hv_on);
  ASSERT_EQ(r.outputs().hv_on, 1);
  const uint64_t writes_before = r.outputs().port_writes;

  const pid_t copy = fork();
  if (copy == 0) {
    for (const platform::PortWrite& w : bus_write_sequence(hv_control, 0x00)) r.out(w.address, w.value);
    _exit(0);
  }
  ASSERT_EQ(waitpid(copy, nullptr, 0), copy);
  EXPECT_EQ(r.outputs().hv_on, 0);
  EXPECT_EQ(r.outputs().hv_changed_by, copy);
  EXPECT_EQ(r.outputs().port_writes, writes_before + bus_write_port_writes);
  // The card is one: the station's own rig sees it switched off as well (as
  // when the guardian switches off under a station that has stalled).
  EXPECT_FALSE(r.high_voltage_on());
  EXPECT_EQ(r.hv_test_card().control(), 0x00);

  rig_.reset();
  const rig::RigOutputs o = read_file("rig-state");
  EXPECT_EQ(o.hv_on, 0);
  EXPECT_EQ(o.hv_changed_by, copy);
  EXPECT_EQ(o.data, 0x00);
  EXPECT_EQ(o.control, 0x00);
}

TEST_F(RigOutputs, AFileThatCannotBeMadeIsRefusedWithItsReason) {
  rig::Rig& r = install();
  std::string error;
  EXPECT_FALSE(r.report_state_to("no-such-directory/rig-state", error));
  EXPECT_NE(error.find("no-such-directory/rig-state: cannot keep the rig's state there: No such file or directory"),
            std::string::npos)
      << error;
}

}  // namespace
