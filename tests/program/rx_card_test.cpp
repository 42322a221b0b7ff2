// The Rx-Test card's converter and its check against a scripted card: the
// ready polling and the result registers, the echo test, the calibration
// with and without display, the supplies, the reference resistor, and what
// a converter error does to each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bus/rx_card.h"
#include "measure/hardware.h"
#include "measure/pauses.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "station/station.h"
#include "support/card_bus.h"
#include "support/rx_card_fake.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;
using testing_support::CardBus;
using testing_support::FakeRxCard;

class RxCard : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    bus.log.clear();
    card = FakeRxCard{};
    card.attach(bus);
    ground = gain = -7.0;
  }

  // The check, and what the hardware and resistance tests show of it (the
  // card itself shows nothing).
  int16_t check(int16_t mode) {
    int16_t code = -1;
    EXPECT_TRUE(run_until_idle([&] {
      RxCheck found;
      code = rx_card_check(mode, ground, gain, tick_pause(), &found);
      EXPECT_EQ(found.code, code);
      EXPECT_TRUE(seen_.empty()) << "the card waits for no one";
      show_rx_check(found, mode != rx_check_silent);
    })) << screen();
    return code;
  }
  // The register accesses of the bus log as "W0C=24 R0C ...", from entry first on.
  std::string accesses(size_t first = 0) const {
    std::string s;
    char item[16];
    for (size_t i = first; i < bus.log.size(); ++i) {
      const auto& a = bus.log[i];
      if (a.kind == 'W')
        std::snprintf(item, sizeof item, "W%02X=%02X ", a.address, a.value);
      else if (a.kind == 'T')
        std::snprintf(item, sizeof item, "T ");
      else
        std::snprintf(item, sizeof item, "R%02X ", a.address);
      s += item;
    }
    if (!s.empty()) s.pop_back();
    return s;
  }
  int writes_of(int value) const {
    return static_cast<int>(std::count(card.selections.begin(), card.selections.end(), value));
  }
  // The message rows at every key wait, "row 24 | row 25".
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (size_t w = 0; w < seen_.size(); ++w) m.push_back(row_seen(w, 24) + " | " + row_seen(w, 25));
    return m;
  }

  CardBus bus;
  FakeRxCard card;
  double ground = -7.0;  // the caller's pair, with values no check would give
  double gain = -7.0;
};

const std::string timeout_message = ">> ERROR : ADC reading problems !   hwerr = 0x20";
const std::string timeout_wait = timeout_message + " |     Press any key ...";

TEST_F(RxCard, AConversionPollsReadyAtMost21TimesThenReadsHighByteFirst) {
  struct Case {
    int ready_on_read;  // 0: never
    int polls;
    int16_t code;
  };
  for (const Case c : {Case{1, 1, 0}, Case{2, 2, 0}, Case{21, 21, 0}, Case{22, 21, 0x20}, Case{0, 21, 0x20}}) {
    SCOPED_TRACE(c.ready_on_read);
    SetUp();
    card.selected = 0x24;
    card.ready_on_read = [&](int, int) { return c.ready_on_read; };
    card.reading = [](int, int) -> int16_t { return -32767; };  // 0x80 0x01
    int16_t value = 0;
    int16_t code = -1;
    ASSERT_TRUE(run_until_idle([&] { code = rx_adc_read(value); }));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(value, -32767) << "the reading is stored also after a timeout";
    std::string expected = "W0D=00";
    for (int i = 0; i < c.polls; ++i) expected += " R0C";
    EXPECT_EQ(accesses(), expected + " R0F R0E");
    // The code says what happened; the card tells the operator nothing.
    EXPECT_TRUE(seen_.empty()) << "no message";
    EXPECT_EQ(bell_count(), 0u);
  }
}

