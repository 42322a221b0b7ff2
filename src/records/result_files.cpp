// Result files: the block header every test run begins with, the flushed
// lines, and the verdict at the end.
#include "records/result_files.h"

#include <cstdio>

#include "platform/dos_file.h"
#include "platform/guardian.h"
#include "records/progress_flags.h"
#include "records/station_lock.h"
#include "station/station.h"

namespace {

// text as it stands, then the flush that gets it to the disk. Only the flush
// is checked: a failed write shows there too. A line lost is remembered for
// the rest of the run, whatever later writes do.
int write_flushed(TestRecord& record, const char* text) {
  platform::dos_fputs(text, record.handle);
  const bool on_disk = platform::dos_fflush(record.handle) == 0;
  if (!on_disk) record.line_lost = true;
  return on_disk ? 1 : 0;
}

// A line and its newline.
int write_line(TestRecord& record, const char* line) {
  platform::dos_fputs(line, record.handle);
  return write_flushed(record, "\n");
}

}  // namespace

TestRecord::~TestRecord() { record_close(*this); }

int record_open(TestRecord& record, int16_t test, int16_t board, int16_t socket) {
  record_close(record);
  record.board = board;
  record.test = test;
  record.socket = socket;
  record.line_lost = false;
  record.outcome = RecordOutcome::open;
  format_result_file_name(board, record.name);
  record.handle = platform::dos_fopen(record.name, "a+t");
  if (!record.handle) {
    record.outcome = RecordOutcome::no_file;
    return 0;
  }
  // One board is tested by one station at a time: a station testing the
  // same board holds the result file's lock until its test ends, and this
  // one waits for it (stop signals still end the wait).
  StationLockWait wait;
  std::snprintf(wait.notice, sizeof wait.notice, ">> Board %04d is in test at another station ...", board);
  while (platform::dos_trylock(record.handle) != 0) station_lock_pause(wait);
  station_lock_wait_end(wait);
  return 1;
}

bool record_has_file(const TestRecord& record) { return record.handle != nullptr; }

int record_header(TestRecord& record, const char* title) {
  if (!record.handle) return 0;
  platform::dos_fputs("\n", record.handle);
  int failed = write_line(record, title) ? 0 : 1;
  char date[9];
  char time[9];
  platform::dos_date_text(date);
  platform::dos_time_text(time);
  char line[text_line_size];
  std::snprintf(line, sizeof line, "-------------------- %s - %s -------", date, time);
  if (!write_line(record, line)) ++failed;
  return failed;
}

int record_line(TestRecord& record, const char* line) { return record.handle ? write_line(record, line) : 1; }

int record_text(TestRecord& record, const char* text) { return record.handle ? write_flushed(record, text) : 1; }

bool record_complete(const TestRecord& record) {
  return record.handle && !record.line_lost &&
         platform::dos_write_state(record.handle) == platform::DosWriteState::on_disk;
}

void record_write_behind(TestRecord& record) {
  if (record.handle) platform::dos_write_behind(record.handle);
}

int record_trouble(TestRecord& record) {
  if (!record.handle) return 0;
  if (!record.line_lost &&
      (platform::dos_write_state(record.handle) == platform::DosWriteState::failed ||
       platform::dos_oldest_write_us() > static_cast<uint64_t>(platform::guardian_write_limit_ms) * 1000))
    record.line_lost = true;
  return record.line_lost ? 1 : 0;
}

namespace {

// The verdict into the board's progress flags; a rename of a complete
// board that failed leaves the verdict recorded all the same.
RecordOutcome record_verdict(const TestRecord& record, RecordVerdict verdict) {
  const auto passed = static_cast<int16_t>(verdict == RecordVerdict::passed ? 1 : 0);
  const int code = update_progress_flags(record.board, record.test, record.socket, passed);
  return code == 0 || code == 7 ? RecordOutcome::recorded : RecordOutcome::flags_refused;
}

}  // namespace

int record_finish(TestRecord& record, RecordVerdict verdict, VerdictOrder order) {
  if (!record.handle) {
    record.outcome = RecordOutcome::no_file;
    return 0;
  }
  // Whatever still waits goes to the disk first (a block written behind
  // gets a bounded time for it); then the file's state says whether the
  // block is whole.
  platform::dos_fflush(record.handle);
  platform::dos_wait_written(record.handle, platform::dos_write_wait_ms);
  const bool whole = record_complete(record);
  // A block that lost a line says so at its end, if the file takes this
  // line at least; if not, its missing lines tell.
  if (!whole) write_line(record, block_incomplete_line);
  const bool to_record = whole && verdict != RecordVerdict::none;
  record.outcome = !whole ? RecordOutcome::incomplete : RecordOutcome::not_asked;
  if (order == VerdictOrder::before_close) {
    if (to_record) record.outcome = record_verdict(record, verdict);
    return record_close(record);
  }
  const int close_failed = record_close(record);
  if (to_record) record.outcome = close_failed == 0 ? record_verdict(record, verdict) : RecordOutcome::not_closed;
  return close_failed;
}

int record_close(TestRecord& record) {
  if (!record.handle) return 0;
  const int failed = platform::dos_fclose(record.handle) != 0;
  record.handle = nullptr;
  return failed ? 6 : 0;
}
