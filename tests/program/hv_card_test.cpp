// The HV-Test card's operations against a scripted card: one conversion and
// its BUSY polling, the echo test, the calibration and its tolerances, the
// supply readout, and which steps each mode of the check makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/hv_card.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "station/station.h"
#include "support/card_bus.h"
#include "support/counting_tick.h"
#include "support/fake_hv_card.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;
using testing_support::CardBus;
using testing_support::counts_for_volts;

class HvCard : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    bus.log.clear();
    card = testing_support::FakeHvCard{};
    tick = testing_support::CountingTick{};
    card.attach(bus);
    bus.attach();
  }
  // The register accesses after the last start of a conversion.
  std::vector<std::string> after_last_start() const {
    std::vector<std::string> out;
    for (const auto& a : bus.log) {
      if (a.kind == 'W' && a.address == 0x09) out.clear();
      char text[16];
      std::snprintf(text, sizeof text, "%c%02X", a.kind, a.address);
      out.push_back(text);
    }
    return out;
  }
  static uint64_t ticks_now() { return static_cast<uint64_t>(static_cast<double>(time_us()) / tick_us); }

  CardBus bus;
  testing_support::CountingTick tick;
  testing_support::FakeHvCard card;
};

TEST_F(HvCard, AConversionWaitsForBusyAtMostTenFurtherReads) {
  struct Case {
    int busy_read;  // 0: never
    int reads;      // reads of 0x08 the conversion makes
    bool result;    // the result registers are read
  };
  for (const Case c : {Case{1, 1, true}, Case{11, 11, true}, Case{12, 11, false}, Case{0, 11, false}}) {
    SCOPED_TRACE(c.busy_read);
    SetUp();
    card.busy_read = c.busy_read;
    card.reading = [](int, int) { return static_cast<int16_t>(0xFFFE); };
    int16_t reading = 7;
    EXPECT_EQ(hv_adc_convert(0x85, 0, tick, reading), c.result ? 1 : 0);
    std::vector<std::string> expected = {"W09"};
    for (int i = 0; i < c.reads; ++i) expected.push_back("R08");
    if (c.result) {
      expected.push_back("R0B");  // low byte first
      expected.push_back("R0A");
      EXPECT_EQ(reading, -2);
    } else {
      EXPECT_EQ(reading, 0);
    }
    // The result says what happened; the card tells the operator nothing.
    EXPECT_TRUE(seen_.empty()) << "no message";
    EXPECT_EQ(bell_count(), 0u);
    EXPECT_EQ(after_last_start(), expected);
    EXPECT_EQ(card.starts, (std::vector<int>{0x85})) << "the whole byte goes to the control register";
  }
}

TEST_F(HvCard, SettlePausesBetweenChannelAndStart) {
  // The pause is the caller's: the card's sequence asks for it once, after
  // the channel is selected and before the conversion starts.
  struct Pause final : TickWait {
    const CardBus* bus = nullptr;
    std::vector<size_t> at;  // accesses made when each pause was asked for
    void next_tick() override { at.push_back(bus->log.size()); }
  };
  for (int settle : {0, 1}) {
    SCOPED_TRACE(settle);
    SetUp();
    Pause pause;
    pause.bus = &bus;
    const uint64_t before = ticks_now();
    hv_adc_read(0x06, settle, pause);
    EXPECT_EQ(ticks_now(), before) << "the card layer never waits by itself";
    ASSERT_EQ(pause.at.size(), settle ? 1u : 0u);
    if (!settle) continue;
    ASSERT_EQ(pause.at[0], 1u);
    EXPECT_EQ(bus.log[0].kind, 'W');
    EXPECT_EQ(bus.log[0].address, 0x08);
    EXPECT_EQ(bus.log[1].address, 0x09) << "the start comes after the pause";
  }
}

TEST_F(HvCard, TheEchoTest) {
  struct Case {
    int read_back;
    int16_t code;
  };
  // BUSY (0x40) does not count; a card that reads back nothing at all fails
  // although its byte is 0.
  for (const Case c : {Case{0x24, 0}, Case{0x64, 0}, Case{0xFF, 0xBF}, Case{0x20, 0x20},
                       Case{0x00, hv_echo_silent}, Case{0x40, hv_echo_silent}}) {
    SCOPED_TRACE(c.read_back);
    SetUp();
    card.echo = c.read_back;
    double offset = 0.25, gain = 0.75;
    EXPECT_EQ(hv_card_check(hv_check_echo, offset, gain, tick), c.code);
    ASSERT_EQ(bus.log.size(), 3u);
    EXPECT_EQ(bus.log[0].kind, 'W');
    EXPECT_EQ(bus.log[0].value, 0x24);
    EXPECT_EQ(bus.log[1].kind, 'R');
    EXPECT_EQ(bus.log[2].kind, 'W');
    EXPECT_EQ(bus.log[2].value, 0x00);
    EXPECT_TRUE(card.starts.empty()) << "mode 2 makes no conversion";
    EXPECT_EQ(offset, 0.25);
    EXPECT_EQ(gain, 0.75);
  }
}

// Ground and reference readings whose 256 conversions average to the given
// offset and gain as closely as whole counts allow; the first conversion of
// each channel reads far off (it is discarded).
void calibrate_to(testing_support::FakeHvCard& card, double offset, double gain) {
  const auto sum_for = [](double volts) { return std::lround(volts * 3276.8 * 256); };
  const long ground = sum_for(offset);
  const long reference = sum_for(2.5 / gain + offset);
  card.reading = [ground, reference](int channel, int n) -> int16_t {
    if (n == 0) return 30000;
    const long sum = channel == 0 ? ground : reference;
    const long base = sum >= 0 ? sum / 256 : -((-sum + 255) / 256);
    const long extra = sum - base * 256;  // 0..255 readings one count higher
    return static_cast<int16_t>(base + (n - 1 < extra ? 1 : 0));
  };
}

