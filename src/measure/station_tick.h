// The pause until the next clock tick that a card's sequence needs (the
// Cx-Test card's reset, the Rx-Test card's input settling), while the high
// voltage is off: the station keeps the screen up to date, honours a stop
// request and sleeps to the tick, as at every other tick wait. A key that
// comes meanwhile stays in the buffer for the test to see.
#pragma once

#include "bus/tick_wait.h"

class StationTick final : public TickWait {
 public:
  void next_tick() override;
};

// The one the tests and the hardware test hand to the card sequences.
extern StationTick station_tick;
