// Result files and board progress flags.
//
// Every board test appends a block to the board's result file (ZK4D0042.TST:
// an empty line, the test's title, a date/time line, then the test's own
// lines) and records its verdict in the board's progress flag file
// (ZK4D0042.FLG), which is renamed to ZK4D0042.OK once all three tests have
// passed on all nine sockets. File trouble is reported with seven numbered
// messages.
#pragma once

#include <cstdint>

struct ResultFile;  // an open result file

// Name buffers: an 8.3 name and its terminator.
inline constexpr int file_name_size = 13;

// "ZK4" and the PCB type letter, formed afresh from pcb_type.
void format_file_prefix(char prefix[5]);
// ZK4D0042.TST for board 42 of type D (board not clamped: a number of five
// digits gives no 8.3 name, and such a file cannot be opened).
void format_result_file_name(int16_t board, char name[file_name_size]);
// ZK4D0042.FLG and ZK4D0042.OK, the board clamped to 0..9999.
void format_flag_file_name(int16_t board, char name[file_name_size]);
void format_ok_file_name(int16_t board, char name[file_name_size]);

// Open the board's result file for appending (created when missing).
// nullptr when it cannot be opened; the caller reports that.
ResultFile* open_result_file(int16_t board);
// The name of the file (for messages).
const char* result_file_name(const ResultFile* file);
// The caller has formatted the title into text_line: shows it on row 4 and,
// with a file, writes an empty line, the title and the date/time line, each
// flushed (a failed flush reports code 2). Returns 1 when both flushes
// succeeded (or there is no file), else 0.
int write_result_header(ResultFile* file);
// Writes text_line and a newline, flushes at once; a failed flush reports
// code 2. Returns 1 when the flush succeeded (or there is no file), else 0.
int append_result_line(ResultFile* file);
// The same without the report: the caller reports a failed flush itself.
int write_result_line(ResultFile* file);
// Closes the file (nothing without one); a failed close reports code 6.
// Returns 0 when closed (or no file), non-zero when the close failed.
int close_result_file(ResultFile* file);

// The seven file messages, each shown with the bell and a key wait.
void report_file_error(int16_t code);

// The one line of a progress flag file: the board's four digits, then the
// flags of tests 1, 2 and 3 for sockets 1..9 ('.' none yet, '1' passed, '0'
// failed), no line end.
inline constexpr int flag_line_length = 61;

// Record a verdict: test 1 capacitance, 2 high voltage, 3 resistance; socket
// 1..9; passed non-zero for a pass. A recorded pass is never overwritten;
// when all 27 flags are passes the file becomes the board's .OK file.
// Returns 0 when the update (or the rename) succeeded or there was nothing to
// change, else the code of the file error it reported.
int update_progress_flags(int16_t board, int16_t test, int16_t socket, int16_t passed);
