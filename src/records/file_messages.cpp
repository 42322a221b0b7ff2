// The seven file messages (see file_messages.h).
#include "records/file_messages.h"

#include <cstdio>

#include "station/station.h"

namespace {

// Indexed by code - 1, so the order is tied to the codes callers pass: 7, the failed rename, reads
// entry 6.
const char* const file_error_messages[7] = {
    ">> Can't open input file !",
    ">> Can't open output file !",
    ">> Error processing file !",
    ">> Can't read file !",
    ">> Can't write to file !",
    ">> DISK ERROR : Can't close file !",
    ">> Can't rename file !",
};

}  // namespace

void report_file_error(int16_t code) {
  // Without this range check, code 0 would read before the table.
  if (code >= 1 && code <= 7)
    std::snprintf(text_line, text_line_size, "%s", file_error_messages[code - 1]);
  show_message(ring_bell, wait_for_key);
}
