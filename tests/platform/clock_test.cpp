// The time source: reading the clock only reads it, and the tick wait on the
// virtual clock ends at the very moment a loop of clock reads would.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/console.h"
#include "support/terminal_stand_in.h"

namespace {

using namespace platform;

class Clock : public ::testing::Test {
 protected:
  void TearDown() override { clock_use_real(); }
};

// What a tick wait did before it had a name of its own: note the clock, then
// read it until it changes.
uint64_t time_after_a_loop_of_reads() {
  const uint32_t noted = clock_ms();
  while (clock_ms() == noted) {
  }
  return time_us();
}

// Just after start, mid-tick, a step before an edge, on an edge: every
// result file and every card's timing in the tests depends on where the
// wait leaves the virtual clock.
TEST_F(Clock, ATickWaitEndsWhereALoopOfClockReadsWould) {
  const uint64_t edge = static_cast<uint64_t>(tick_us) + 1;  // the first microsecond of tick 1
  for (uint32_t step : {1u, 2u, 25u, 50u, 7919u}) {
    for (uint64_t start : {uint64_t{0}, uint64_t{20000}, edge - step - 1, edge - 1, edge, 40 * edge + 3}) {
      SCOPED_TRACE(testing::Message() << "step " << step << " us, start at " << start << " us");
      clock_use_virtual(step);
      clock_advance_us(start);
      const uint64_t expected = time_after_a_loop_of_reads();
      clock_use_virtual(step);
      clock_advance_us(start);
      const uint64_t waits_before = clock_wait_us();
      clock_sleep_to_next_tick();
      EXPECT_EQ(time_us(), expected);
      EXPECT_EQ(clock_wait_us() - waits_before, expected - start - step) << "the wait, from the noting read on";
    }
  }
}

// A clock that does not move by itself: the wait still reaches the tick's
// edge, at its first microsecond.
TEST_F(Clock, ATickWaitOnAStillVirtualClockEndsOnTheEdge) {
  clock_use_virtual(0);
  const uint32_t before = clock_ms();
  clock_sleep_to_next_tick();
  EXPECT_NE(clock_ms(), before);
  const uint64_t edge = time_us();
  clock_use_virtual(0);
  clock_advance_us(edge - 1);
  EXPECT_EQ(clock_ms(), before) << "the microsecond before is still the first tick";
}

// A tick wait in slices (a pause that looks at something between them):
// no slice longer than asked, only the last one reaches the tick, and the
// wait ends in the next tick, on its edge when the clock does not move by
// itself. The same on the steady clock, sped up.
TEST_F(Clock, ATickWaitInSlicesEndsAtTheNextTick) {
  const auto tick_of = [](uint64_t us) { return static_cast<uint64_t>(static_cast<double>(us) / tick_us); };
  for (uint32_t step : {0u, 2u}) {
    for (uint64_t start : {uint64_t{0}, uint64_t{20000}, uint64_t{54940}, uint64_t{54946}}) {
      SCOPED_TRACE(testing::Message() << "step " << step << " us, start at " << start << " us");
      clock_use_virtual(step);
      clock_advance_us(start);
      const uint64_t from = time_us();
      int slices = 0;
      uint64_t before = from;
      bool reached = false;
      while (!reached) {
        reached = clock_sleep_toward_next_tick(10000);
        EXPECT_LE(time_us() - before, 10000u + step) << "slice " << slices;
        EXPECT_EQ(tick_of(time_us()) != tick_of(from), reached) << "slice " << slices;
        before = time_us();
        ++slices;
      }
      EXPECT_EQ(tick_of(time_us()), tick_of(from) + 1);
      if (step == 0) {
        EXPECT_EQ(tick_of(time_us() - 1), tick_of(from)) << "on the edge";
      }
      EXPECT_LE(slices, 7);
    }
  }
  clock_use_real(100);
  const uint32_t noted = clock_ms();
  int slices = 0;
  while (!clock_sleep_toward_next_tick(10000)) ++slices;
  EXPECT_NE(clock_ms(), noted);
  EXPECT_LE(slices, 6);
}

// Many reads in a row, as a loop that reads nothing else makes: nothing is
// drawn, nothing sleeps, and the value follows the steady clock.
TEST_F(Clock, ReadingTheClockOnlyReadsIt) {
  int drawn = 0;
  testing_support::ViewStandIn view;
  view.on_present = [&] { ++drawn; };
  clock_use_real();
  const uint64_t waits_before = clock_wait_us();
  uint32_t last = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t now = clock_ms();
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_EQ(drawn, 0);
  EXPECT_EQ(clock_wait_us(), waits_before) << "no read slept";
}

}  // namespace
