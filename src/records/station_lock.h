// The wait for another station's lock on a board's file.
//
// Stations may share a results directory: a station testing a board holds
// its result file's lock until the test ends, and one updating a board's
// progress flags holds the flag file's for a moment. A station that finds
// such a lock taken tries again at every clock tick, says on the message row
// what it waits for, and gives up after a limit where its caller has one.
#pragma once

#include "station/station.h"

// No limit: the wait lasts until the other station lets go (a stop signal
// still ends it).
inline constexpr int lock_wait_no_limit = -1;

struct StationLockWait {
  char notice[text_line_size] = "";  // what row 24 says while the station waits
  int notice_after_ticks = 0;        // the notice comes before this wait's tick
  int limit_ticks = lock_wait_no_limit;
  int ticks = 0;                     // the ticks waited so far
  bool noticed = false;
};

// Called each time the lock was found taken: the notice when it is due,
// then the pause until the next tick. Returns 1 when the caller tries
// again, 0 when the limit has been reached (the caller gives up).
int station_lock_pause(StationLockWait& wait);
// The wait is over, whichever way: row 24 is cleared if it said so.
void station_lock_wait_end(StationLockWait& wait);
