// The resistance test of one connector (F4).
//
// The operator has plugged the Rx-Test plug in and shorted all the solder
// pads, so every line is a short loop whose resistance the Rx-Test card
// measures: the card's input selector connects the line, one tick lets it
// settle, and 256 conversions are averaged. The card is calibrated silently
// first; its ground and gain turn the average into ohms. A line 1 % or more
// above its largest acceptable resistance warns, and above 15 Ohm it counts
// as not connected at all.
#include "measure/resistance.h"

#include <cstdio>

#include "bus/bus.h"
#include "bus/rx_card.h"
#include "measure/deviation.h"
#include "measure/hardware.h"
#include "measure/line_table.h"
#include "measure/pauses.h"
#include "records/progress_flags.h"
#include "measure/test_run.h"
#include "station/station.h"

namespace {

// A line's input through the card's current scale: two ohms a volt.
constexpr double line_scale = 0.2 / 0.1;
// The plug's own leads, taken off every line.
constexpr double plug_leads_ohm = 0.02;
// Above this a line is taken as not connected.
constexpr double disconnected_ohm = 15.0;
// The deviation column holds four digits.
constexpr int16_t tol_limit = 9999;
constexpr int last_index = line_count - 1;

// What the converter gave for one line.
struct LineReading {
  double mean = 0.0;      // of 256 conversions, in ohms before the calibration
  int16_t code = 0;       // of the last conversion: 0, or a conversion that was not ready
  // A key was waiting when the line's settling tick ended: the line is not
  // measured.
  bool key_stop = false;
};

// One line's result row.
struct LineResult {
  int16_t line;
  float rmax;
  double rx;
  int16_t tol;
};

// Selects the line, lets it settle for a tick and averages 256 conversions;
// a conversion that was not ready ends the average (its reading counts). A
// key waiting after the settling tick stops the run before the average.
LineReading measure_line(int index) {
  LineReading r;
  bus_write(rx_select_register, rx_select_code(index));
  r.key_stop = wait_ticks(0) != 0;
  if (!r.key_stop) r.code = rx_average(line_scale, r.mean);
  return r;
}

// The line's resistance from its average and the card's calibration, and its
// deviation from the line's largest resistance. The deviation is held at the
// end of its 16-bit range before the four-digit limit, so that a resistance
// far too high can never come out as a deviation below zero.
LineResult line_result(int index, double mean, double ground, double gain) {
  LineResult r{};
  r.line = static_cast<int16_t>(index + 1);
  r.rmax = line_table[index].rmax_ohm;
  r.rx = (mean - ground) * gain - plug_leads_ohm;
  r.tol = deviation_percent(r.rx, static_cast<double>(r.rmax));
  if (r.tol > tol_limit) r.tol = tol_limit;
  return r;
}

// Shows the row on the line's screen row and files it; a line above its
// limit also gets a warning on the message row and in the file. Returns 1
// when the line warned.
int report_line(TestRun& run, int index, const LineResult& r) {
  char text[text_line_size];
  // The row format as result files have always had it.
  std::snprintf(text, sizeof text, " % 3d  %8.8s      % 5.3f    %+7.3f     %+5d ", static_cast<int>(r.line),
                line_table[index].name, static_cast<double>(r.rmax), r.rx, static_cast<int>(r.tol));
  run_row(run, r.line + 5, text);

  if (r.tol <= 0) return 0;
  show_failed_value(r.line + 5, text, r.tol);
  if (r.rx > disconnected_ohm)
    std::snprintf(text, sizeof text, "Warning :  Line %3d disconnected ???", r.line);
  else
    std::snprintf(text, sizeof text, "Warning :  Line %3d out of tollerance !", r.line);
  run_warning(run, text, no_bell);
  return 1;
}

}  // namespace

int16_t rx_test(int16_t board, int16_t socket) {
  double ground = 0.0;
  double gain = 1.0;
  // The card calibrates first. A check that went wrong, or a calibration
  // that cannot be trusted, leaves no line to measure: the card's fault is
  // filed and the board is not tested.
  RxCheck check;
  int16_t status = rx_card_check(rx_check_silent, ground, gain, tick_pause(), &check);
  const bool card_ready = status == 0 && rx_gain_trusted(gain);
  int failed = 0;
  bool key_stop = false;
  int cut_line = 0;  // the line a key stopped the run at

  TestRun run;
  run_open(run, test_resistance, board, socket, OpenFailureMessage::names_the_file);
  char title[text_line_size];
  std::snprintf(title, sizeof title, "Rx-Test : board = %04d : socket = %1d ", board, socket);
  run_title(run, title);
  run_show_and_file(run, 5, 1, "Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol");
  // The converter's own messages of the calibration, shown and filed, then
  // what they mean for the run.
  show_rx_check(check, false, &run);
  if (!card_ready) run_equipment_fault(run, ">> ERROR : Rx-Test card not initiallized !");

  for (int index = 0; index <= last_index && !run.equipment_fault && !key_stop; ++index) {
    if (line_is_skipped(pcb_type, index)) continue;
    const LineReading reading = measure_line(index);
    // A key stops the run at the line it comes in, which is not measured;
    // it is taken out of the keyboard buffer.
    if (reading.key_stop) {
      key_stop = true;
      cut_line = index + 1;
      flush_keys();
      break;
    }
    status = reading.code;
    if (reading.code != 0) {
      // The converter stopped on this line: its reading is the card's, not
      // the line's, and the run ends here.
      char text[text_line_size];
      std::snprintf(text, sizeof text, ">> ERROR : ADC reading problems !   hwerr = 0x%02X", reading.code);
      run_equipment_fault(run, text);
      break;
    }
    if (report_line(run, index, line_result(index, reading.mean, ground, gain))) failed = 1;
  }

  if (key_stop && !run.equipment_fault) {
    failed = 1;
    run_key_stop(run, "Rx-Test", cut_line);
  }
  if (failed) platform::con_bell();
  run_finish(run, failed ? RunOutcome::failed : RunOutcome::passed);
  bus_write(rx_select_register, rx_input_ground);
  return status;
}
