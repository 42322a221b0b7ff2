// Result files: every board test appends a block to the board's result file
// (an empty line, the test's title, a date/time line, then the test's own
// lines, each flushed to the disk before the next is formed), and reports
// file trouble with seven numbered messages.
#pragma once

#include <cstdint>

#include "records/file_names.h"

namespace platform {
struct DosFile;
}

// The result file of one test run, from its start to its end.
struct ResultFile {
  platform::DosFile* handle = nullptr;  // none when the file could not be opened
  char name[file_name_size] = "";       // the board's result file name, open or not
  // The most recent flush of the run succeeded (a run records its verdict
  // only then).
  bool last_flush_ok = true;
};

// Open the board's result file for appending (created when missing). The
// name is set whether or not the file opened. Returns 1 when it is open, 0
// when it could not be opened (the caller reports that).
int open_result_file(int16_t board, ResultFile& file);
bool result_file_open(const ResultFile& file);
// An open file whose most recent flush succeeded: the run left a complete
// record, so its verdict may be recorded.
bool result_file_complete(const ResultFile& file);
// The caller has formatted the title into text_line: shows it on row 4 and,
// with a file, writes an empty line, the title and the date/time line, each
// flushed (a failed flush reports code 2). Returns 1 when both flushes
// succeeded (or there is no file), else 0.
int write_result_header(ResultFile& file);
// Writes text_line and a newline, flushes at once; a failed flush reports
// code 2. Returns 1 when the flush succeeded (or there is no file), else 0.
int append_result_line(ResultFile& file);
// The same without the report: the caller reports a failed flush itself.
int write_result_line(ResultFile& file);
// Writes text as it stands (the caller's own format, newlines included) and
// flushes; a failed flush reports code 2. Returns 1 on success or no file.
int append_result_text(ResultFile& file, const char* text);
// Closes the file (nothing without one); a failed close reports code 6.
// Returns 0 when closed (or no file), non-zero when the close failed.
int close_result_file(ResultFile& file);

// The seven file messages, each shown with the bell and a key wait; a code
// outside 1..7 shows text_line as it stands.
void report_file_error(int16_t code);