// Each change of the selector is followed by the caller's pause, in which
// the input settles, before the card is spoken to again; only the echo
// test's two writes are read back at once.
TEST_F(RxCard, EverySelectorChangeIsFollowedByTheCallersPause) {
  struct NotedTick : TickWait {
    CardBus& log_to;
    explicit NotedTick(CardBus& b) : log_to(b) {}
    void next_tick() override { log_to.log.push_back({'T', 0, 0}); }
  };
  for (const int16_t mode : {rx_check_resistor, rx_check_supplies, rx_check_echo, rx_check_silent}) {
    SCOPED_TRACE(mode);
    SetUp();
    NotedTick tick{bus};
    ASSERT_TRUE(run_until_idle([&] { rx_card_check(mode, ground, gain, tick); }));
    size_t pauses = 0;
    size_t unpaused_selections = 0;
    for (size_t i = 0; i < bus.log.size(); ++i) {
      const auto& a = bus.log[i];
      if (a.kind == 'T') {
        ++pauses;
        EXPECT_TRUE(i > 0 && bus.log[i - 1].kind == 'W' && bus.log[i - 1].address == 0x0C) << accesses();
      }
      if (a.kind == 'W' && a.address == 0x0C && (i + 1 == bus.log.size() || bus.log[i + 1].kind != 'T'))
        ++unpaused_selections;
    }
    EXPECT_EQ(unpaused_selections, mode == rx_check_echo ? 2u : 0u) << accesses();
    EXPECT_EQ(pauses, card.selections.size() - unpaused_selections);
  }
}

TEST_F(RxCard, TheEchoTestComparesBitsZeroToFiveOnly) {
  struct Case {
    int echo_25, echo_24;  // what 0x0C reads back after each write of the echo test
    int16_t code;
  };
  const Case cases[] = {
      {0x25, 0x24, 0x00}, {0xE5, 0xE4, 0x00}, {0x65, 0xA4, 0x00},
      {0x24, 0x24, 0x80}, {0x25, 0x25, 0x40}, {0x3F, 0x00, 0xC0}, {0xFF, 0xFF, 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.echo_25 << " " << c.echo_24);
    SetUp();
    card.echo = [&](int selected) {
      if (selected == 0x25) return c.echo_25;
      if (selected == 0x24) return c.echo_24;
      return selected;
    };
    EXPECT_EQ(check(2), c.code);
    if (c.code == 0) {
      EXPECT_EQ(trimmed(10), ">> Rx-Test card : averaged GND =  +0.000V");
      EXPECT_EQ(ground, 0.0);
      EXPECT_EQ(gain, 1.0);
    } else {
      EXPECT_EQ(screen(), std::string(25, '\n')) << "nothing is shown";
      EXPECT_EQ(card.conversions.size(), 0u) << "no conversion after a failed echo";
      EXPECT_EQ(ground, -7.0) << "the caller's pair is not written";
      EXPECT_EQ(gain, -7.0);
    }
    EXPECT_EQ(card.selected, 0x24) << "left at ground";
  }
}

TEST_F(RxCard, Mode2CalibratesAndShowsRows10To12) {
  card.reading = [](int input, int) -> int16_t { return input == 0x24 ? 164 : input == 0x25 ? 20480 : 0; };
  EXPECT_EQ(check(2), 0);
  EXPECT_EQ(row(10, 1, 55), ">> Rx-Test card : averaged GND =  +0.010V              ");
  EXPECT_EQ(row(11, 1, 55), ">> Rx-Test card : averaged Vref =  +2.500V             ");
  EXPECT_EQ(row(12, 1, 55), ">> Rx-Test card : averaged Gain =  +1.004              ");
  EXPECT_EQ(trimmed(13) + trimmed(14) + trimmed(15), "");
  EXPECT_DOUBLE_EQ(ground, 164 / 3276.8 * 0.2);
  EXPECT_DOUBLE_EQ(gain, 2.5 / (2.5 - ground));
  EXPECT_EQ(card.conversions[0x24], 256);
  EXPECT_EQ(card.conversions[0x25], 256);
  // The selector: ground, the echo patterns, ground and reference for the
  // calibration, then ground again.
  EXPECT_EQ(card.selections, (std::vector<int>{0x24, 0x25, 0x24, 0x24, 0x25, 0x24}));
}

