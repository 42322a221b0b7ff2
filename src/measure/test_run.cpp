// The one path of a test run's rows and messages to the screen and the
// result file (see test_run.h).
#include "measure/test_run.h"

#include <cstdio>

#include "bus/hv_card.h"
#include "platform/clock.h"
#include "platform/guardian.h"
#include "records/file_messages.h"
#include "station/station.h"

namespace {

// A warning stays on the message row this long before the next one may
// take its place (the tests warn in bursts: two checks on the same set of
// readings, or one line after the other).
constexpr uint32_t warning_hold_ms = 1000;

void to_text_line(const char* text) { std::snprintf(text_line, sizeof text_line, "%s", text); }

// The 500 V go off before anyone is waited for.
void before_key_wait(TestRun& run) {
  if (run.high_voltage_on) run_drop_high_voltage(run);
}

// The message row is the operator's for a while after a warning. With the
// 500 V on, every tick waited is a step of progress for the guardian's dead
// man's switch: the station is holding a warning, not stalled.
void hold_standing_warning(TestRun& run) {
  if (!run.warning_standing) return;
  while (platform::clock_ms() - run.warning_shown_ms < warning_hold_ms) {
    if (run.high_voltage_on) platform::guardian_progress();
    wait_ticks(0);
  }
}

}  // namespace

void run_high_voltage_off() {
  hv_switch_off();
  // Off: the guardian's dead man's switch is no longer due.
  platform::guardian_disarm();
}

void run_drop_high_voltage(TestRun& run) {
  run_high_voltage_off();
  run.high_voltage_on = false;
  run.high_voltage_dropped = true;
}

void run_report_file_error(TestRun& run, int16_t code) {
  before_key_wait(run);
  report_file_error(code);
  run.warning_standing = false;
}

void run_open(TestRun& run, int16_t test, int16_t board, int16_t socket, OpenFailureMessage open_failure) {
  if (record_open(run.record, test, board, socket)) return;
  if (open_failure == OpenFailureMessage::file_error_code) {
    run_report_file_error(run, 1);
    return;
  }
  char message[text_line_size];
  std::snprintf(message, sizeof message, ">> ERROR : File \"%s\" could not be opened !", run.record.name);
  run_message(run, message);
}

void run_title(TestRun& run, const char* title) {
  run_show(4, 1, title);
  // Each line of the header that did not reach the disk is reported.
  for (int failed = record_header(run.record, title); failed > 0; --failed) run_report_file_error(run, 2);
}

void run_show(int row, int column, const char* text) {
  to_text_line(text);
  show_line(row, column);
}

void run_show_and_file(TestRun& run, int row, int column, const char* text) {
  run_show(row, column, text);
  run_file(run, text);
}

void run_row(TestRun& run, int row, const char* text) {
  run_show(row, 1, text);
  if (record_line(run.record, text)) return;
  if (run.row_failure == RowFailureMessage::file_error_code) {
    run_report_file_error(run, 2);
    return;
  }
  char message[text_line_size];
  std::snprintf(message, sizeof message, "FILE ERROR : Could not write to \"%s\" !", run.record.name);
  run_message(run, message);
}

void run_file(TestRun& run, const char* text) {
  if (!record_line(run.record, text)) run_report_file_error(run, 2);
}

void run_file_text(TestRun& run, const char* text) {
  if (!record_text(run.record, text)) run_report_file_error(run, 2);
}

void run_warning(TestRun& run, const char* text, int beep) {
  hold_standing_warning(run);
  to_text_line(text);
  show_message(beep, no_key_wait);
  run.warning_shown_ms = platform::clock_ms();
  run.warning_standing = true;
  run_file(run, text);
}

void run_message(TestRun& run, const char* text) {
  before_key_wait(run);
  hold_standing_warning(run);
  to_text_line(text);
  show_message(ring_bell, wait_for_key);
  run.warning_standing = false;
}

void run_equipment_fault(TestRun& run, const char* text) {
  run_message(run, text);
  run_file_equipment_fault(run, text);
}

void run_file_equipment_fault(TestRun& run, const char* text) {
  run.equipment_fault = true;
  run_file(run, text);
}

void run_finish(TestRun& run, RunOutcome outcome) {
  RecordVerdict verdict = outcome == RunOutcome::passed ? RecordVerdict::passed : RecordVerdict::failed;
  if (outcome == RunOutcome::equipment_fault || run.equipment_fault) verdict = RecordVerdict::none;
  if (record_finish(run.record, verdict, run.verdict_order) != 0) run_report_file_error(run, 6);
}
