// Result files: their names, the block header every test run begins with,
// the flushed lines, and the seven file messages.
#include <cstdio>
#include <cstring>

#include "platform/dos_file.h"
#include "records/records.h"
#include "shell/station.h"

// An open result file and the name it was opened under.
struct ResultFile {
  platform::DosFile* file;
  char name[file_name_size];
};

namespace {

// A test owns one result file at a time, from its start to its end.
ResultFile result_file;

const char* const file_error_messages[7] = {
    ">> Can't open input file !",
    ">> Can't open output file !",
    ">> Error processing file !",
    ">> Can't read file !",
    ">> Can't write to file !",
    ">> DISK ERROR : Can't close file !",
    ">> Can't rename file !",
};

// text_line and a newline, then the flush that gets the line to the disk.
// Only the flush is checked: a failed write shows there too.
int write_text_line(ResultFile* file) {
  platform::dos_fputs(text_line, file->file);
  platform::dos_fputs("\n", file->file);
  return platform::dos_fflush(file->file) == 0 ? 1 : 0;
}

}  // namespace

void format_file_prefix(char prefix[5]) { std::snprintf(prefix, 5, "ZK4%c", pcb_type); }

void format_result_file_name(int16_t board, char name[file_name_size]) {
  char prefix[5];
  format_file_prefix(prefix);
  std::snprintf(name, file_name_size, "%s%04d%s", prefix, board, ".TST");
}

ResultFile* open_result_file(int16_t board) {
  format_result_file_name(board, result_file.name);
  result_file.file = platform::dos_fopen(result_file.name, "a+t");
  return result_file.file ? &result_file : nullptr;
}

const char* result_file_name(const ResultFile* file) { return file ? file->name : ""; }

int write_result_header(ResultFile* file) {
  show_line(4, 1);
  if (!file) return 1;
  platform::dos_fputs("\n", file->file);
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

int append_result_line(ResultFile* file) {
  const int ok = write_result_line(file);
  if (!ok) report_file_error(2);
  return ok;
}

int write_result_line(ResultFile* file) { return file ? write_text_line(file) : 1; }

int close_result_file(ResultFile* file) {
  if (!file) return 0;
  const int failed = platform::dos_fclose(file->file) != 0;
  file->file = nullptr;
  if (failed) report_file_error(6);
  return failed;
}

void report_file_error(int16_t code) {
  if (code >= 1 && code <= 7)
    std::snprintf(text_line, text_line_size, "%s", file_error_messages[code - 1]);
  show_message(1, 1);
}
