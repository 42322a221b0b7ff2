// The last-file report (F6, F7): not built yet; the board number stays.
#include "records/last_file.h"

#include "station/station.h"

int16_t last_file_report(int16_t) { return board_number; }
