// Result files: the block header every test run begins with, the flushed
// lines, and the seven file messages.
#include "records/result_files.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/dos_file.h"
#include "station/station.h"

namespace {

const char* const file_error_messages[7] = {
    ">> Can't open input file !",
    ">> Can't open output file !",
    ">> Error processing file !",
    ">> Can't read file !",
    ">> Can't write to file !",
    ">> DISK ERROR : Can't close file !",
    ">> Can't rename file !",
};

// text as it stands, then the flush that gets it to the disk. Only the flush
// is checked: a failed write shows there too.
int write_flushed(ResultFile& file, const char* text) {
  platform::dos_fputs(text, file.handle);
  file.last_flush_ok = platform::dos_fflush(file.handle) == 0;
  return file.last_flush_ok ? 1 : 0;
}

// text_line and a newline.
int write_text_line(ResultFile& file) {
  platform::dos_fputs(text_line, file.handle);
  return write_flushed(file, "\n");
}

}  // namespace

int open_result_file(int16_t board, ResultFile& file) {
  format_result_file_name(board, file.name);
  file.handle = platform::dos_fopen(file.name, "a+t");
  file.last_flush_ok = true;
  if (!file.handle) return 0;
  // One board is tested by one station at a time: a station testing the
  // same board holds the result file's lock until its test ends, and this
  // one waits for it (stop signals still end the wait).
  bool noticed = false;
  while (platform::dos_trylock(file.handle) != 0) {
    if (!noticed) {
      char notice[text_line_size];
      std::snprintf(notice, sizeof notice, ">> Board %04d is in test at another station ...", board);
      show_notice(notice);
      noticed = true;
    }
    wait_ticks(0);
    platform::clock_let_others_run();
  }
  if (noticed) show_notice("");
  return 1;
}

bool result_file_open(const ResultFile& file) { return file.handle != nullptr; }

bool result_file_complete(const ResultFile& file) { return file.handle && file.last_flush_ok; }

int write_result_header(ResultFile& file) {
  show_line(4, 1);
  if (!file.handle) return 1;
  platform::dos_fputs("\n", file.handle);
  int ok = write_text_line(file);
  if (!ok) report_file_error(2);
  char date[9];
  char time[9];
  platform::dos_date_text(date);
  platform::dos_time_text(time);
  std::snprintf(text_line, text_line_size, "-------------------- %s - %s -------", date, time);
  if (!write_text_line(file)) {
    report_file_error(2);
    ok = 0;
  }
  return ok;
}

int append_result_line(ResultFile& file) {
  const int ok = write_result_line(file);
  if (!ok) report_file_error(2);
  return ok;
}

int write_result_line(ResultFile& file) { return file.handle ? write_text_line(file) : 1; }

int append_result_text(ResultFile& file, const char* text) {
  if (!file.handle) return 1;
  const int ok = write_flushed(file, text);
  if (!ok) report_file_error(2);
  return ok;
}

int close_result_file(ResultFile& file) {
  if (!file.handle) return 0;
  const int failed = platform::dos_fclose(file.handle) != 0;
  file.handle = nullptr;
  if (failed) report_file_error(6);
  return failed;
}

void report_file_error(int16_t code) {
  if (code >= 1 && code <= 7)
    std::snprintf(text_line, text_line_size, "%s", file_error_messages[code - 1]);
  show_message(1, 1);
}
