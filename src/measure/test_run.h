// One board test run on one connector: its record, and the one path by
// which the run's rows and messages reach the operator and the result file.
//
// A test formats each row or message into a buffer of its own and hands it
// here; from here it goes to the screen (through text_line, the display
// buffer) and, where the test files it, to the run's record. The run also
// decides how the operator hears of file trouble, and it knows whether the
// 500 V are on: a message that waits for the operator's key switches them
// off first, so no one is ever waited for with the high voltage on the
// connector.
//
// The differences between the three tests are named where each test
// chooses them: how a result file that cannot be opened is reported, how a
// measurement row that cannot be written is reported, and whether the
// verdict is recorded before or after the close.
#pragma once

#include <cstdint>

#include "records/result_files.h"
#include "station/station.h"

// How the run tells the operator that its result file could not be opened.
enum class OpenFailureMessage {
  file_error_code,  // ">> Can't open input file !" (code 1)
  names_the_file,   // ">> ERROR : File "ZK4D0042.TST" could not be opened !"
};

// How the run tells the operator that a measurement row did not reach the disk.
enum class RowFailureMessage {
  file_error_code,  // ">> Can't open output file !" (code 2), as for every other line
  names_the_file,   // "FILE ERROR : Could not write to "ZK4D0042.TST" !"
};

// How a run ended, for its verdict.
enum class RunOutcome {
  passed,
  failed,
  // The test equipment failed (a card that does not answer, a converter
  // that stops, a calibration that cannot be trusted): the board was not
  // tested, and no verdict is recorded for it.
  equipment_fault,
};

// The station's own timeline while the 500 V are on: the time between two
// steps of the measuring (the switch-on, each conversion) is never longer
// than limit_ms, on the watch clock (platform::clock_watch_us). A longer
// gap means time with the high voltage on that was not measured (the
// station was stopped, frozen or swapped out, or its guardian tripped):
// the run is void. One Timeline per kind of step; each has its own limit.
struct Timeline {
  uint32_t limit_ms = 0;
  uint64_t last_us = 0;
  bool running = false;
};
// The longest gap between two conversions while the 500 V are on.
inline constexpr uint32_t hv_conversion_gap_limit_ms = 500;
// The timeline starts (the switch-on), a step is made, it stops.
void timeline_start(Timeline& timeline);
void timeline_step(Timeline& timeline);
void timeline_stop(Timeline& timeline);
// The gap since the last step, in ms (0 when the timeline is not running),
// and whether it is longer than the limit.
uint32_t timeline_gap_ms(const Timeline& timeline);
bool timeline_broken(const Timeline& timeline);

// The high-voltage watchdog's line (pptest --hv-watchdog) as the station
// sees it while the 500 V are on: how long it may have gone without a rise.
// The watchdog's monostable drops the high voltage after a period without
// one, under a test that would then read a good board as a weak supply, so
// a longer time voids the run. Only the bus knows the rises
// (bus_select_in_rises), and only this layer the time: each look (before and
// after every toggle between cycles, after every conversion) notes whether
// the count moved, and a rise seen at a look is taken to have come right
// after the look before it. So the time is never less than the line's own
// (it is more by at most the span between two looks), on the watch clock.
struct SelectInWatch {
  bool running = false;
  uint64_t rises = 0;         // the bus's count at the last look
  uint64_t last_look_us = 0;  // that look
  uint64_t rise_after_us = 0; // the latest rise came after this
  uint64_t longest_us = 0;    // the longest time without a rise so far
};
// Beyond this the watchdog may have dropped the high voltage (the period of
// the circuit the station is built for: 50 ms, or more).
inline constexpr uint32_t hv_watchdog_limit_ms = 50;
// Just before the switch-on write (nothing when the line does not run); a
// look; the longest time without a rise since the start, in ms.
void select_in_watch_start(SelectInWatch& watch);
void select_in_look(SelectInWatch& watch);
uint32_t select_in_longest_ms(const SelectInWatch& watch);

// Warnings that wait for the message row: while the 500 V are on a warning
// is never held for (the measuring must go on), so each waits here for the
// one before it to have stood its while, and the pauses show it then.
inline constexpr int waiting_warning_slots = 8;
struct WaitingWarnings {
  char text[waiting_warning_slots][text_line_size] = {};
  int beep[waiting_warning_slots] = {};
  int first = 0;
  int count = 0;
};

