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
#include "measure/measure.h"
#include "records/records.h"
#include "shell/station.h"

namespace {

// Run states.
constexpr int run_normal = 0;
constexpr int run_key_stop = 1;   // the run ends after the current line
constexpr int run_over_range = 2; // the current line ran over range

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

// Percent deviation from the reference, truncated toward zero. A deviation
// beyond the 16-bit range is held at its end, so a gross fault never wraps
// round into the tolerance band.
int16_t deviation_percent(double cx, double reference) {
  const double percent = std::trunc((cx / reference - 1.0) * 100.0);
  if (percent > 32767.0) return 32767;
  if (percent < -32768.0) return -32768;
  return static_cast<int16_t>(percent);
}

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

}  // namespace

int cx_test(int16_t board, int16_t socket) {
  int run_state = run_normal;
  int failed = 0;
  // Before the first reading of a run there is no previous one.
  uint32_t count = 0;
  uint16_t xcon = 0;
  double line14_nf = 0.0;
  double line15_nf = 0.0;
  int last_flush_ok = 1;

  dt_mode_write(0x2A);
  ResultFile* file = open_result_file(board);
  if (!file) report_file_error(1);

  std::snprintf(text_line, sizeof text_line, "Cx-Test : board = %04d : socket = %1d", board, socket);
  last_flush_ok = write_result_header(file);
  std::snprintf(text_line, sizeof text_line, "Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30");
  show_line(5, 1);
  last_flush_ok = append_result_line(file);

  for (int index = 0; index <= cx_last_index(pcb_type); ++index) {
    if (line_is_skipped(pcb_type, index)) continue;
    const int line = index + 1;
    const int row = line + 5;
    run_state = run_normal;

    // Reset the Cx-Test card and wait until it is ready; a key stops the run
    // after this line.
    cx_card_reset();
    while ((cx_status_read() & cx_busy) && !platform::dos_kbhit()) {
    }
    if (platform::dos_kbhit()) {
      run_state = run_key_stop;
      flush_keys();
    }

    wait_ticks(0);
    dt_arm();
    cx_line_select(cx_line_code(pcb_type, index));

    // Wait for the Delta-T card's count.
    bool reading_taken = false;
    int status = dt_status_read();
    if (status & dt_complete) {
      dt_count_read(count);
      xcon = cx_xcon_read();
      reading_taken = true;
    } else {
      platform::con_gotoxy(1, 25);
      while (!(status & dt_complete) && !(status & dt_over_range)) {
        if (platform::dos_kbhit()) break;
        status = dt_status_read() & 0xF0;
        if (status == dt_complete) {
          dt_count_read(count);
          xcon = cx_xcon_read();
          reading_taken = true;
        } else if (status == dt_waiting_trigger) {
          std::snprintf(text_line, sizeof text_line, ">> Delta-T Status : W4T ");
          show_line(row, 1);
        } else if (status == dt_counting) {
          // still counting
        } else if (status & dt_over_range) {
          dt_stop();
          std::snprintf(text_line, sizeof text_line, ">> Delta-T Over Range !");
          show_line(row, 1);
          platform::con_bell();
          run_state = run_over_range;
          get_key();
        } else {
          status = dt_status_read() & 0xF0;
          if (status == 0x00) {
            dt_stop();
            std::snprintf(text_line, sizeof text_line, ">> Bad Delta-T Status : 0x%02X ", status);
            show_line(row, 1);
            platform::con_bell();
            get_key();
          }
        }
      }
    }
    if (platform::dos_kbhit()) {
      run_state = run_key_stop;
      flush_keys();
    }
    // A line whose wait ended without a reading shows the previous line's
    // count; it was never measured, so it cannot pass.
    if (!reading_taken) failed = 1;

    // The count in nanofarads, with the fixture's corrections per line.
    double cx = count_to_nf(count) * 0.96;
    if (line == 2 || (line >= 9 && line <= 12)) cx *= 0.97;
    if (line == 14 && (pcb_type == 'F' || pcb_type == 'D')) {
      cx *= 0.923;
      line14_nf = cx;
    }
    if (line == 15) {
      cx *= 0.925;
      line15_nf = cx;
    }
    // The second line of a pair is read together with the first.
    if (line == 16) cx = (cx - line15_nf) * 0.52;
    if (line == 17) cx = (cx - line14_nf) * 0.67;
    if (cx < 0.0) cx = 0.0;

    int16_t partners[line_count];
    int partner_count = joined_lines(pcb_type, index, xcon, partners);
    int16_t joined = partner_count > 0 ? partners[0] : 0;
    if (run_state == run_over_range) {
      cx = 0.0;
      joined = -1;  // taken as a short to the ground plane
      partner_count = 0;
    }
    const float reference = cx_reference_nf(pcb_type, index);
    const int16_t tol30 = deviation_percent(cx, reference);

    // The row format as result files have always had it ("%+ 5d" prints as
    // "%+5d"). The compiler's format check is off for this one call, so the
    // arguments are kept to the types the format names: int, char*, double,
    // double, int, int, int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    std::snprintf(text_line, sizeof text_line, "% 3d    %8s   % 5.0f   % 8.2f   C%02d  % 3d   %+ 5d", line,
                  line_table[index].name, static_cast<double>(reference), cx, line_table[index].cnn,
                  joined, tol30);
#pragma GCC diagnostic pop
    show_line(row, 1);
    last_flush_ok = write_result_line(file);
    if (!last_flush_ok) {
      std::snprintf(text_line, sizeof text_line, "FILE ERROR : Could not write to \"%s\" !",
                    result_file_name(file));
      show_message(1, 1);
    }

    if (std::abs(tol30) > 30) {
      failed = 1;
      // One warning; with several joined lines, one for each of them.
      const int warnings = partner_count > 1 ? partner_count : 1;
      for (int w = 0; w < warnings; ++w) {
        if (joined == -1)
          std::snprintf(text_line, sizeof text_line, " >> Possible short to GROUND-PLANE !     ");
        else if (joined != 0)
          std::snprintf(text_line, sizeof text_line, " >> Possible short with line %2d !       ",
                        partners[w]);
        else if (std::abs(tol30) > 90)
          std::snprintf(text_line, sizeof text_line, " >> Warning : Line %3d disconnected ???   ", line);
        else
          std::snprintf(text_line, sizeof text_line, " >> WARNING : Line %2d : Cx out of tollerance !   ",
                        line);
        show_message(0, 0);
        last_flush_ok = append_result_line(file);
      }
    }

    if (run_state != run_normal) failed = 1;
    if (run_state == run_over_range) run_state = run_normal;
    if (run_state == run_key_stop) break;
  }

  cx_card_reset();
  const int close_failed = close_result_file(file);
  // The verdict stands only on a complete record: a result file that was
  // open, flushed its last line and closed cleanly.
  if (file && last_flush_ok && !close_failed)
    update_progress_flags(board, 1, socket, static_cast<int16_t>(failed ? 0 : 1));
  return run_state;
}
