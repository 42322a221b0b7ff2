// The hardware test: the four presence checks, each card's message when it
// does not answer, and the second stage (converter cards initialised and
// running, the high voltage on briefly) only when all four answered; on the
// simulated rig, and on a scripted bus for the bytes the checks compare.
#include "measure/hardware.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "station/station.h"
#include "support/card_bus.h"
#include "support/records_fixture.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

const char* const delta_t_missing = ">> ERROR : Delta-T card not found at address 0x04-0x07 !";
const char* const cx_test_missing = ">> ERROR : Cx-Test card not found at address 0x00-0x03 !";
const char* const hv_test_missing = ">> ERROR : HV-Test card not found at address 0x08-0x0B !";
const char* const rx_test_missing = ">> ERROR : Rx-Test card not found at address 0x0C-0x0F !";

class HardwareTest : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    acknowledge_every_key_wait();
  }
  // The hardware test on the rig set up by scenario, with the bus trace on;
  // returns the trace.
  std::string run_on(const rig::Scenario& scenario) {
    rig::Rig rig(scenario);
    port_set_backend(&rig);
    port_base = 0;
    probe_printer_port();
    trace_open(open("trace.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644), "# trace");
    hardware_test();
    trace_close();
    EXPECT_FALSE(rig.high_voltage_on());
    port_set_backend(nullptr);
    return testing_support::read_bytes("trace.log");
  }
  // The messages the operator acknowledged, in order (row 24 at each wait).
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (size_t i = 0; i < seen_.size(); ++i) m.push_back(row_seen(i, 24));
    return m;
  }
  testing_support::ScratchDir dir;
};

TEST_F(HardwareTest, AllFourCardsAnswerAndTheSecondStageRunsInItsOrder) {
  const std::string trace = run_on(rig::Scenario{});
  EXPECT_TRUE(seen_.empty()) << screen();
  // The readouts: the Rx-Test card's calibration, its 10 Ohm resistor and
  // supplies, the HV-Test card's supplies (uncalibrated) and its short form.
  const std::vector<std::pair<int, std::string>> rows = {
      {10, ">> Rx-Test card : averaged GND =  +0.000V"}, {11, ">> Rx-Test card : averaged Vref =  +2.500V"},
      {12, ">> Rx-Test card : averaged Gain =  +1.000"}, {13, ">> Reference 10 Ohm resistor = +10.000 Ohm"},
      {14, ">> Rx-Test card : +12V = +12.000V"},         {15, ">> Rx-Test card : -12V = -12.000V"},
      {17, ">> HV-Test card  +5Vdc :  Vadc =  +5.000V"}, {18, ">> HV-Test card +12Vdc :  Vadc = +12.000V"},
      {19, ">> HV-Test card -12Vdc :  Vadc = -12.000V"}, {21, ">> HV-Test card : HVBias =  +480.0V"},
      {22, ">> HV-Test card : Ilkgnd =   +25.0nA"},      {23, ">> HV-Test card : Ilkret =   +25.0nA"},
  };
  for (const auto& [r, text] : rows) EXPECT_EQ(row(r, 1, static_cast<int>(text.size())), text) << "row " << r;
  // HV initialised (its second echo test), HV running (high voltage on),
  // Rx initialised (its supplies), Rx running (the 10 Ohm resistor).
  const size_t stage2_echo = trace.find("W  reg 0x08  0x24", trace.find("W  reg 0x08  0x24") + 1);
  const size_t high_voltage = trace.find("W  reg 0x08  0x80");
  const size_t supplies = trace.find("W  reg 0x0C  0x26");
  const size_t resistor = trace.find("W  reg 0x0C  0x23");
  ASSERT_NE(stage2_echo, std::string::npos);
  EXPECT_LT(stage2_echo, high_voltage);
  EXPECT_LT(high_voltage, supplies);
  EXPECT_LT(supplies, resistor);
  EXPECT_NE(resistor, std::string::npos);
}

