// The last-file report (F6, F7 and at start-up): the last result file of the
// directory by board number or by date and time, with the directory's totals.
//
// Every *.TST file of the current directory counts in the totals, of any PCB
// type and empty or not. The last file is chosen among the boards' result
// files only (four digits after the prefix, so ZK4D-003.TST and NOTES.TST
// never give a board number), in the order of the directory search (by
// name), so among equal keys the first name wins.
#pragma once

#include <cstdint>

// by_time 0: the highest board number; non-zero: the latest write. Shows
// the chosen file and the totals on rows 3 to 8 and returns at once; with no
// .TST file at all, a warning with the bell and a key wait (with .TST files
// but no board's among them, the totals without a file row). Returns the
// board number of the chosen file, 0 when there is none.
int16_t last_file_report(int16_t by_time);

// A packed DOS date as "1996-05-09" (text holds 10 characters and the
// terminator); returns text.
char* format_dos_date(uint16_t date, char text[11]);
// A packed DOS time as "07:05", the seconds left out (text holds 5
// characters and the terminator); returns text.
char* format_dos_time(uint16_t time, char text[6]);