TEST_F(RxCard, Mode1TestsTheConverterThenShowsTheSupplies) {
  EXPECT_EQ(check(1), 0);
  EXPECT_EQ(trimmed(12), ">> Rx-Test card : averaged Gain =  +1.000");
  EXPECT_EQ(trimmed(13), "");
  EXPECT_EQ(trimmed(14), ">> Rx-Test card : +12V = +12.000V");
  EXPECT_EQ(trimmed(15), ">> Rx-Test card : -12V = -12.000V");
  // The converter test is one start without a result read.
  EXPECT_EQ(card.conversions[0x24], 1 + 256);
  EXPECT_EQ(accesses().substr(0, 38), "W0C=24 W0C=24 W0D=00 R0C W0C=24 W0D=00");
  EXPECT_TRUE(seen_.empty());
}

TEST_F(RxCard, AConverterThatNeverGetsReadyFailsTheConverterTestSilently) {
  card.ready_on_read = [](int, int) { return 0; };
  EXPECT_EQ(check(1), 0x20);
  EXPECT_TRUE(seen_.empty()) << "no message";
  EXPECT_EQ(screen(), std::string(25, '\n'));
  EXPECT_EQ(card.conversions[0x24], 1);
  EXPECT_EQ(std::count_if(bus.log.begin(), bus.log.end(), [](const auto& a) { return a.address >= 0x0E; }), 0)
      << "no result read";
  EXPECT_EQ(ground, -7.0);
  EXPECT_EQ(card.selected, 0x24);
}

TEST_F(RxCard, AFailingPlus12VoltConversionIsCoveredByAGoodMinus12Volt) {
  card.ready_on_read = [](int input, int) { return input == 0x26 ? 0 : 1; };
  press({key_enter, key_enter});
  EXPECT_EQ(check(1), 0);
  // The converter's own message, then the supply readout's (its two line
  // feeds move the cursor off the row).
  EXPECT_EQ(messages(), (std::vector<std::string>{timeout_wait, timeout_wait}));
  EXPECT_EQ(bell_count(), 2u);
  EXPECT_EQ(trimmed(15), ">> Rx-Test card : -12V = -12.000V");
  EXPECT_NE(trimmed(14), "") << "the failed conversion's value is shown all the same";

  SetUp();
  card.ready_on_read = [](int input, int) { return input == 0x27 ? 0 : 1; };
  press({key_enter, key_enter});
  EXPECT_EQ(check(1), 0x20);
}

TEST_F(RxCard, Mode0MeasuresTheReferenceResistorWithACalibrationOfItsOwn) {
  // The pass's own ground reads 0.2 V where the caller's calibration read 0.
  card.reading = [](int input, int n) -> int16_t {
    if (input == 0x24) return n > 256 ? 3277 : 0;
    if (input == 0x25) return FakeRxCard::reference_counts;
    if (input == 0x23) return FakeRxCard::resistor_counts;
    return 0;
  };
  key_push(bios_code_for_char('k'));
  EXPECT_EQ(check(0), 0);
  EXPECT_EQ(row(13, 1, 55), ">> Reference 10 Ohm resistor = +10.658 Ohm             ");
  EXPECT_EQ(ground, 0.0) << "the caller's pair is the first calibration's";
  EXPECT_EQ(gain, 1.0);
  EXPECT_EQ(trimmed(14), "") << "no supplies in mode 0";
  EXPECT_EQ(keys_pending(), 0) << "the keyboard buffer is emptied after the pass";
  EXPECT_EQ(card.selections, (std::vector<int>{0x24, 0x24, 0x25, 0x24, 0x25, 0x23, 0x24}));

  // With a healthy card the resistor reads its 10 Ohm.
  SetUp();
  EXPECT_EQ(check(0), 0);
  EXPECT_EQ(trimmed(13), ">> Reference 10 Ohm resistor = +10.000 Ohm");
}

TEST_F(RxCard, TheReferenceResistorPassTakesEveryAverageAndReturnsTheLastCode) {
  // The pass's ground average (the second one) fails at its 5th conversion.
  card.ready_on_read = [](int input, int n) { return input == 0x24 && n == 256 + 5 ? 0 : 1; };
  press(key_enter);
  EXPECT_EQ(check(0), 0) << "the resistor's conversions were good";
  EXPECT_EQ(messages(), std::vector<std::string>{timeout_wait});
  EXPECT_EQ(card.conversions[0x24], 256 + 5);
  EXPECT_EQ(card.conversions[0x25], 2 * 256);
  EXPECT_EQ(card.conversions[0x23], 256);
  EXPECT_NE(trimmed(13), "");

  // A failing resistor conversion gives the code.
  SetUp();
  card.ready_on_read = [](int input, int n) { return input == 0x23 && n == 7 ? 0 : 1; };
  press(key_enter);
  EXPECT_EQ(check(0), 0x20);
  EXPECT_EQ(trimmed(13).substr(0, 30), ">> Reference 10 Ohm resistor =");
}

