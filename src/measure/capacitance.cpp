// The capacitance test of one connector (F2).
//
// For each line the Cx-Test card connects the line, the Delta-T card counts
// the time it takes to charge, and the count becomes nanofarads, judged
// against the line's reference. The Cx-Test card also reports which other
// lines are joined to the measured one (the cross-connection word). Each line
// gives one row on screen and in the result file; a deviation of more than
// 30 % warns and fails the connector.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bus/bus.h"
#include "bus/capacitance_cards.h"
#include "measure/capacitance.h"
#include "measure/deviation.h"
#include "measure/hardware.h"
#include "measure/line_table.h"
#include "measure/pauses.h"
#include "records/progress_flags.h"
#include "measure/test_run.h"
#include "station/pcb_type.h"
#include "station/station.h"

namespace {

// What a run returns.
constexpr int run_normal = 0;
constexpr int run_stopped = 1;  // a key stopped the run

// Delta-T count states (upper nibble of its status register).
constexpr int dt_waiting_trigger = 0x10;
constexpr int dt_counting = 0x20;
constexpr int dt_complete = 0x40;
constexpr int dt_over_range = 0x80;

constexpr int cx_busy = 0x10;

// A count of the Delta-T card in nanofarads, before the fixture's
// corrections: the charging time constant through 220 kOhm to the card's
// threshold of ln(2.509).
double count_to_nf(uint32_t count) { return count * 100.0 / (std::log(2.509) * 220000.0); }

// The lines joined to the measured one, from the cross-connection word:
// every other line whose bit is set, in table order, each bit counted once
// (so the shared bit 0x0400 is reported as line 12). Returns how many; the
// row shows the first of them.
int joined_lines(char type, int index, uint16_t xcon, int16_t partners[line_count]) {
  uint16_t others = static_cast<uint16_t>(xcon & ~line_table[index].xcon_bit);
  int n = 0;
  for (int i = 0; i <= cx_last_index(type) && others != 0; ++i) {
    const uint16_t bit = line_table[i].xcon_bit;
    if (bit & others) {
      partners[n++] = static_cast<int16_t>(i + 1);
      others = static_cast<uint16_t>(others & ~bit);
    }
  }
  return n;
}

// How the wait for a line's count ended.
enum class CountWait {
  reading,       // the card completed its count: count and word are the line's
  no_reading,    // a key ended the wait before a count
  over_range,    // the count ran over range (taken as a short to the ground plane)
  card_fault,    // the Delta-T card failed: filed, and the board is not tested
};

// The Delta-T card's status echoes the working setting in its low nibble;
// a status without it comes from no card at all.
bool delta_t_answers(int status) { return (status & 0x0F) == (dt_working_mode & 0x0F); }

// The Cx-Test card's status echoes the last byte written to it in its low
// nibble: after a reset, 0.
constexpr int cx_reset_echo = 0x00;
bool cx_test_answers(int status) { return (status & 0x0F) == cx_reset_echo; }

constexpr char cx_test_not_ready[] = ">> ERROR : Cx-Test card not ready !";

// A status of the Delta-T card, checked for the card's echo; a card that
// does not answer is filed as such.
int read_dt_status(TestRun& run, bool& answered) {
  const int status = dt_status_read();
  answered = delta_t_answers(status);
  if (!answered) run_equipment_fault(run, delta_t_not_found);
  return status;
}

// The Delta-T card's message on the line's row, with the bell, and the
// operator's key for it (asked for on the prompt row).
void acknowledge_card_message(int row, const char* text, CardWait& wait) {
  run_show(row, 1, text);
  platform::con_bell();
  card_wait_end(wait);
  press_any_key();
}

// Waits for the Delta-T card's count of the line just selected, showing the
// card's trouble on the line's row. On a reading, count and xcon take the
// line's values. A status that reads 0x00 twice in a row is a fault of the
// card: the station stops its count, shows and files the status, and the
// board is not tested. A status that reads 0x00 once is read again and
// taken as it then stands. A wait that goes on is named on the message row.
CountWait poll_for_count(TestRun& run, int row, uint32_t& count, uint16_t& xcon, CardWait& wait) {
  bool answered = true;
  int status = read_dt_status(run, answered);
  if (!answered) return CountWait::card_fault;
  if (status & dt_complete) {
    dt_count_read(count);
    xcon = cx_xcon_read();
    return CountWait::reading;
  }
  platform::con_gotoxy(1, 25);
  status &= 0xF0;
  for (;;) {
    card_poll_pause(wait);
    // An over range stands however it was read: the first status or a later one.
    if (!(status & dt_over_range)) {
      if (platform::dos_kbhit()) return CountWait::no_reading;
      status = read_dt_status(run, answered) & 0xF0;
      if (!answered) return CountWait::card_fault;
    }
    if (status != dt_complete && status != dt_waiting_trigger && status != dt_counting && !(status & dt_over_range)) {
      // Once more: a single odd read is a glitch of the status lines.
      status = read_dt_status(run, answered) & 0xF0;
      if (!answered) return CountWait::card_fault;
      if (status == 0x00) {
        dt_stop();
        char shown[text_line_size];
        std::snprintf(shown, sizeof shown, ">> Bad Delta-T Status : 0x%02X ", status);
        acknowledge_card_message(row, shown, wait);
        run_file_equipment_fault(run, shown);
        return CountWait::card_fault;
      }
    }
    if (status == dt_complete) {
      dt_count_read(count);
      xcon = cx_xcon_read();
      return CountWait::reading;
    }
    if (status == dt_waiting_trigger) {
      run_show(row, 1, ">> Delta-T Status : W4T ");
    } else if (status & dt_over_range) {
      dt_stop();
      acknowledge_card_message(row, ">> Delta-T Over Range !", wait);
      return CountWait::over_range;
    }
    // Otherwise the card is still counting.
  }
}

// Before early_us the count of a line that can pass is not yet over, and
// the card is polled less often.
CountWait wait_for_count(TestRun& run, int row, uint32_t early_us, uint32_t& count, uint16_t& xcon) {
  CardWait wait{"Delta-T"};
  wait.early_us = early_us;
  const CountWait outcome = poll_for_count(run, row, count, xcon, wait);
  card_wait_end(wait);
  return outcome;
}

// The values of lines 14 and 15 of this run, which lines 17 and 16 are
// charged together with.
struct PairValues {
  double line14_nf = 0.0;
  double line15_nf = 0.0;
};

// One line's result row.
struct LineResult {
  float reference;  // Cr in use
  double cx;        // never negative
  int16_t joined;   // Xcon: 0 none, a line number, -1 over range
  int16_t tol30;
  // Every line joined to the measured one (the row shows the first).
  int partner_count;
  int16_t partners[line_count];
};

// The count in nanofarads, with the fixture's corrections per line.
double line_capacitance(char type, int line, uint32_t count, PairValues& pair) {
  double cx = count_to_nf(count) * 0.96;
  if (line == 2 || (line >= 9 && line <= 12)) cx *= 0.97;
  if (line == 14 && wired_as_f(type)) {
    cx *= 0.923;
    pair.line14_nf = cx;
  }
  if (line == 15) {
    cx *= 0.925;
    pair.line15_nf = cx;
  }
  // The second line of a pair is read together with the first.
  if (line == 16) cx = (cx - pair.line15_nf) * 0.52;
  if (line == 17) cx = (cx - pair.line14_nf) * 0.67;
  return cx < 0.0 ? 0.0 : cx;
}

// The Delta-T card counts the charging time at 10 MHz.
constexpr double counts_per_us = 10.0;

// How long after the line is switched on the count of a line that can still
// pass ends at the earliest: line_capacitance turned round for 60 % of the
// line's reference (a line reads more than 30 % low only to fail). The pair
// lines 16 and 17 are charged together with line 15 or 14, whose value of
// this run is part of their count.
uint32_t earliest_passing_end_us(char type, int index, const PairValues& pair) {
  const int line = index + 1;
  double cx = 0.6 * cx_reference_nf(type, index);
  if (line == 16) cx = cx / 0.52 + pair.line15_nf;
  if (line == 17) cx = cx / 0.67 + pair.line14_nf;
  if (line == 15) cx /= 0.925;
  if (line == 14 && wired_as_f(type)) cx /= 0.923;
  if (line == 2 || (line >= 9 && line <= 12)) cx /= 0.97;
  const double count = cx / 0.96 * (std::log(2.509) * 220000.0) / 100.0;
  return static_cast<uint32_t>(count / counts_per_us);
}

// Turns a line's count and cross-connection word into its row.
LineResult line_result(char type, int index, uint32_t count, uint16_t xcon, bool over_range,
                       PairValues& pair) {
  LineResult r{};
  r.cx = line_capacitance(type, index + 1, count, pair);
  r.partner_count = joined_lines(type, index, xcon, r.partners);
  r.joined = r.partner_count > 0 ? r.partners[0] : 0;
  if (over_range) {
    r.cx = 0.0;
    r.joined = -1;  // taken as a short to the ground plane
    r.partner_count = 0;
  }
  r.reference = cx_reference_nf(type, index);
  r.tol30 = deviation_percent(r.cx, r.reference);
  return r;
}

// Shows the row on the line's screen row, files it, and warns above 30 %.
// Returns 1 when the line warned.
int report_line(TestRun& run, int index, const LineResult& r) {
  const int line = index + 1;
  char text[text_line_size];
  // The row format as result files have always had it.
  std::snprintf(text, sizeof text, "% 3d    %8.8s   % 5.0f   % 8.2f   C%02d  % 3d   %+5d", line,
                line_table[index].name, static_cast<double>(r.reference), r.cx, line_table[index].cnn,
                r.joined, r.tol30);
  run_row(run, line + 5, text);

  if (std::abs(r.tol30) <= 30) return 0;
  show_failed_value(line + 5, text, r.tol30);
  // One warning; with several joined lines, one for each of them.
  const int warnings = r.partner_count > 1 ? r.partner_count : 1;
  for (int w = 0; w < warnings; ++w) {
    if (r.joined == -1)
      std::snprintf(text, sizeof text, " >> Possible short to GROUND-PLANE !     ");
    else if (r.joined != 0)
      std::snprintf(text, sizeof text, " >> Possible short with line %2d !       ", r.partners[w]);
    else if (r.tol30 < -90)  // an open line reads low, never high
      std::snprintf(text, sizeof text, " >> Warning : Line %3d disconnected ???   ", line);
    else
      std::snprintf(text, sizeof text, " >> WARNING : Line %2d : Cx out of tollerance !   ", line);
    run_warning(run, text, no_bell);
  }
  return 1;
}

// A key waiting stops the run at the current line: it is taken out of the
// keyboard buffer. Returns whether there was one.
bool take_key() {
  if (!platform::dos_kbhit()) return false;
  flush_keys();
  return true;
}

}  // namespace

