// The pauses handed to the card layer, and the watch kept in them while the
// 500 V may be on (see pauses.h).
#include "measure/pauses.h"

#include "bus/bus.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/guardian.h"
#include "platform/keyboard.h"
#include "platform/shutdown.h"
#include "station/station.h"

namespace {

class TickPause final : public TickWait {
 public:
  void next_tick() override { wait_ticks(0); }
};

}  // namespace

TickWait& tick_pause() {
  static TickPause pause;
  return pause;
}

void hv_keep_watch(TestRun& run) {
  // The high-voltage watchdog's line goes on between the cycles too, for as
  // long as the 500 V may be on (the bus knows: from the switch-on to the end
  // of the wait for the bias to fall).
  bus_select_in_toggle();
  if (!run.high_voltage_on) return;
  platform::guardian_check();
}

void HvPause::next_tick() {
  for (;;) {
    hv_keep_watch(run_);
    platform::console_refresh();
    if (platform::clock_sleep_toward_next_tick(hv_pause_slice_us)) break;
  }
  platform::shutdown_poll();
}

int HvPause::ticks(int count) {
  if (count < 0) count = 0;
  for (;;) {
    next_tick();
    if (count == 0) break;
    --count;
    if (platform::dos_kbhit()) break;
  }
  return platform::dos_kbhit() ? 1 : 0;
}
