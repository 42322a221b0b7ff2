// The rig's HV-Test card and the board under high voltage, through the
// program's own card operations: BUSY timing, the errors the calibration
// finds, the supplies, the bias in time, the currents, the rig's status for
// its operator, and the shipped fault scenarios through the whole F3 test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/hv_card.h"
#include "measure/hardware.h"
#include "measure/high_voltage.h"
#include "platform/clock.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "rig/scenario.h"
#include "rig_fixture.h"
#include "support/counting_tick.h"
#include "support/records_fixture.h"

namespace {

using namespace platform;
using rig_testing::RigTest;

double bias_of(int16_t reading) { return reading / 3276.8 * 151.15015015015015 * 459.0 / 447.3; }
double current_of(int16_t reading) { return -reading / 3276.8 * 1000.0; }

using HvRig = RigTest;

// The settling pause of the card's sequences: a plain tick.
testing_support::CountingTick tick;

TEST_F(HvRig, BusyComesOnTheConfiguredReadOrNever) {
  struct Case {
    int busy_read;
    bool answers;
    bool silent;  // the conversion ends without BUSY
  };
  for (const Case c : {Case{1, true, false}, Case{11, true, false}, Case{12, true, true}, Case{2, false, true}}) {
    SCOPED_TRACE(c.busy_read);
    SetUp();
    rig::Scenario s;
    s.hv.busy_read = c.busy_read;
    s.hv_test.converter_answers = c.answers;
    start(s);
    int16_t reading = 7;
    EXPECT_EQ(hv_adc_convert(hv_channel_reference, 0, tick, reading), c.silent ? 0 : 1);
    EXPECT_EQ(reading, c.silent ? 0 : 8192);
  }
}

TEST_F(HvRig, TheCalibrationFindsTheCardsErrors) {
  struct Case {
    const char* what;
    void (*set)(rig::HvSetup&);
    double offset, gain;
    int16_t code;
  };
  const Case cases[] = {
      {"a good card", [](rig::HvSetup&) {}, 0.0, 1.0, 0},
      {"5 mV offset", [](rig::HvSetup& h) { h.offset_v = 0.005; }, 0.005, 1.0, 0},
      {"20 mV offset", [](rig::HvSetup& h) { h.offset_v = 0.02; }, 0.02, 1.0, hv_offset_out_of_tolerance},
      {"3 % low", [](rig::HvSetup& h) { h.gain = 0.97; }, 0.0, 1.0 / 0.97, 0},
      {"6 % low", [](rig::HvSetup& h) { h.gain = 0.94; }, 0.0, 1.0 / 0.94, hv_gain_out_of_tolerance},
      {"a 2.4 V reference", [](rig::HvSetup& h) { h.reference_v = 2.4; }, 0.0, 2.5 / 2.4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    rig::Scenario s;
    c.set(s.hv);
    start(s);
    double offset = 9.0, gain = 9.0;
    EXPECT_EQ(hv_card_check(hv_check_calibrate, offset, gain, tick), c.code);
    EXPECT_NEAR(offset, c.offset, 0.0002);
    EXPECT_NEAR(gain, c.gain, 0.0002);
  }
}

TEST_F(HvRig, TheSuppliesAsTheHardwareTestShowsThem) {
  rig::Scenario s;
  start(s);
  double offset = 0.0, gain = 1.0;
  HvSupplies supplies;
  EXPECT_EQ(hv_card_check(hv_check_full, offset, gain, tick, &supplies), 0);
  show_hv_supplies(supplies, 0);
  EXPECT_EQ(trimmed(17), ">> HV-Test card  +5Vdc :  Vadc =  +5.000V");
  EXPECT_EQ(trimmed(18), ">> HV-Test card +12Vdc :  Vadc = +12.000V");
  EXPECT_EQ(trimmed(19), ">> HV-Test card -12Vdc :  Vadc = -12.000V");

  SetUp();
  s.hv.supply_12v = 11.2;
  s.hv.supply_5v = 4.8;
  start(s);
  EXPECT_EQ(hv_card_check(hv_check_full, offset, gain, tick, &supplies), 0);
  show_hv_supplies(supplies, 0);
  EXPECT_EQ(trimmed(17), ">> HV-Test card  +5Vdc :  Vadc =  +4.800V");
  EXPECT_EQ(trimmed(18), ">> HV-Test card +12Vdc :  Vadc = +11.200V");
}

TEST_F(HvRig, TheBiasRisesFallsAndHoldsAtItsFloor) {
  rig::Scenario s;
  s.hv.bias_floor_v = 25.0;
  start(s);
  bus_write(0x08, 0x86);
  wait_us(330000);  // the station's six ticks
  EXPECT_NEAR(bias_of(hv_adc_read(0x86, 0, tick)), 480.0, 0.2) << "charged";
  bus_write(0x08, 0x06);
  EXPECT_EQ(rig().hv_test_card().fall_time_us(10.0), UINT64_MAX) << "never below the floor";
  wait_us(1000000);
  EXPECT_NEAR(bias_of(hv_adc_read(0x06, 0, tick)), 25.0 + 455.0 * std::exp(-1.0), 1.0) << "one time constant";
  wait_us(20000000);
  EXPECT_NEAR(bias_of(hv_adc_read(0x06, 0, tick)), 25.0, 0.3);

  // A good card: down to 10 V in ln(480 / 10) time constants.
  SetUp();
  start();
  bus_write(0x08, 0x86);
  wait_us(2000000);
  bus_write(0x08, 0x06);
  const uint64_t fall = rig().hv_test_card().fall_time_us(10.0);
  EXPECT_NEAR(static_cast<double>(fall) / 1e6, std::log(480.0 / 10.0), 0.01);
  wait_us(fall - 20000);
  EXPECT_GT(bias_of(hv_adc_read(0x06, 0, tick)), 10.0);
  wait_us(40000);
  EXPECT_LE(bias_of(hv_adc_read(0x06, 0, tick)), 10.0);
}

TEST_F(HvRig, TheBoardsCurrentsFollowTheBiasAndABreakdownSetsInLate) {
  rig::Scenario s;
  s.hv.leakage_return_na = -60.0;
  s.hv.breakdown_after_s = 12.0;
  s.hv.breakdown_na = 300.0;
  start(s);
  EXPECT_NEAR(current_of(hv_adc_read(0x04, 0, tick)), 0.0, 0.31) << "nothing without high voltage";
  bus_write(0x08, 0x84);
  wait_us(2000000);
  EXPECT_NEAR(current_of(hv_adc_read(0x84, 0, tick)), 25.0, 0.31);
  EXPECT_NEAR(current_of(hv_adc_read(0x85, 0, tick)), -35.0, 0.31);
  wait_us(10000000);
  EXPECT_NEAR(current_of(hv_adc_read(0x84, 0, tick)), 325.0, 0.31) << "broken down after 12 s";
  bus_write(0x08, 0x04);
  wait_us(1000000);
  EXPECT_NEAR(current_of(hv_adc_read(0x04, 0, tick)), 325.0 * std::exp(-1.0), 0.5) << "falling with the bias";
}

TEST_F(HvRig, TheStatusSaysWhenTheHighVoltageIsOnAndFitsItsRow) {
  rig::Scenario s;
  s.name = "a board whose scenario has a long name that does not fit in the row";
  start(s);
  struct Counted final : rig::Rig::StatusListener {
    int changes = 0;
    void status_changed() override { ++changes; }
  } counted;
  int& changes = counted.changes;
  rig().set_status_listener(&counted);
  EXPECT_EQ(rig().status_title(),
            "Rig: B/F switch at B (F12 flips it) | high voltage off | "
            "a board whose scenario has a long name that does not fit in the row");
  EXPECT_EQ(rig().status_line(), "Rig: B/F switch at B (F12 flips it) | high voltage off | a board whose...");
  bus_write(0x08, 0x80);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(rig().status_line(), "Rig: B/F switch at B (F12 flips it) | HIGH VOLTAGE ON | a board whose...");
  bus_write(0x08, 0x86);  // still on
  bus_read(0x08);
  EXPECT_EQ(changes, 1);
  rig().flip_bf_switch();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(rig().status_title().substr(0, 56), "Rig: B/F switch at F (F12 flips it) | HIGH VOLTAGE ON | ");
  hv_switch_off();
  EXPECT_EQ(changes, 3);
  bus_write(0x08, 0x80);
  probe_printer_port();  // its bus reset switches off too
  EXPECT_EQ(changes, 5);
  EXPECT_FALSE(rig().high_voltage_on());
  for (const auto& line : {rig().status_line()}) EXPECT_LE(line.size(), 80u);
  rig().set_status_listener(nullptr);
}

// Each shipped fault scenario through the whole F3 test of board 42, socket 3.
TEST_F(HvRig, TheShippedFaultScenariosGiveTheirWarningsAndVerdicts) {
  struct Case {
    const char* file;
    const char* warning;  // shown on row 24 at some moment ("" for none)
    char verdict;         // '-' for none recorded
    const char* conclusion;  // the verdict line at the end
  };
  const Case cases[] = {
      {"good_board.toml", "", '1', "PASS : HV-Test of board 0042, socket 3"},
      {"high_leakage.toml", "WARNING : High leakage, >  100 nA !", '0', "FAIL : WARNING : High leakage, >  100 nA !"},
      {"low_cross_charge.toml", "WARNING : Low cross-charge, <  20 nA : Disconnected ???", '0',
       "FAIL : WARNING : Low cross-charge, <  20 nA : Disconnected ???"},
      {"weak_hv_supply.toml", "WARNING : Low output voltage :  +440.0 V !", '0',
       "FAIL : WARNING : Low output voltage :  +440.0 V !"},
      {"hv_breakdown.toml", "WARNING : High leakage, >  100 nA !", '0', "FAIL : WARNING : High leakage, >  100 nA !"},
      {"low_capacitance.toml", "", '1', "PASS : HV-Test of board 0042, socket 3"},
      {"hv_offset_out_of_tolerance.toml", ">> ERROR : HV-Test card not running !", '-',
       "NO VERDICT : ERROR : HV-Test card not running !"},
      {"hv_gain_out_of_tolerance.toml", ">> ERROR : HV-Test card not running !", '-',
       "NO VERDICT : ERROR : HV-Test card not running !"},
      {"hv_converter_no_busy.toml", ">> Error ADC1601 : loop = 0x0A - no_BUSY !", '-',
       "NO VERDICT : Error ADC1601 : loop = 0x0A - no_BUSY !"},
      // The key a minute in: the bias it cannot see fall is the
      // equipment's fault, not the board's. The plug is left charged: its
      // danger line stands over the verdict line.
      {"bias_stays_high.toml", ">> EQUIPMENT FAULT : HVBias not seen below 10V : plug charged ?", '1',
       ">> DANGER : Plug still charged : HVBias =   +25.0 V !"},
      {"hv_converter_stops.toml", ">> Error ADC1601 : loop = 0x0A - no_BUSY !", '-',
       "NO VERDICT : Error ADC1601 : loop = 0x0A - no_BUSY !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    SetUp();
    testing_support::ScratchDir dir;
    dos_clock_fix(1996, 5, 9, 14, 7, 33);
    rig::Scenario s;
    std::string error;
    ASSERT_TRUE(rig::load_scenario(std::string(PPTEST_SOURCE_DIR) + "/scenarios/" + c.file, s, error)) << error;
    start(s);
    pcb_type = 'D';
    // Every message is acknowledged; a bias that stays up waits for a key,
    // which comes a minute into the run.
    acknowledge_every_key_wait();
    if (s.hv.bias_floor_v > 10.0) key_push_at(bios_code_for_char('k'), 60000);
    EXPECT_TRUE(run_until_idle([&] { hv_test(42, 3, HvTestForm::full_test); }));
    // A warning stands on row 24 until the next; a message is seen at its
    // key wait. At the end row 24 says what the run concluded.
    if (*c.warning) {
      EXPECT_TRUE(message_shown(c.warning)) << screen();
    } else {
      EXPECT_TRUE(seen_.empty());
    }
    EXPECT_EQ(trimmed(24), c.conclusion);
    const std::string flags = testing_support::read_bytes("ZK4D0042.FLG");
    EXPECT_EQ(flags.size() == 61 ? flags[29] : '-', c.verdict);
    EXPECT_FALSE(rig().high_voltage_on());
    dos_clock_release();
  }
}

}  // namespace
