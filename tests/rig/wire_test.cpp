// The rig's PC port and wire decoder: where the port sits, what floats, how
// the control-line cycles latch addresses and data and bring a register back
// nibble by nibble, and every register of the four cards through the
// program's bus_read and bus_write.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bus/bus.h"
#include "bus/capacitance_cards.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig_fixture.h"

namespace {

using rig_testing::RigTest;

TEST_F(RigTest, ThePortSearchFindsTheRigWhereTheScenarioPutsIt) {
  struct Case {
    uint16_t base;
    int other_bases;
  };
  for (const Case c : {Case{0x3BC, 0}, Case{0x378, 0}, Case{0x278, 0}, Case{0x1000, 1}}) {
    SCOPED_TRACE(c.base);
    rig::Scenario s;
    s.port_base = c.base;
    install(s);
    EXPECT_EQ(rig().other_base_count(), c.other_bases);
    if (c.other_bases) {
      EXPECT_EQ(rig().other_base(0), c.base);
    }
    EXPECT_EQ(start(s), 0);  // powered: the bus answers the reset
    EXPECT_EQ(port_base, c.base);
    EXPECT_EQ(trimmed(24), "") << "no port warning";
  }
}

TEST_F(RigTest, OnlyThePortsThreeRegistersAnswer) {
  install();
  const uint16_t base = 0x378;
  platform::port_out(base, 0x5A);
  EXPECT_EQ(platform::port_in(base), 0x5A);
  platform::port_out(base + 2, 0x00);
  EXPECT_EQ(platform::port_in(base + 2), 0xC0);  // the control latch, bits 6 and 7 read 1
  EXPECT_EQ(platform::port_in(base + 1), 0xFF);  // idle, powered: nothing drives the nibble lines
  for (uint16_t other : {uint16_t{0x3BC}, uint16_t{0x278}, uint16_t(base + 3), uint16_t(base + 0x400)}) {
    platform::port_out(other, 0x55);
    EXPECT_EQ(platform::port_in(other), 0xFF) << std::hex << other;
  }
}

TEST_F(RigTest, APcWithoutAPortEchoesNothing) {
  rig::Scenario s;
  s.port_base.reset();
  press(platform::key_enter);  // acknowledges the port warning
  EXPECT_EQ(start(s), 0);      // the floating status lines read 0xFF
  EXPECT_EQ(port_base, 0x378);
  EXPECT_EQ(keys_left(), 0) << "the warning waited for its key";
  platform::port_out(0x378, 0x55);
  EXPECT_EQ(platform::port_in(0x378), 0xFF);
  EXPECT_EQ(bus_read(0x00), 0xFF);
}

TEST_F(RigTest, AnUnpoweredRigEndsTheStartUp) {
  rig::Scenario s;
  s.powered = false;
  EXPECT_EQ(start(s), 1);
  EXPECT_EQ(port_base, 0x378) << "the port itself still echoes";
  EXPECT_EQ(platform::port_in(0x379), 0x07);
  bus_write(0x0C, 0x25);
  EXPECT_EQ(bus_read(0x0C), 0x00);
}

// The raw cycles, one port access at a time.
class WireTest : public RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    start();
  }
  static void data(uint8_t v) { platform::port_out(0x378, v); }
  static void control(std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) platform::port_out(0x37A, v);
  }
  static int status_nibble() { return platform::port_in(0x379) >> 4; }
};

TEST_F(WireTest, AddressAndDataAreLatchedOnlyOnTheirStrobes) {
  data(0x08);
  control({0x00, 0x01, 0x00});  // address cycle: HV-Test control register
  data(0x0C);
  control({0x00, 0x00});        // no strobe: the address stays 0x08
  data(0x80);
  control({0x04});              // INIT high, data on the lines, no strobe yet
  EXPECT_FALSE(rig().high_voltage_on());
  control({0x05, 0x04, 0x00});  // write strobe
  EXPECT_TRUE(rig().high_voltage_on());
  EXPECT_EQ(bus_read(0x0C) & 0x3F, 0x00) << "the Rx-Test selector was not written";
}

TEST_F(WireTest, AReadBringsTheLowNibbleWhileInitIsHighThenTheHighNibble) {
  bus_write(0x0C, 0x1A);
  data(0x0C);
  control({0x00, 0x01, 0x00, 0x06});
  EXPECT_EQ(status_nibble(), 0xF) << "nothing before the read strobe";
  control({0x07, 0x06});
  EXPECT_EQ(status_nibble(), 0xA);
  control({0x02});
  EXPECT_EQ(status_nibble(), 0x1);
  control({0x00});
  EXPECT_EQ(status_nibble(), 0xF) << "AUTO FEED low ends the cycle";
  EXPECT_EQ(platform::port_in(0x379) & 0x0F, 0x0F) << "ERROR (power good) and the unused bits";
}