int cx_test(int16_t board, int16_t socket) {
  // A key stops the run at the line it comes in, which is not measured:
  // the line before it is the run's last (a key stop is never lost,
  // whatever else happens on its line).
  bool key_stop = false;
  int cut_line = 0;
  int failed = 0;
  PairValues pair;

  dt_mode_write(dt_working_mode);
  TestRun run;
  // The capacitance test's rows name the file they could not be written
  // to, and its verdict waits for a clean close of the file.
  run.row_failure = RowFailureMessage::names_the_file;
  run.verdict_order = VerdictOrder::after_close;
  run_open(run, test_capacitance, board, socket, OpenFailureMessage::file_error_code);

  char title[text_line_size];
  std::snprintf(title, sizeof title, "Cx-Test : board = %04d : socket = %1d", board, socket);
  run_title(run, title);
  run_show_and_file(run, 5, 1, "Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30");

  for (int index = 0; index <= cx_last_index(pcb_type) && !key_stop && !run.equipment_fault; ++index) {
    if (line_is_skipped(pcb_type, index)) continue;

    // Reset the Cx-Test card and wait until it is ready; a key stops the run
    // at this line. A card that does not echo its reset is not there.
    cx_card_reset(tick_pause());
    int cx_status = cx_status_read();
    if (!cx_test_answers(cx_status)) {
      run_equipment_fault(run, cx_test_not_found);
      break;
    }
    CardWait busy{"Cx-Test"};
    while ((cx_status & cx_busy) && !platform::dos_kbhit()) {
      card_poll_pause(busy);
      cx_status = cx_status_read();
    }
    const bool kept_waiting = busy.announced;
    card_wait_end(busy);
    key_stop = take_key();
    // The operator gave up on a card that never got ready, once the station
    // had said that it waits for it: the card is at fault, not the board,
    // which was not tested on this line. A key in the card's ordinary busy
    // time after its reset (one typed while the line before was filed) is
    // the operator's stop.
    if ((cx_status & cx_busy) && kept_waiting) {
      run_equipment_fault(run, cx_test_not_ready);
      break;
    }
    if (key_stop) {
      cut_line = index + 1;
      break;
    }

    wait_ticks(0);
    dt_arm();
    cx_line_select(cx_line_code(pcb_type, index));
    // A line without a reading has nothing of its own: count 0 and no
    // joined line, never another line's values.
    uint32_t count = 0;
    uint16_t xcon = 0;
    const CountWait wait =
        wait_for_count(run, index + 6, earliest_passing_end_us(pcb_type, index, pair), count, xcon);
    // The card failed: the line has no measurement, and the run ends here.
    if (wait == CountWait::card_fault) break;
    // A key ended the wait before the count: the line is not measured. A
    // key that comes once the count is in stops the run at the next line.
    if (wait == CountWait::no_reading) {
      flush_keys();
      key_stop = true;
      cut_line = index + 1;
      break;
    }
    // An over range has no reading: its row (Cx 0.00) carries the warning
    // that says so.
    if (wait != CountWait::reading) failed = 1;

    const LineResult result = line_result(pcb_type, index, count, xcon, wait == CountWait::over_range, pair);
    if (report_line(run, index, result)) failed = 1;
  }

  if (key_stop && !run.equipment_fault) {
    // The operator stopped the run: the connector has not passed, and the
    // record says why and where.
    failed = 1;
    run_key_stop(run, "Cx-Test", cut_line);
  }

  cx_card_reset(tick_pause());
  run_finish(run, failed ? RunOutcome::failed : RunOutcome::passed);
  return key_stop ? run_stopped : run_normal;
}
