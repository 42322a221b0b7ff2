// The pauses the high-voltage test hands to the card layer: each ends on the
// next tick as a plain tick does, and while the 500 V are on it keeps
// watch between slices of well under a tick.
#include <gtest/gtest.h>

#include <cstdint>

#include "measure/pauses.h"
#include "measure/test_run.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/station_fixture.h"
#include "support/terminal_stand_in.h"

namespace {

using namespace platform;

class Pauses : public testing_support::StationFixture {
 protected:
  static uint64_t tick_now() { return static_cast<uint64_t>(static_cast<double>(time_us()) / tick_us); }
};

TEST_F(Pauses, AHighVoltagePauseEndsOnTheNextTickAndLooksBetweenSlices) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "high voltage on" : "high voltage off");
    SetUp();
    int looks = 0;
    testing_support::ViewStandIn view;
    view.on_refresh = [&] { ++looks; };
    TestRun run;
    run.high_voltage_on = on;
    HvPause pause(run);
    const uint64_t before = tick_now();
    pause.next_tick();
    EXPECT_EQ(tick_now(), before + 1);
    const uint64_t plain_from = tick_now();
    tick_pause().next_tick();
    EXPECT_EQ(tick_now(), plain_from + 1) << "as far as a plain tick";
    // A tick is 55 ms: in slices of 10 ms there are at least five looks.
    EXPECT_GE(looks, 5);
  }
}

TEST_F(Pauses, TheChargeWaitLastsSevenTicksOrEndsAtAKey) {
  TestRun run;
  run.high_voltage_on = true;
  HvPause pause(run);
  uint64_t before = tick_now();
  EXPECT_EQ(pause.ticks(6), 0);
  EXPECT_EQ(tick_now(), before + 7);
  key_push(key_enter);
  before = tick_now();
  EXPECT_EQ(pause.ticks(6), 1) << "the key is waiting, not taken";
  EXPECT_EQ(tick_now(), before + 1);
  EXPECT_TRUE(dos_kbhit());
}

}  // namespace