struct TestRun {
  TestRecord record;
  RowFailureMessage row_failure = RowFailureMessage::file_error_code;
  VerdictOrder verdict_order = VerdictOrder::before_close;
  // Set while the 500 V are on (the high-voltage test). A message that
  // waits for a key switches them off first, and high_voltage_dropped says
  // that it did.
  bool high_voltage_on = false;
  bool high_voltage_dropped = false;
  // The record's trouble with the disk has been told (once a run).
  bool file_trouble_told = false;
  // The test equipment failed during the run: no verdict.
  bool equipment_fault = false;
  // The clock when the last warning went onto the message row (kept there
  // a while, so that the next one never hides it at once).
  uint32_t warning_shown_ms = 0;
  bool warning_standing = false;
  // What the run concluded, for the operator's verdict line at its end
  // (run_finish): the first reason the connector failed, and why the run
  // records no verdict (the equipment fault or the file trouble that
  // stopped it); each "" while there is none.
  char failure[text_line_size] = "";
  char no_verdict[text_line_size] = "";
  WaitingWarnings waiting;
  // The run is void: the 500 V went off under it (its guardian tripped or
  // was lost) or its own timeline has a gap. void_reason is the one line
  // that says so, shown and filed once (void_told); no verdict is recorded.
  char void_reason[text_line_size] = "";
  bool void_told = false;
  // Between two conversions while the 500 V are on.
  Timeline conversions{hv_conversion_gap_limit_ms};
  // Between two rises of the watchdog's line while the 500 V are on.
  SelectInWatch select_in;
};

// Whether the run is void.
bool run_is_void(const TestRun& run);

// Opens the board's result file for the run of test (its index in the
// progress flags) on socket; a file that cannot be opened is reported as
// open_failure says, and the run goes on without one.
void run_open(TestRun& run, int16_t test, int16_t board, int16_t socket, OpenFailureMessage open_failure);
// The run's title on row 4, and the block header in the file.
void run_title(TestRun& run, const char* title);
// text at row, column, on the screen only.
void run_show(int row, int column, const char* text);
// text at row, column, and as the next line of the block.
void run_show_and_file(TestRun& run, int row, int column, const char* text);
// A measurement row: at column 1 of row, and filed; a row that cannot be
// written is reported as the run's row_failure says.
void run_row(TestRun& run, int row, const char* text);
// A row shown on screen row that failed on its deviation: the deviation
// (the row's last number, "%+5d", before any trailing blanks) drawn again
// in attr_failed_value, so that the row stands out. The record is as it was.
void show_failed_value(int row, const char* text, int deviation);
// text as the next line of the block, not shown.
void run_file(TestRun& run, const char* text);
// text as it stands (its own newlines) in the block, not shown.
void run_file_text(TestRun& run, const char* text);
// A warning on the message row (beep: ring_bell or no_bell), without a key
// wait, and filed. The warning before it has stood there for a while first:
// with the 500 V off the run holds for it; while they are on the warning is
// filed at once and waits for the row (run_show_waiting_warnings).
void run_warning(TestRun& run, const char* text, int beep);
// The waiting warning whose turn has come goes onto the message row (never
// waits); with all set, every one left is shown in turn, each holding its
// while (the 500 V off).
void run_show_waiting_warnings(TestRun& run, bool all = false);
// A message that the operator acknowledges with a key (bell and key wait),
// not filed. With the 500 V on, they go off first.
void run_message(TestRun& run, const char* text);
// The same in attr_alarm: a hazard (a plug that may still be charged).
void run_alarm(TestRun& run, const char* text);
// A fault of the test equipment, in the card's own words: shown with the
// bell and a key wait (the 500 V off first) and filed; the run records no
// verdict.
void run_equipment_fault(TestRun& run, const char* text);
// The same, filed only: the test has shown it in its own place.
void run_file_equipment_fault(TestRun& run, const char* text);
// The 500 V off: the HV-Test card's control register to 0x00, and the
// guardian's dead man's switch no longer due. Every switch-off of the
// measuring goes through here (and the station's end, see main.cpp).
void run_high_voltage_off();
// The run is void for reason (the first reason stands): the 500 V off at
// once, and for the rest of the run. It is said (run_tell_void) where the
// test can say it: shown with a key wait and filed as the block's line.
void run_void(TestRun& run, const char* reason);
void run_tell_void(TestRun& run);
// The 500 V off at once, and for the rest of the run (the sustain test is
// over): a key wait follows, or the guardian has already switched them off.
void run_drop_high_voltage(TestRun& run);
// One of the seven file messages (the 500 V off first).
void run_report_file_error(TestRun& run, int16_t code);
// The operator's key stopped the run of test (its name, "Cx-Test") at line
// (0: between lines or phases): the connector fails, and the block says so
// (" >> Cx-Test stopped by a key : connector failed !", shown and filed)
// and which line the key cut short, unmeasured (" >> Line  14 not measured
// : stopped by a key", on the line's row, n + 5, and filed).
void run_key_stop(TestRun& run, const char* test, int line);
// Why the connector fails (the first reason given is kept; run_warning
// gives every warning): the verdict line names it.
void run_failure(TestRun& run, const char* reason);
// Why the run records no verdict (the first reason given is kept): a fault
// of the test equipment, file trouble, a run made void. The run's verdict
// is then none, whatever its outcome, and the verdict line names the
// reason. run_equipment_fault and run_file_equipment_fault give theirs.
void run_no_verdict(TestRun& run, const char* reason);
// The end of the run: its verdict from outcome (none after an equipment
// fault, a reason for no verdict, or for a record that lost a line), in the
// order the run chose, and the close. Then, on the message row until the
// next key, what the run concluded: PASS, FAIL with the first reason, or
// NO VERDICT with the reason it has none.
void run_finish(TestRun& run, RunOutcome outcome);
