// Result files: every board test appends a block to the board's result file
// (an empty line, the test's title, a date/time line, then the test's own
// lines, each flushed to the disk before the next is formed).
//
// A block is the record of one test run, and its verdict stands on it: the
// run's pass or fail reaches the board's progress flags only when every
// line of the block reached the disk in full and in order. A block with a
// line that did not ends with block_incomplete_line when the file takes
// writes again, so that whoever reads the file later can tell.
//
// The functions here write and say what happened; the test that owns the
// record decides what the operator is told (records/file_messages.h).
#pragma once

#include <cstdint>

#include "records/file_names.h"

namespace platform {
struct DosFile;
}

// The last line of a block that lost a line on its way to the disk.
inline constexpr char block_incomplete_line[] = " >> Result file error : block incomplete !";

// The order of a run's last two steps. The capacitance test closes its
// result file first and records its verdict only when the close succeeded;
// the high-voltage and resistance tests record the verdict first and then
// close the file (a failed close no longer changes a verdict recorded).
enum class VerdictOrder { after_close, before_close };

// What a run concluded for its connector: none when the board was not
// tested (the test equipment failed).
enum class RecordVerdict { none, failed, passed };

// What the end of a record did with the run's verdict.
enum class RecordOutcome {
  open,           // not ended yet
  recorded,       // in the board's progress flags
  not_asked,      // the run had none to record (RecordVerdict::none)
  no_file,        // the result file never opened
  incomplete,     // a line of the block did not reach the disk
  not_closed,     // the close failed before the verdict was to be recorded
  flags_refused,  // the progress flags could not take it (their message was shown)
};

// The record of one test run on one connector: its block in the board's
// result file and, at its end, its verdict in the board's progress flags.
// Open from record_open to record_finish; one that goes out of scope before
// (a stop signal's unwinding, a test that ends early) is closed without a
// verdict.
struct TestRecord {
  platform::DosFile* handle = nullptr;  // none when the file could not be opened
  char name[file_name_size] = "";       // the board's result file name, open or not
  int16_t board = 0;
  int16_t test = 0;    // test index in the progress flags: 1, 2 or 3
  int16_t socket = 0;
  bool line_lost = false;  // a line of this block did not reach the disk
  RecordOutcome outcome = RecordOutcome::open;

  TestRecord() = default;
  TestRecord(const TestRecord&) = delete;
  TestRecord& operator=(const TestRecord&) = delete;
  ~TestRecord();
};

// Opens the board's result file for appending (created when missing) for a
// run of test (1 capacitance, 2 high voltage, 3 resistance) on socket. The
// name is set whether or not the file opened. Returns 1 when it is open, 0
// when it could not be opened (the caller reports that, and the run goes
// on without a file: every later write is skipped).
int record_open(TestRecord& record, int16_t test, int16_t board, int16_t socket);
bool record_has_file(const TestRecord& record);
// The block header: an empty line, the title, the date/time line, each
// flushed. Returns the number of those flushes that failed (0 with no file).
int record_header(TestRecord& record, const char* title);
// One line of the block and its newline, flushed at once. Returns 1 when it
// reached the disk (or there is no file), else 0.
int record_line(TestRecord& record, const char* line);
// text as it stands (newlines included), flushed. 1 on success or no file.
int record_text(TestRecord& record, const char* text);
// The block is whole: a file, and every line written to it on the disk.
bool record_complete(const TestRecord& record);
// The high-voltage test's record is written behind: its lines go to the
// station's writer and nothing on the measuring path waits for the disk.
void record_write_behind(TestRecord& record);
// While the run goes on: 1 once a line handed to the writer failed, or has
// waited for the disk longer than the station allows (the block has then
// lost a line, and stays so), else 0.
int record_trouble(TestRecord& record);
// The end of the run: a block that lost a line gets block_incomplete_line
// and no verdict; a whole one records its verdict (unless none) in the
// board's progress flags, before or after the close as order says; outcome
// says what became of the verdict. Returns 0, or 6 when the close failed
// (the caller reports code 6).
int record_finish(TestRecord& record, RecordVerdict verdict, VerdictOrder order);
// Closes the file without a verdict (nothing without one). 0 when closed
// or no file, else 6.
int record_close(TestRecord& record);
