// The pauses handed to the card layer, and the watch kept in them while the
// 500 V may be on (see pauses.h).
#include "measure/pauses.h"

#include <cstdio>

#include "bus/bus.h"
#include "platform/bus_trace.h"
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

// The record's trouble with the disk is told once: the block has lost a
// line (or may have), and stays so.
void report_file_trouble(TestRun& run) {
  run.record.line_lost = true;
  if (run.file_trouble_told) return;
  run.file_trouble_told = true;
  run_report_file_error(run, 2);
}

const char stalled[] = ">> HV OFF : The station stalled, its guardian switched off !";
const char trace_stuck[] = ">> HV OFF : The bus trace could not be written !";
const char screen_stuck[] = ">> HV OFF : The screen could not be written !";

// What went off under the run while the 500 V were on, once the station
// looks again: its own timeline broken, or its guardian tripped or lost.
// The run is void, and says why in one line: the gap and its length when
// the station sees one (a trip for no progress comes with one), else the
// guardian's reason. A results writer stuck is the record's trouble.
void watch_high_voltage(TestRun& run) {
  platform::guardian_check();
  // Taken first, so that the station's own writes (its switch-off) go out.
  const platform::GuardianTripNote trip = platform::guardian_take_trip();
  char reason[text_line_size];
  if (timeline_broken(run.conversions)) {
    std::snprintf(reason, sizeof reason, ">> HV OFF : No conversion for %u ms : no verdict !",
                  static_cast<unsigned>(timeline_gap_ms(run.conversions)));
    run_void(run, reason);
    return;
  }
  // The watchdog may have dropped the 500 V under the test.
  if (select_in_longest_ms(run.select_in) > hv_watchdog_limit_ms) {
    std::snprintf(reason, sizeof reason, ">> HV OFF : No watchdog pulse for %u ms : no verdict !",
                  static_cast<unsigned>(select_in_longest_ms(run.select_in)));
    run_void(run, reason);
    return;
  }
  switch (trip.why) {
    case platform::GuardianTrip::none: return;
    case platform::GuardianTrip::no_progress: run_void(run, stalled); return;
    case platform::GuardianTrip::write_stuck:
      if (trip.writer == platform::writer_results) {
        run_drop_high_voltage(run);
        report_file_trouble(run);
      } else {
        run_void(run, trip.writer == platform::writer_trace ? trace_stuck : screen_stuck);
      }
      return;
    case platform::GuardianTrip::guardian_lost:
      std::snprintf(reason, sizeof reason, ">> HV OFF : The HV guardian is %s : no verdict !",
                    platform::guardian_loss_name(trip.loss));
      run_void(run, reason);
      return;
  }
}

// The writers, as the station sees them itself (the guardian sees the same
// from outside): a line of the record that failed or has waited for the
// disk longer than allowed, or a bus trace held up as long, switches the
// 500 V off at once; the operator hears of it. (A line still not on the
// disk after the switch-off is told of in the switch-off wait, the 500 V
// already off.)
void check_writers(TestRun& run) {
  const uint64_t limit_us = static_cast<uint64_t>(platform::guardian_write_limit_ms) * 1000;
  if (record_trouble(run.record)) {
    if (run.high_voltage_on) run_drop_high_voltage(run);
    report_file_trouble(run);
  } else if (run.high_voltage_on && platform::trace_oldest_write_us() > limit_us) {
    run_void(run, trace_stuck);
  }
}

}  // namespace

TickWait& tick_pause() {
  static TickPause pause;
  return pause;
}

void hv_keep_watch(TestRun& run) {
  // The high-voltage watchdog's line goes on between the cycles too, for as
  // long as the 500 V may be on (the bus knows: from the switch-on to the end
  // of the wait for the bias to fall); looked at before the toggle (the
  // cycles' rises since the last look) and after it (its own).
  select_in_look(run.select_in);
  bus_select_in_toggle();
  select_in_look(run.select_in);
  run_show_waiting_warnings(run);
  if (run.high_voltage_on) watch_high_voltage(run);
  check_writers(run);
}

void hv_conversion_made(TestRun& run) {
  if (!run.high_voltage_on) {
    check_writers(run);
    return;
  }
  platform::guardian_progress();
  hv_keep_watch(run);
  timeline_step(run.conversions);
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
