// The one path of a test run's rows and messages to the screen and the
// result file (see test_run.h).
#include "measure/test_run.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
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

// The message row has been the last warning's for its while.
bool warning_stood(const TestRun& run) {
  return !run.warning_standing || platform::clock_ms() - run.warning_shown_ms >= warning_hold_ms;
}

// The message row is the operator's for a while after a warning. Only with
// the 500 V off: while they are on nothing holds the measuring.
void hold_standing_warning(TestRun& run) {
  if (run.high_voltage_on) return;
  while (!warning_stood(run)) wait_ticks(0);
}

void show_warning(TestRun& run, const char* text, int beep) {
  to_text_line(text);
  show_message(beep, no_key_wait);
  run.warning_shown_ms = platform::clock_ms();
  run.warning_standing = true;
}

// Every warning waiting, in turn, each after its while (the 500 V off),
// before the message row is given to something else.
void show_every_waiting_warning(TestRun& run) { run_show_waiting_warnings(run, true); }

}  // namespace

void timeline_start(Timeline& timeline) {
  timeline.running = true;
  timeline.last_us = platform::clock_watch_us();
}

void timeline_step(Timeline& timeline) {
  if (timeline.running) timeline.last_us = platform::clock_watch_us();
}

void timeline_stop(Timeline& timeline) { timeline.running = false; }

void select_in_watch_start(SelectInWatch& watch) {
  watch = SelectInWatch{};
  if (!bus_select_in_running()) return;
  watch.running = true;
  watch.rises = bus_select_in_rises();
  watch.last_look_us = watch.rise_after_us = platform::clock_watch_us();
}

void select_in_look(SelectInWatch& watch) {
  if (!watch.running) return;
  const uint64_t now = platform::clock_watch_us();
  if (now > watch.rise_after_us && now - watch.rise_after_us > watch.longest_us)
    watch.longest_us = now - watch.rise_after_us;
  const uint64_t rises = bus_select_in_rises();
  if (rises != watch.rises) {
    watch.rises = rises;
    watch.rise_after_us = watch.last_look_us;
  }
  watch.last_look_us = now;
}

uint32_t select_in_longest_ms(const SelectInWatch& watch) {
  const uint64_t ms = watch.longest_us / 1000;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

uint32_t timeline_gap_ms(const Timeline& timeline) {
  if (!timeline.running) return 0;
  const uint64_t now = platform::clock_watch_us();
  const uint64_t gap_ms = now > timeline.last_us ? (now - timeline.last_us) / 1000 : 0;
  return gap_ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(gap_ms);
}

bool timeline_broken(const Timeline& timeline) { return timeline_gap_ms(timeline) > timeline.limit_ms; }

bool run_is_void(const TestRun& run) { return run.void_reason[0] != '\0'; }

void run_void(TestRun& run, const char* reason) {
  if (run.high_voltage_on) run_drop_high_voltage(run);
  if (run_is_void(run)) return;
  std::snprintf(run.void_reason, sizeof run.void_reason, "%s", reason);
  run_no_verdict(run, reason);
}

void run_tell_void(TestRun& run) {
  if (!run_is_void(run) || run.void_told) return;
  run.void_told = true;
  run_message(run, run.void_reason);
  run_file(run, run.void_reason);
}

void run_show_waiting_warnings(TestRun& run, bool all) {
  WaitingWarnings& w = run.waiting;
  while (w.count > 0) {
    if (all) hold_standing_warning(run);
    if (!warning_stood(run)) return;
    show_warning(run, w.text[w.first], w.beep[w.first]);
    w.first = (w.first + 1) % waiting_warning_slots;
    --w.count;
    if (!all) return;
  }
}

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

void show_failed_value(int row, const char* text, int deviation) {
  char value[8];
  std::snprintf(value, sizeof value, "%+5d", deviation);
  size_t end = std::strlen(text);
  while (end > 0 && text[end - 1] == ' ') --end;
  const size_t length = std::strlen(value);
  if (end < length || std::strncmp(text + end - length, value, length) != 0) return;
  show_in(row, static_cast<int>(end - length) + 1, value, attr_failed_value);
}

void run_file(TestRun& run, const char* text) {
  if (!record_line(run.record, text)) run_report_file_error(run, 2);
}

void run_file_text(TestRun& run, const char* text) {
  if (!record_text(run.record, text)) run_report_file_error(run, 2);
}

void run_warning(TestRun& run, const char* text, int beep) {
  run_failure(run, text);
  WaitingWarnings& w = run.waiting;
  if (run.high_voltage_on || w.count > 0) {
    // A full queue loses its oldest from the screen (it is filed all the same).
    if (w.count == waiting_warning_slots) {
      w.first = (w.first + 1) % waiting_warning_slots;
      --w.count;
    }
    const int slot = (w.first + w.count) % waiting_warning_slots;
    std::snprintf(w.text[slot], sizeof w.text[slot], "%s", text);
    w.beep[slot] = beep;
    ++w.count;
    run_show_waiting_warnings(run);
  } else {
    hold_standing_warning(run);
    show_warning(run, text, beep);
  }
  run_file(run, text);
}

namespace {

void message_in(TestRun& run, const char* text, void (*show)(int beep, int wait)) {
  before_key_wait(run);
  show_every_waiting_warning(run);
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
  show_every_waiting_warning(run);
  if (outcome == RunOutcome::equipment_fault) run_no_verdict(run, "the test equipment failed");
  RecordVerdict verdict = outcome == RunOutcome::passed ? RecordVerdict::passed : RecordVerdict::failed;
  if (run.equipment_fault || run.no_verdict[0] != '\0' || run_is_void(run)) verdict = RecordVerdict::none;
  if (record_finish(run.record, verdict, run.verdict_order) != 0) run_report_file_error(run, 6);
  note_record_outcome(run);
  show_run_conclusion(run, outcome);
}