TEST_F(HardwareTest, EachMissingCardGivesItsMessageAndNoSecondStage) {
  struct Case {
    const char* what;
    void (*pull)(rig::Scenario&);
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"Delta-T", [](rig::Scenario& s) { s.delta_t.present = false; }, {delta_t_missing}},
      {"Cx-Test", [](rig::Scenario& s) { s.cx_test.present = false; }, {cx_test_missing}},
      {"HV-Test", [](rig::Scenario& s) { s.hv_test.present = false; }, {hv_test_missing}},
      {"Rx-Test", [](rig::Scenario& s) { s.rx_test.present = false; }, {rx_test_missing}},
      {"all four",
       [](rig::Scenario& s) {
         s.delta_t.present = s.cx_test.present = s.hv_test.present = s.rx_test.present = false;
       },
       {delta_t_missing, cx_test_missing, hv_test_missing, rx_test_missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    rig::Scenario s;
    c.pull(s);
    const std::string trace = run_on(s);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(trace.find("W  reg 0x08  0x80"), std::string::npos) << "the high voltage was switched on";
    EXPECT_EQ(trace.find("W  reg 0x0C  0x23"), std::string::npos) << "the second stage ran";
  }
}

TEST_F(HardwareTest, ASecondStageFailureIsShownAndTheOtherChecksStillRun) {
  // The HV-Test card's calibration is out of tolerance: only its short form
  // fails ("not running"); the Rx-Test card's checks follow all the same.
  rig::Scenario s;
  s.hv.offset_v = 0.05;
  const std::string trace = run_on(s);
  EXPECT_EQ(messages(), (std::vector<std::string>{">> ERROR : HV-Test card not running !"}));
  EXPECT_EQ(trace.find("W  reg 0x08  0x80"), std::string::npos) << "no high voltage without a calibration";
  EXPECT_NE(trace.find("W  reg 0x0C  0x23"), std::string::npos);
}

TEST_F(HardwareTest, AnRxCalibrationFarFromItsNominalGainIsReported) {
  // The card's reference reads 1.25 V or 3.0 V instead of 2.5 V: the
  // calibration gives a gain of 2 or 0.83, which the resistance test would
  // not trust; 2.6 V (gain 0.96) is within tolerance.
  struct Case {
    double reference_v;
    bool reported;
  };
  for (const Case c : {Case{1.25, true}, Case{3.0, true}, Case{2.6, false}}) {
    SCOPED_TRACE(c.reference_v);
    SetUp();
    rig::Scenario s;
    s.rx_converter.reference_v = c.reference_v;
    run_on(s);
    const std::vector<std::string> expected =
        c.reported ? std::vector<std::string>{">> ERROR : Rx-Test card not initiallized !"} : std::vector<std::string>{};
    EXPECT_EQ(messages(), expected);
  }
}

// On a scripted bus: the echo checks compare the low nibble only (the
// Delta-T card's count state and the Cx-Test card's B/F switch are in the
// upper one), and each card is left as the next test needs it whatever its
// echo showed.
TEST_F(HardwareTest, TheEchoesCompareTheLowNibbleAndTheCardsAreLeftReady) {
  struct Case {
    const char* what;
    int dt_upper;  // the Delta-T status's upper nibble
    int cx_upper;  // the Cx-Test status's upper nibble
    int dt_spoil;  // bits that spoil the Delta-T echo
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"0x15 and 0x45 pass", 0x10, 0x40, 0x00, {hv_test_missing, rx_test_missing}},
      {"a failed Delta-T echo", 0x00, 0x00, 0x02, {delta_t_missing, hv_test_missing, rx_test_missing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    testing_support::CardBus bus;
    int dt_mode = 0, cx_last = 0;
    bus.on_write = [&](int address, int value) {
      if (address == 0x06) dt_mode = value;
      if (address == 0x00) cx_last = value;
    };
    bus.on_read = [&](int address) {
      if (address == 0x07) return c.dt_upper | ((dt_mode | c.dt_spoil) & 0x0F);
      if (address == 0x00) return c.cx_upper | (cx_last & 0x0F);
      return 0xFF;  // the converter cards are not plugged in
    };
    bus.attach();
    hardware_test();
    port_set_backend(nullptr);
    EXPECT_EQ(messages(), c.messages);
    // The Delta-T card's check ends with its working setting and a stopped
    // count; the Cx-Test card's with its reset.
    std::vector<std::string> writes;
    for (const auto& a : bus.log)
      if (a.kind == 'W' && a.address <= 0x07) writes.push_back(std::to_string(a.address) + "=" + std::to_string(a.value));
    const std::vector<std::string> expected = {"5=0",    "0=208", "1=0", "0=16", "6=5",  "6=10", "6=42",
                                               "5=0",    "0=5",   "0=10", "0=208", "1=0", "0=16"};
    EXPECT_EQ(writes, expected);
  }
}

}  // namespace
