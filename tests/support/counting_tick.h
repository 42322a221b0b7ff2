// The pause a card's sequence takes from its caller (bus/tick_wait.h), for
// tests of the card layer: to the next tick of the station's clock, and
// counted, so that a test sees how many pauses a sequence asked for.
#pragma once

#include "bus/tick_wait.h"
#include "platform/clock.h"

namespace testing_support {

class CountingTick final : public TickWait {
 public:
  void next_tick() override {
    ++pauses;
    platform::clock_sleep_to_next_tick();
  }
  int pauses = 0;
};

}  // namespace testing_support