TEST_F(RxCard, AnErrorInThe100thGroundConversionEndsTheCalibration) {
  for (const int16_t mode : std::initializer_list<int16_t>{0, 1, 2}) {
    SCOPED_TRACE(mode);
    SetUp();
    card.reading = [](int input, int) -> int16_t { return input == 0x24 ? 1000 : 20480; };
    // Mode 1's converter test is the first ground conversion.
    const int failing = mode == 1 ? 101 : 100;
    card.ready_on_read = [=](int input, int n) { return input == 0x24 && n == failing ? 0 : 1; };
    press(key_enter);
    EXPECT_EQ(check(mode), 0x20);
    EXPECT_EQ(messages(), std::vector<std::string>{timeout_wait});
    EXPECT_DOUBLE_EQ(ground, 100 * (1000 / 3276.8 * 0.2) / 256) << "100 readings over 256";
    EXPECT_EQ(writes_of(0x25), mode == 2 ? 1 : 0) << "no reference average";
    EXPECT_EQ(writes_of(0x26) + writes_of(0x27) + writes_of(0x23), 0) << "no supplies, no resistor";
    // The gain is taken against the reference's nominal 2.5 V.
    EXPECT_TRUE(std::isfinite(gain));
    EXPECT_DOUBLE_EQ(gain, 2.5 / (2.5 - ground));
    EXPECT_EQ(trimmed(10), ">> Rx-Test card : averaged GND =  +0.024V");
    EXPECT_EQ(trimmed(11), ">> Rx-Test card : averaged Vref =  +2.500V");
    EXPECT_EQ(trimmed(12), ">> Rx-Test card : averaged Gain =  +1.010");
    EXPECT_EQ(card.selected, 0x24);
  }
}

TEST_F(RxCard, TheGainAfterAGroundErrorIsFiniteEvenAtFullScale) {
  // Every ground reading at full scale, the first 255 good: the ground
  // average is as far from 0 as it can be.
  for (int16_t full : {int16_t{32767}, int16_t{-32768}}) {
    SCOPED_TRACE(full);
    SetUp();
    card.reading = [=](int, int) { return full; };
    card.ready_on_read = [](int input, int n) { return input == 0x24 && n == 256 ? 0 : 1; };
    press(key_enter);
    EXPECT_EQ(check(2), 0x20);
    EXPECT_TRUE(std::isfinite(gain) && gain > 0.0) << gain;
    EXPECT_EQ(trimmed(12).find("inf"), std::string::npos);
    EXPECT_EQ(trimmed(12).find("nan"), std::string::npos);
  }
}

TEST_F(RxCard, Mode4CalibratesSilently) {
  card.reading = [](int input, int) -> int16_t { return input == 0x24 ? 164 : 20480; };
  EXPECT_EQ(check(4), 0);
  EXPECT_EQ(screen(), std::string(25, '\n'));
  EXPECT_DOUBLE_EQ(ground, 164 / 3276.8 * 0.2);
  EXPECT_DOUBLE_EQ(gain, 2.5 / (2.5 - ground));
  EXPECT_EQ(card.selections, (std::vector<int>{0x24, 0x24, 0x25, 0x24}));
  EXPECT_EQ(bell_count(), 0u);

  // Only a converter error shows.
  SetUp();
  card.ready_on_read = [](int input, int n) { return input == 0x25 && n == 3 ? 0 : 1; };
  press(key_enter);
  EXPECT_EQ(check(4), 0x20);
  EXPECT_EQ(messages(), std::vector<std::string>{timeout_wait});
  EXPECT_EQ(screen(), std::string(25, '\n'));
}

}  // namespace
