// The wait for another station's lock (see station_lock.h).
#include "records/station_lock.h"

#include "platform/clock.h"

int station_lock_pause(StationLockWait& wait) {
  if (wait.limit_ticks != lock_wait_no_limit && wait.ticks >= wait.limit_ticks) return 0;
  if (!wait.noticed && wait.ticks >= wait.notice_after_ticks) {
    show_notice(wait.notice);
    wait.noticed = true;
  }
  wait_ticks(0);
  // The other station may be on this machine: let it run to its unlock.
  platform::clock_let_others_run();
  ++wait.ticks;
  return 1;
}

void station_lock_wait_end(StationLockWait& wait) {
  if (wait.noticed) show_notice("");
  wait.noticed = false;
}
