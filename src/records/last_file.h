// The last-file report (F6, F7 and at start-up): the last result file of the
// directory by board number or by date and time, with the directory's totals.
#pragma once

#include <cstdint>

// by_time 0: the highest board number; non-zero: the latest write. Returns
// the board number of the chosen file, 0 when there is none.
int16_t last_file_report(int16_t by_time);