TEST_F(HvCard, CalibrationToleranceOfOffsetAndGain) {
  struct Case {
    double offset, gain;
    int16_t code;
  };
  const Case cases[] = {
      {0.0, 1.0, 0},
      {0.00999928, 1.0, 0},  // 8388 counts in 256: just within 0.01 V
      {0.0100005, 1.0, hv_offset_out_of_tolerance},  // 8389 counts: just above
      {0.0101, 1.0, hv_offset_out_of_tolerance},
      {-0.0101, 1.0, hv_offset_out_of_tolerance},
      {0.0, 1.04, 0},
      {0.0, 1.0499, 0},
      {0.0, 1.0501, hv_gain_out_of_tolerance},
      {0.0, 1.06, hv_gain_out_of_tolerance},
      {0.0, 0.94, hv_gain_out_of_tolerance},
      {0.0101, 1.06, hv_offset_out_of_tolerance | hv_gain_out_of_tolerance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " V, gain " << c.gain);
    SetUp();
    calibrate_to(card, c.offset, c.gain);
    double offset = 99.0, gain = 99.0;
    EXPECT_EQ(hv_card_check(hv_check_calibrate, offset, gain, tick), c.code);
    // The pair is stored whether or not it is in tolerance.
    EXPECT_NEAR(offset, c.offset, 1e-6);
    EXPECT_NEAR(gain, c.gain, 1e-4);
  }
}

TEST_F(HvCard, CalibrationMakesTwiceOneAndTwoHundredFiftySixConversionsAndNoEcho) {
  double offset = 0.0, gain = 1.0;
  EXPECT_EQ(hv_card_check(hv_check_calibrate, offset, gain, tick), 0);
  EXPECT_EQ(card.conversions[0], 257);
  EXPECT_EQ(card.conversions[1], 257);
  ASSERT_EQ(card.starts.size(), 514u);
  EXPECT_EQ(card.starts.front(), 0);
  EXPECT_EQ(card.starts.back(), 1);
  for (const auto& a : bus.log) EXPECT_FALSE(a.kind == 'W' && a.address == 0x08 && a.value == 0x24);
  EXPECT_EQ(gain, 1.0);
}

TEST_F(HvCard, ModeZeroReadsTheSuppliesWithTheCallersPair) {
  struct Case {
    double offset, gain;
    double volts[3];  // +5 V, +12 V, -12 V
  };
  const Case cases[] = {
      {0.0, 1.0, {5.0, 12.0, -12.0}},
      {0.5, 2.0, {9.0, 21.616, -26.385}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    SetUp();
    card.reading = [](int channel, int) -> int16_t {
      switch (channel) {
        case 7: return counts_for_volts(5.0);
        case 2: return counts_for_volts(12.0 * 13.0 / 31.0);
        case 3: return counts_for_volts(-12.0 * 13.0 / 31.0);
        default: return 0;
      }
    };
    double offset = c.offset, gain = c.gain;
    HvSupplies supplies;
    EXPECT_EQ(hv_card_check(hv_check_full, offset, gain, tick, &supplies), 0);
    EXPECT_EQ(supplies.read, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(supplies.volts[i], c.volts[i], 0.001) << i;
    for (int r = 17; r <= 19; ++r) EXPECT_EQ(trimmed(r), "") << "the card shows nothing";
    EXPECT_EQ(card.starts, (std::vector<int>{7, 2, 3}));
    EXPECT_EQ(bus.log.front().value, 0x24) << "the echo test comes first";
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(gain, c.gain);
  }
}

TEST_F(HvCard, ModeZeroAfterAFailedEchoShowsNoSupplies) {
  card.echo = 0xFF;
  double offset = 0.0, gain = 1.0;
  EXPECT_EQ(hv_card_check(hv_check_full, offset, gain, tick), 0xBF);
  EXPECT_TRUE(card.starts.empty());
  for (int r = 17; r <= 19; ++r) EXPECT_EQ(trimmed(r), "") << r;
}

TEST_F(HvCard, ASilentConverterIsOneFaultAndTheCheckGoesNoFurther) {
  // The converter stops signalling BUSY at one conversion of the check (0:
  // the first) and never signals it again. Calibration conversions are 257
  // of channel 0, then 257 of channel 1; the supply readout's are one each
  // of channels 7, 2 and 3. The card says so in its code and shows nothing:
  // the test that asked tells the operator, once.
  struct Case {
    const char* what;
    int mode;
    int silent_from;   // the first conversion without BUSY, counted over the check
    size_t conversions;  // conversions started, the silent one included
  };
  const Case cases[] = {
      {"calibration, silent from the start", hv_check_calibrate, 0, 1},
      {"calibration, silent in the reference", hv_check_calibrate, 357, 358},
      {"supply readout, silent from the start", hv_check_full, 0, 1},
      {"supply readout, silent at -12 V", hv_check_full, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    int started = 0;
    card.silent = [&started, c](int, int) { return started++ >= c.silent_from; };
    double offset = 0.005, gain = 1.01;
    HvSupplies supplies;
    EXPECT_EQ(hv_card_check(c.mode, offset, gain, tick, &supplies), hv_converter_silent);
    EXPECT_TRUE(seen_.empty()) << "the card waits for no one";
    EXPECT_EQ(card.starts.size(), c.conversions) << "nothing converted after the fault";
    EXPECT_EQ(offset, 0.005) << "the pair is left as it was";
    EXPECT_EQ(gain, 1.01);
    if (c.mode == hv_check_full) {
      EXPECT_EQ(supplies.read, c.silent_from) << "the supplies before the silent one";
    }
  }}

}  // namespace
