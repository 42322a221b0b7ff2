// The one path of a test run's rows and messages to the screen and the
// result file (see test_run.h).
#include "measure/test_run.h"

#include <cstdio>
#include <cstring>

#include "bus/hv_card.h"
#include "platform/clock.h"
#include "platform/guardian.h"
#include "records/file_messages.h"
#include "records/file_names.h"
#include "records/progress_flags.h"
#include "station/station.h"

namespace {

// A warning stays on the message row this long before the next one may
// take its place (the tests warn in bursts: two checks on the same set of
// readings, or one line after the other).
constexpr uint32_t warning_hold_ms = 1000;

void to_text_line(const char* text) { std::snprintf(text_line, sizeof text_line, "%s", text); }

// A reason as the verdict line gives it: the message without its leading
// blanks and ">> ", and without its trailing blanks.
void keep_reason(char (&kept)[text_line_size], const char* reason) {
  if (kept[0] != '\0') return;
  while (*reason == ' ') ++reason;
  if (std::strncmp(reason, ">> ", 3) == 0) reason += 3;
  std::snprintf(kept, sizeof kept, "%s", reason);
  size_t length = std::strlen(kept);
  while (length > 0 && (kept[length - 1] == ' ' || kept[length - 1] == '\n')) kept[--length] = '\0';
}

const char* test_name(int16_t test) {
  switch (test) {
    case test_capacitance:
      return "Cx-Test";
    case test_high_voltage:
      return "HV-Test";
    default:
      break;
  }
  return "Rx-Test";
}

// Why a verdict the run had did not reach the progress flags.
void note_record_outcome(TestRun& run) {
  char reason[text_line_size] = "";
  switch (run.record.outcome) {
    case RecordOutcome::no_file:
      std::snprintf(reason, sizeof reason, "result file %s could not be opened", run.record.name);
      break;
    case RecordOutcome::incomplete:
      std::snprintf(reason, sizeof reason, "a line did not reach result file %s", run.record.name);
      break;
    case RecordOutcome::not_closed:
      std::snprintf(reason, sizeof reason, "result file %s could not be closed", run.record.name);
      break;
    case RecordOutcome::flags_refused: {
      char flags[file_name_size];
      format_flag_file_name(run.record.board, flags);
      std::snprintf(reason, sizeof reason, "the verdict could not be recorded in %s", flags);
      break;
    }
    case RecordOutcome::open:
    case RecordOutcome::recorded:
    case RecordOutcome::not_asked:
      return;
  }
  run_no_verdict(run, reason);
}

// The verdict line: what the run concluded for its connector.
void show_run_conclusion(TestRun& run, RunOutcome outcome) {
  // Cut to the row's 80 columns where it is shown.
  char line[2 * text_line_size];
  if (run.no_verdict[0] != '\0') {
    std::snprintf(line, sizeof line, "NO VERDICT : %s", run.no_verdict);
    show_conclusion(Conclusion::no_verdict, line);
  } else if (outcome == RunOutcome::passed) {
    std::snprintf(line, sizeof line, "PASS : %s of board %04d, socket %d", test_name(run.record.test),
                  run.record.board, run.record.socket);
    show_conclusion(Conclusion::pass, line);
  } else {
    std::snprintf(line, sizeof line, "FAIL : %s", run.failure[0] != '\0' ? run.failure : "connector failed");
    show_conclusion(Conclusion::fail, line);
  }
}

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
  show_high_voltage(false);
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

void run_failure(TestRun& run, const char* reason) { keep_reason(run.failure, reason); }

void run_no_verdict(TestRun& run, const char* reason) { keep_reason(run.no_verdict, reason); }

void run_key_stop(TestRun& run, const char* test, int line) {
  char text[text_line_size];
  if (line > 0) {
    std::snprintf(text, sizeof text, "%s stopped by a key at line %3d", test, line);
    run_failure(run, text);
  }
  std::snprintf(text, sizeof text, " >> %s stopped by a key : connector failed !", test);
  run_warning(run, text, no_bell);
  if (line == 0) return;
  // On the line's row (line n on row n + 5), over what it showed.
  std::snprintf(text, sizeof text, " >> Line %3d not measured : stopped by a key", line);
  run_show(line + 5, 1, "                                                       ");
  run_show_and_file(run, line + 5, 1, text);
}

void run_open(TestRun& run, int16_t test, int16_t board, int16_t socket, OpenFailureMessage open_failure) {
  if (record_open(run.record, test, board, socket)) return;
  note_record_outcome(run);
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
  run_failure(run, text);
  hold_standing_warning(run);
  to_text_line(text);
  show_message(beep, no_key_wait);
  run.warning_shown_ms = platform::clock_ms();
  run.warning_standing = true;
  run_file(run, text);
}

namespace {

void message_in(TestRun& run, const char* text, void (*show)(int beep, int wait)) {
  before_key_wait(run);
  hold_standing_warning(run);
  to_text_line(text);
  show(ring_bell, wait_for_key);
  run.warning_standing = false;
}

}  // namespace

void run_message(TestRun& run, const char* text) { message_in(run, text, show_message); }

void run_alarm(TestRun& run, const char* text) { message_in(run, text, show_alarm_message); }

void run_equipment_fault(TestRun& run, const char* text) {
  run_message(run, text);
  run_file_equipment_fault(run, text);
}

void run_file_equipment_fault(TestRun& run, const char* text) {
  run.equipment_fault = true;
  run_no_verdict(run, text);
  run_file(run, text);
}

void run_finish(TestRun& run, RunOutcome outcome) {
  if (outcome == RunOutcome::equipment_fault) run_no_verdict(run, "the test equipment failed");
  RecordVerdict verdict = outcome == RunOutcome::passed ? RecordVerdict::passed : RecordVerdict::failed;
  if (run.equipment_fault || run.no_verdict[0] != '\0') verdict = RecordVerdict::none;
  if (record_finish(run.record, verdict, run.verdict_order) != 0) run_report_file_error(run, 6);
  note_record_outcome(run);
  show_run_conclusion(run, outcome);
}
