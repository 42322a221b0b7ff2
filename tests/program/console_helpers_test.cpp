// The console and keyboard helpers on the screen model, scripted keys and
// the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "station/station.h"
#include "support/station_fixture.h"
#include "support/terminal_stand_in.h"

namespace {

using namespace platform;

class ConsoleHelpers : public testing_support::StationFixture {
 protected:
  // Fill rows 3 to 25 with marks, so blanking shows.
  static void paint() {
    for (int r = 3; r <= 25; ++r) {
      con_gotoxy(1, r);
      con_cputs(std::string(80, '#').c_str());
    }
  }
  static uint32_t ticks_now() { return static_cast<uint32_t>(static_cast<double>(time_us()) / tick_us); }
};

TEST_F(ConsoleHelpers, ClearLinesBlanksTheWorkAreaColumnsOnly) {
  paint();
  clear_lines(13, 13);
  EXPECT_EQ(row(13), std::string(55, ' ') + std::string(25, '#'));
  EXPECT_EQ(row(12), std::string(80, '#'));
  EXPECT_EQ(row(14), std::string(80, '#'));
  EXPECT_EQ(std::string(text_line), std::string(55, ' '));

  std::strcpy(text_line, "kept");
  clear_lines(25, 24);
  EXPECT_STREQ(text_line, "kept");
  EXPECT_EQ(row(25), std::string(80, '#'));
}

TEST_F(ConsoleHelpers, ShowMessageWithoutWaitReturnsAtOnce) {
  std::strcpy(text_line, ">> a note");
  show_message(0, 0);
  EXPECT_EQ(trimmed(24), ">> a note");
  EXPECT_EQ(bell_count(), 0u);
  clear_lines(24, 24);
  EXPECT_EQ(trimmed(24), "");
}

// The message row has no menu box beside it: a message longer than the work
// area (the card-not-found messages are 56 characters) leaves nothing
// behind, neither under a shorter message nor after the row is cleared.
TEST_F(ConsoleHelpers, TheMessageRowIsBlankedOverItsFullWidth) {
  paint();
  std::strcpy(text_line, ">> ERROR : Cx-Test card not found at address 0x00-0x03 !");
  ASSERT_EQ(std::strlen(text_line), 56u);
  show_message(0, 0);
  EXPECT_EQ(row(24), std::string(text_line) + std::string(24, ' '));
  std::strcpy(text_line, ">> short");
  show_message(0, 0);
  EXPECT_EQ(trimmed(24), ">> short");
  std::strcpy(text_line, ">> ERROR : Cx-Test card not found at address 0x00-0x03 !");
  show_message(0, 0);
  clear_lines(3, 25);
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(row(23), std::string(55, ' ') + std::string(25, '#')) << "the box's rows keep their columns 56 to 80";
  EXPECT_EQ(std::string(text_line), std::string(55, ' '));
}

// The danger of a plug still charged stands over the verdict line: a
// conclusion shown while it stands waits, and comes once the danger has
// gone, unless the operator's key came first.
TEST_F(ConsoleHelpers, ADangerLineStandsOverTheVerdictLineWhichWaitsForIt) {
  const std::string danger = ">> DANGER : Plug still charged : HVBias =  +293.0 V !";
  for (const bool key_between : {false, true}) {
    SCOPED_TRACE(key_between);
    SetUp();
    show_alarm_notice(danger.c_str());
    show_conclusion(Conclusion::pass, "PASS : HV-Test of board 0042, socket 3");
    EXPECT_EQ(trimmed(24), danger);
    EXPECT_EQ(screen_attr(24, 80), 0x4F);
    if (key_between) {
      press(key_enter);
      get_key();
    }
    clear_alarm_notice();
    EXPECT_FALSE(alarm_notice_standing());
    EXPECT_EQ(trimmed(24), key_between ? "" : "PASS : HV-Test of board 0042, socket 3");
    EXPECT_EQ(screen_attr(24, 1), key_between ? 0x07 : 0x2F);
  }
  // Without a danger line the conclusion is shown at once, across the row.
  show_conclusion(Conclusion::no_verdict, "NO VERDICT : ERROR : HV-Test card not running !");
  EXPECT_EQ(trimmed(24), "NO VERDICT : ERROR : HV-Test card not running !");
  EXPECT_EQ(screen_attr(24, 80), 0x6F);
}

TEST_F(ConsoleHelpers, ShowMessageWithWaitAsksForAKeyThenBlanksBothRows) {
  std::strcpy(text_line, ">> trouble");
  std::string prompt;
  keyboard_set_feeder([&](bool blocking) {
    if (blocking && keys_pending() == 0) {
      prompt = trimmed(25);
      key_push(key_enter);
    }
  });
  show_message(1, 1);
  EXPECT_EQ(prompt, "    Press any key ...");
  EXPECT_EQ(bell_count(), 1u);
  EXPECT_EQ(row(24, 1, 55), std::string(55, ' '));
  EXPECT_EQ(row(25, 1, 55), std::string(55, ' '));
}

TEST_F(ConsoleHelpers, GetKeyDropsKeysTypedAheadAndWaitsForANewOne) {
  key_push(bios_code_for_char('a'));
  key_push(bios_code_for_char('b'));
  press(key_f2);
  EXPECT_EQ(get_key(), key_f2);
  EXPECT_EQ(keys_pending(), 0);
}

TEST_F(ConsoleHelpers, KeysTypedAheadGoInOneGo) {
  // A key held down through a test: four thousand repeats wait in the
  // terminal. Emptying the buffer reads the terminal once and drops them
  // all, within one tick; a key scheduled for later (a test's) stays.
  int looks = 0;
  std::optional<testing_support::InputStandIn> input(std::in_place, [&looks](int64_t) {
    if (looks++ == 0) {
      for (int i = 0; i < 4000; ++i) key_push(bios_code_for_char('a'));
      key_push_at(key_f2, 60000);
    }
    return true;
  });
  const uint64_t before_us = time_us();
  flush_keys();
  input.reset();
  EXPECT_EQ(looks, 1) << "the terminal read once";
  EXPECT_EQ(keys_pending(), 1) << "only the key of the future left";
  EXPECT_LT(static_cast<double>(time_us() - before_us), tick_us);
}

TEST_F(ConsoleHelpers, GetKeyTurnsAZeroCodeIntoFFFF) {
  press(0x0000);
  EXPECT_EQ(get_key(), 0xFFFF);
}

TEST_F(ConsoleHelpers, WaitTicksLastsCountPlusOneTicks) {
  struct Case {
    int count;
    uint32_t min_ticks, max_ticks;
  };
  for (const Case c : {Case{-3, 0, 1}, Case{0, 0, 1}, Case{19, 19, 20}}) {
    SCOPED_TRACE(c.count);
    const uint32_t start = ticks_now();
    EXPECT_EQ(wait_ticks(c.count), 0);
    const uint32_t took = ticks_now() - start;
    EXPECT_GE(took, c.min_ticks);
    EXPECT_LE(took, c.max_ticks);
  }
}

TEST_F(ConsoleHelpers, AKeyEndsATickWaitAfterTheNextTickAndStaysInTheBuffer) {
  const uint32_t start_ms = clock_ms();
  key_push_at(bios_code_for_char('x'), start_ms + 300);  // during the sixth tick
  const uint32_t start = ticks_now();
  EXPECT_EQ(wait_ticks(19), 1);
  const uint32_t took = ticks_now() - start;
  EXPECT_GE(took, 6u);
  EXPECT_LE(took, 7u);
  EXPECT_EQ(keys_pending(), 1);
}

// The operator sees the screen as it is during every wait: each tick of a
// tick wait and each pause of a card poll brings the terminal up to date
// (a resize included), so nothing shown waits for the next key read.
TEST_F(ConsoleHelpers, EveryTickOfAWaitAndEveryCardPollBringTheTerminalUpToDate) {
  std::vector<uint32_t> refreshed_at;
  testing_support::ViewStandIn view;
  view.on_refresh = [&] { refreshed_at.push_back(ticks_now()); };
  const uint32_t start = ticks_now();
  wait_ticks(5);
  const uint32_t end = ticks_now();
  for (uint32_t tick = start; tick < end; ++tick)
    EXPECT_NE(std::find(refreshed_at.begin(), refreshed_at.end(), tick), refreshed_at.end()) << "tick " << tick;
  refreshed_at.clear();
  CardWait card{"Delta-T"};
  card_poll_pause(card);
  EXPECT_EQ(refreshed_at.size(), 1u);
}

// A card is polled by what it is expected to do: rarely before it can be
// done, within every millisecond while its end may come, once a tick when it has
// taken longer than any count can (then only the operator's key ends the
// wait, and a key cuts the nap short).
TEST_F(ConsoleHelpers, ACardPollNapsByWhatTheCardIsExpectedToDo) {
  struct Case {
    uint32_t early_us, waited_us, nap_us;
  };
  for (const Case c : {Case{0, 0, 900}, Case{25000, 0, 10000}, Case{25000, 20000, 5000}, Case{25000, 25000, 900},
                       Case{25000, 26000, 900}, Case{0, 1999999, 900}, Case{0, 2000000, 54945},
                       Case{3000000, 2500000, 10000}, Case{0, UINT32_MAX, 54945}}) {
    SCOPED_TRACE(testing::Message() << "early " << c.early_us << " us, waited " << c.waited_us << " us");
    CardWait card{"Delta-T", c.early_us, c.waited_us};
    const uint64_t before = time_us();
    card_poll_pause(card);
    // The nap, and a step or two of the virtual clock for the pause's own reads.
    EXPECT_GE(time_us() - before, c.nap_us);
    EXPECT_LE(time_us() - before, c.nap_us + 10);
    EXPECT_EQ(card.waited_us, c.waited_us == UINT32_MAX ? UINT32_MAX : c.waited_us + c.nap_us);
  }
}

// Keys typed ahead go at once: dropping them costs no tick each, on the
// steady clock as on the virtual one.
TEST_F(ConsoleHelpers, FlushingKeysNeverWaitsForATick) {
  for (bool steady : {false, true}) {
    SCOPED_TRACE(steady ? "steady clock" : "virtual clock");
    if (steady) clock_use_real();
    for (int i = 0; i < 30; ++i) key_push(bios_code_for_char('a'));
    const uint64_t waits_before = clock_wait_us();
    flush_keys();
    EXPECT_EQ(keys_pending(), 0);
    EXPECT_EQ(clock_wait_us(), waits_before);
  }
  clock_use_virtual();
}

TEST_F(ConsoleHelpers, CountdownStartsFullAndEndsAtTheDeadline) {
  Countdown countdown;
  countdown.seconds = 25.0f;
  const uint32_t now = clock_ms();
  EXPECT_EQ(show_countdown(countdown), 0);
  EXPECT_NEAR(static_cast<double>(countdown.deadline_ms), now + 25000.0, 60.0);
  EXPECT_EQ(countdown.seconds, 25.0f);
  EXPECT_EQ(row(6, 35, 16), "Time =  25.0 s  ");

  clock_advance_us(12'000'000);
  EXPECT_EQ(show_countdown(countdown), 0);
  EXPECT_NEAR(countdown.seconds, 13.0f, 0.1f);

  clock_advance_us(13'100'000);
  EXPECT_EQ(show_countdown(countdown), 1);
  EXPECT_LE(countdown.seconds, 0.0f);
  EXPECT_EQ(row(6, 35, 6), "Time =");
}

// A station that has run for weeks: the countdown still lasts its 25 s and
// shows the time left to the tenth, also when the 32-bit millisecond count
// wraps (after 2^32 ms, about 49.7 days) while it runs. A deadline kept as
// a float of the count would be off by up to a quarter of a second at 40
// days and, across the wrap, would not be reached for weeks.
TEST_F(ConsoleHelpers, CountdownEndsOnTimeAfterAnyLengthOfRun) {
  struct Case {
    const char* when;
    uint64_t start_ms;  // the station's running time when the countdown starts
  };
  const uint64_t wrap_ms = uint64_t{1} << 32;
  const Case cases[] = {
      {"just after start", 0},
      {"after 40 days", 40ull * 24 * 3600 * 1000},
      {"10 s before the wrap", wrap_ms - 10'000},
      {"just before the wrap", wrap_ms - 30},
      {"after the wrap", wrap_ms + 5'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    clock_use_virtual();
    clock_advance_us(c.start_ms * 1000);
    const uint64_t start_us = time_us();
    Countdown countdown;
    countdown.seconds = 25.0f;
    EXPECT_EQ(show_countdown(countdown), 0);
    EXPECT_EQ(row(6, 35, 16), "Time =  25.0 s  ");

    // Halfway, sampled once a tick as the high-voltage test does.
    clock_advance_us(12'500'000);
    EXPECT_EQ(show_countdown(countdown), 0);
    EXPECT_NEAR(countdown.seconds, 12.5f, 0.06f);
    const std::string shown = row(6, 35, 16);
    EXPECT_TRUE(shown == "Time =  12.5 s  " || shown == "Time =  12.4 s  " || shown == "Time =  12.6 s  ")
        << shown;

    int over = 0;
    while (!over && time_us() - start_us < 60'000'000) {
      clock_advance_us(55'000);
      over = show_countdown(countdown);
    }
    ASSERT_EQ(over, 1);
    const double took_s = static_cast<double>(time_us() - start_us) / 1e6;
    EXPECT_GE(took_s, 24.85);
    EXPECT_LE(took_s, 25.0);
    EXPECT_LT(countdown.seconds, 0.1f);
    EXPECT_GT(countdown.seconds, -0.06f);
  }
}

}  // namespace