TEST_F(WireTest, TheResetStrobeSwitchesTheHighVoltageOff) {
  bus_write(0x08, 0x80);
  ASSERT_TRUE(rig().high_voltage_on());
  control({0x02, 0x03, 0x02, 0x00});
  EXPECT_FALSE(rig().high_voltage_on());
  EXPECT_EQ(bus_read(0x08), 0x00);
}

TEST_F(WireTest, EveryRegisterThroughTheProgramsBus) {
  // Cx-Test: low-nibble echo, B/F switch, write-only reset register, the
  // cross-connection word (active low) of the switched line.
  bus_write(0x00, 0x05);
  EXPECT_EQ(bus_read(0x00), 0x45);
  bus_write(0x00, 0x0A);
  EXPECT_EQ(bus_read(0x00), 0x4A);
  bus_write(0x01, 0x00);
  EXPECT_EQ(bus_read(0x01), 0x00);
  EXPECT_EQ(bus_read(0x02), 0xFF);
  EXPECT_EQ(bus_read(0x03), 0xFF);
  dt_arm();
  cx_line_select(0x02);  // line 3, sense bit 0x8000
  EXPECT_EQ(bus_read(0x03), 0x7F);
  EXPECT_EQ(bus_read(0x02), 0xFF);
  EXPECT_EQ(cx_xcon_read(), 0x8000);

  // Delta-T: the mode in the status's low nibble, the count in 0x04..0x06.
  dt_mode_write(0x05);
  EXPECT_EQ(dt_status_read() & 0x0F, 0x5);
  dt_mode_write(0x2A);
  EXPECT_EQ(dt_status_read() & 0x0F, 0xA);
  wait_us(300000);
  EXPECT_EQ(dt_status_read(), 0x4A);
  uint32_t count = 0;
  dt_count_read(count);
  EXPECT_EQ(bus_read(0x06), static_cast<int>(count >> 16));
  EXPECT_EQ(bus_read(0x05), static_cast<int>((count >> 8) & 0xFF));
  EXPECT_EQ(bus_read(0x04), static_cast<int>(count & 0xFF));
  EXPECT_NEAR(count, 1000.0 / 0.96 * 2023.7454, 1000.0 / 0.96 * 2023.7454 * 0.03);

  // HV-Test: every bit but BUSY reads back; the result of a conversion.
  bus_write(0x08, 0xFF);
  EXPECT_EQ(bus_read(0x08), 0xBF);
  bus_write(0x08, 0x24);
  EXPECT_EQ(bus_read(0x08), 0x24);
  bus_write(0x08, 0x03);  // channel 3: -12 V through 31/13
  bus_write(0x09, 0x00);
  EXPECT_EQ(bus_read(0x09), 0x00);
  EXPECT_EQ(bus_read(0x0A), 0xBF);
  EXPECT_EQ(bus_read(0x0B), 0x96);

  // Rx-Test: bits 0..5 of the selector; the result of a conversion.
  bus_write(0x0C, 0xE5);
  EXPECT_EQ(bus_read(0x0C), 0x25);
  bus_write(0x0D, 0x00);
  EXPECT_EQ(bus_read(0x0D), 0x00);
  EXPECT_EQ(bus_read(0x0F), 0x50);  // 2.5 V through the 0.4 divider: 20480
  EXPECT_EQ(bus_read(0x0E), 0x00);
}

TEST_F(RigTest, AnAbsentCardsRegistersFloatAndTheOthersStillAnswer) {
  struct Case {
    const char* card;
    rig::CardSetup rig::Scenario::*setup;
    int first;
  };
  const Case cases[] = {{"Cx-Test", &rig::Scenario::cx_test, 0x00},
                        {"Delta-T", &rig::Scenario::delta_t, 0x04},
                        {"HV-Test", &rig::Scenario::hv_test, 0x08},
                        {"Rx-Test", &rig::Scenario::rx_test, 0x0C}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    rig::Scenario s;
    (s.*c.setup).present = false;
    EXPECT_EQ(start(s), 0);
    for (int reg = c.first; reg < c.first + 4; ++reg) {
      bus_write(reg, 0x00);
      EXPECT_EQ(bus_read(reg), 0xFF) << reg;
    }
    const int other = (c.first + 0x04) & 0x0F;  // the next card's first register
    bus_write(other, 0x05);
    EXPECT_NE(bus_read(other), 0xFF);
  }
  rig::Scenario s;
  s.hv_test.present = false;
  start(s);
  bus_write(0x08, 0x80);
  EXPECT_FALSE(rig().high_voltage_on());
}

}  // namespace
