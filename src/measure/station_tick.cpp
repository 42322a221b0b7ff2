// The station's tick pause for the card sequences (see station_tick.h).
#include "measure/station_tick.h"

#include "station/station.h"

StationTick station_tick;

void StationTick::next_tick() { wait_ticks(0); }
