// The pauses that the tests hand to the card layer (a card's sequence that
// must let something settle until the next clock tick takes its pause from
// its caller, see bus/tick_wait.h), and the watch the station keeps in them
// while the 500 V may be on.
//
// With the high voltage off a pause is a plain tick: the terminal brought up
// to date, a sleep to the tick's edge, a stop request honoured
// (tick_pause()).
//
// While the high voltage may be on there is one pause, HvPause, and every
// wait of the high-voltage test goes through it (the channels' settling, the
// charge after the switch-on, the switch-off wait's conversions): it sleeps
// in slices of hv_pause_slice_us and between two slices keeps watch
// (hv_keep_watch): the guardian looked at, and what else must be seen more
// often than once a tick.
#pragma once

#include <cstdint>

#include "bus/tick_wait.h"
#include "measure/test_run.h"

// The pause of a card's sequence with the high voltage off.
TickWait& tick_pause();

// How long the high-voltage pause sleeps at most before it looks again
// (the station's time).
inline constexpr uint32_t hv_pause_slice_us = 5000;

// One look of the watch kept while the 500 V may be on, between two slices
// of a pause: the warnings waiting for the message row; with the 500 V on,
// the guardian looked at and a trip or its loss taken, the station's own
// timeline checked (either makes the run void, the 500 V off at once), the
// writers' trouble (the record's, also after the switch-off).
void hv_keep_watch(TestRun& run);
// A conversion of the run has been made: with the 500 V on a step of
// progress for the guardian's dead man's switch and a step of the run's
// timeline, after the same look.
void hv_conversion_made(TestRun& run);

// The one pause of the high-voltage test (and of the hardware test's short
// form), for its run.
class HvPause final : public TickWait {
 public:
  explicit HvPause(TestRun& run) : run_(run) {}
  HvPause(const HvPause&) = delete;
  HvPause& operator=(const HvPause&) = delete;
  // To the next tick, keeping watch.
  void next_tick() override;
  // count + 1 ticks, or less when a key is waiting at a tick (it is not
  // taken): 1 when a key is waiting at the end, else 0. The wait for the
  // supply to charge the connector.
  int ticks(int count);

 private:
  TestRun& run_;
};
