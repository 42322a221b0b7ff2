// The 500 V, 30 s sustain and leakage test of one connector (F3).
//
// The HV-Test card's high voltage goes onto the connector through the test
// plug. For 25 s the station watches the bias and two currents: the leakage
// to ground and the return current. A good board draws about 25 nA of
// cross-charge current through every line; 5 s in, too little current means
// a line that does not reach the plug. At the end of the watch and over a
// 5 s average, too much current is high leakage and too little bias a weak
// supply. Then the high voltage goes off and the station waits until the
// bias has fallen to 10 V, so that the operator never pulls a charged plug.
//
// The hardware test uses a short form: the high voltage on just long enough
// for 256 conversions of each channel.
#include "measure/high_voltage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bus/bus.h"
#include "bus/hv_card.h"
#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/guardian.h"
#include "platform/keyboard.h"
#include "records/progress_flags.h"
#include "measure/pauses.h"
#include "measure/test_run.h"
#include "station/station.h"

namespace {

// Limits and times of the test.
constexpr double leakage_limit_na = 100.0;
constexpr double cross_charge_min_na = 0.2 * leakage_limit_na;
constexpr double output_min_v = 450.0;
constexpr double bias_off_v = 10.0;
constexpr float watch_s = 25.0f;
constexpr float check_moment_s = 20.0f;  // seconds left when the first checks run
constexpr float average_s = 5.0f;
constexpr int short_form_samples = 256;
// Ticks the supply gets to charge the connector before the first sample.
constexpr int charge_ticks = 6;

// The bias reaches the converter through a 500 : 3.33 divider, trimmed by
// 459 / 447.3; the currents as 1 V per uA, negative.
constexpr double bias_divider = 151.15015015015015;
constexpr double bias_trim = 459.0 / 447.3;

// The 500 V are on from the switch-on until the switch-off. The run knows
// it: a message that waits for the operator's key in between (a converter
// that stops answering, a result file that cannot be written) switches them
// off first, so the station never waits for a person with the high voltage
// on the connector. The sustain test is then over: its phases end, and the
// connector records no verdict (a fault of the card, a block that lost a
// line).
//
// The guardian holds a dead man's switch on them: armed just before the
// switch-on, it hears of every conversion; should the station stall, or a
// write of its own stick, the guardian switches off under it. The station
// keeps its own timeline too: no more than 500 ms between two conversions.
// Either ends the sustain test as void (pauses.h): no verdict.
//
// With the high-voltage watchdog fitted, the bus toggles its line from the
// switch-on write on, and the pause between its cycles, so that the
// watchdog's monostable keeps the supply enabled; the line stops once the
// test is over, after the wait for the bias to fall. A line that went
// longer than the watchdog's period without a rise makes the run void too.
void switch_on(TestRun& run) {
  run.high_voltage_dropped = false;
  platform::guardian_arm();
  run.high_voltage_on = true;
  show_high_voltage(true);
  timeline_start(run.conversions);
  bus_select_in_start();
  select_in_watch_start(run.select_in);
  bus_write(hv_control, hv_on);
}

// What happened up to the switch-off is taken first (a trip or a gap just
// before it still makes the run void).
void switch_off(TestRun& run) {
  if (run.high_voltage_on) hv_keep_watch(run);
  run.high_voltage_on = false;
  timeline_stop(run.conversions);
  run_high_voltage_off();
}

// The control byte of a converter channel: with 0x80 while the high voltage
// is to stay on (and has not been dropped for a message).
int channel_byte(int channel, bool high_voltage, const TestRun& run) {
  return high_voltage && run.high_voltage_on ? hv_on | channel : channel;
}

// The calibration of the card for this run.
struct Calibration {
  double offset = 0.0;
  double gain = 1.0;
};

double calibrated_volts(int16_t reading, const Calibration& cal) {
  return (reading / counts_per_volt - cal.offset) * cal.gain;
}
double current_na(double x) { return -x * 1000.0; }
double bias_volts(double x) { return x * bias_divider * bias_trim; }

// One sample set: the leakage to ground, the return current, the bias.
struct SampleSet {
  double ignd = 0.0;
  double ihvret = 0.0;
  double hvbias = 0.0;
  // Every conversion of the set showed BUSY (a 0 from a silent converter
  // is not a measurement).
  bool converted = true;
  // A set meant with the high voltage on was all taken with it on: one the
  // switch-off cut (a void run, a message) is not a measurement either, and
  // is neither shown, filed nor judged.
  bool whole = true;
};

// The run's verdict: any of these fails the connector; a converter that
// stops answering is a fault of the card, and the board is not tested.
struct Verdict {
  bool warned = false;     // a warning was shown
  bool cut_short = false;  // a key ended the watch or the average early
  bool dropped = false;    // the high voltage went off for a message
  // (A conversion without BUSY is the card's fault: the run's equipment
  // fault; the high voltage off under the run makes it void; a block that
  // lost a line is incomplete: none of them records a verdict, whatever
  // this says.)
  RunOutcome outcome() const {
    return !warned && !cut_short && !dropped ? RunOutcome::passed : RunOutcome::failed;
  }
};

// A sample set that is not all the converter's: the card's fault is shown
// (the 500 V off first) and filed once, and the phase it was taken in ends.
bool converter_failed(TestRun& run, const SampleSet& s) {
  if (s.converted) return false;
  if (!run.equipment_fault) run_equipment_fault(run, hv_no_busy_message);
  return true;
}

// The bias as last read in this run (the danger of a plug the station
// gives up on).
double last_bias = 0.0;

// One conversion with the settle tick, as calibrated volts. Each is a step
// of the run's watch (hv_conversion_made); a trip or a gap seen meanwhile
// ends the test's phases.
double sample_volts(TestRun& run, HvPause& pause, int channel, const Calibration& cal, bool& converted) {
  int16_t reading = 0;
  if (!hv_adc_convert(channel, 1, pause, reading)) converted = false;
  hv_conversion_made(run);
  return calibrated_volts(reading, cal);
}

// A sample set on the three channels, with the high voltage on (0x80 in the
// control byte) or off. With the high voltage meant on, a set that the
// switch-off cuts goes no further and is not whole.
SampleSet take_sample_set(bool high_voltage, const Calibration& cal, TestRun& run, HvPause& pause) {
  SampleSet s;
  const auto sample = [&](int channel) {
    if (high_voltage && !run.high_voltage_on) {
      s.whole = false;
      return 0.0;
    }
    const double v = sample_volts(run, pause, channel_byte(channel, high_voltage, run), cal, s.converted);
    if (high_voltage && !run.high_voltage_on) s.whole = false;
    return v;
  };
  s.ignd = current_na(sample(hv_channel_leakage_ground));
  s.ihvret = current_na(sample(hv_channel_return_current));
  s.hvbias = bias_volts(sample(hv_channel_bias));
  if (s.converted && s.whole) last_bias = s.hvbias;
  return s;
}

// The readings below are signed in a field of 7 with one decimal, as the
// station has always shown and filed them.

// The set at column 4 of rows first .. first + 2.
void show_sample_set(int first_row, const SampleSet& s) {
  char text[text_line_size];
  std::snprintf(text, sizeof text, " HVBias = %+7.1f V  ", s.hvbias);
  run_show(first_row, 4, text);
  std::snprintf(text, sizeof text, " IHVret = %+7.1f nA ", s.ihvret);
  run_show(first_row + 1, 4, text);
  std::snprintf(text, sizeof text, "   Ignd = %+7.1f nA ", s.ignd);
  run_show(first_row + 2, 4, text);
}

// A warning on the message row with the bell, no key wait, and in the
// result file; each stands a while before the next takes its place.
void warn(TestRun& run, Verdict& verdict, const char* text) {
  verdict.warned = true;
  run_warning(run, text, ring_bell);
}

void warn_low_output(TestRun& run, const SampleSet& s, Verdict& verdict) {
  if (!hv_output_low(s.hvbias)) return;
  char text[text_line_size];
  std::snprintf(text, sizeof text, "WARNING : Low output voltage : %+7.1f V !", s.hvbias);
  warn(run, verdict, text);
}

// 5 s into the watch: enough cross-charge current, enough bias.
void first_phase_checks(TestRun& run, const SampleSet& s, Verdict& verdict) {
  if (hv_cross_charge_low(s.ihvret, s.ignd)) {
    char text[text_line_size];
    std::snprintf(text, sizeof text, "WARNING : Low cross-charge, < % 3.0f nA : Disconnected ???",
                  cross_charge_min_na);
    warn(run, verdict, text);
  }
  warn_low_output(run, s, verdict);
}

// At the end of the watch and on the averages: no high leakage, enough
// bias.
void leakage_checks(TestRun& run, const SampleSet& s, Verdict& verdict) {
  if (hv_leakage_high(s.ihvret, s.ignd)) {
    char text[text_line_size];
    std::snprintf(text, sizeof text, "WARNING : High leakage, > % 3.0f nA !", leakage_limit_na);
    warn(run, verdict, text);
  }
  warn_low_output(run, s, verdict);
}

// The last set of the watch, under its column headings, in the file only.
void file_last_sample_set(TestRun& run, const SampleSet& s) {
  run_file(run, "  HVBias [V]    IHVret [nA]    Ignd [nA]");
  char text[text_line_size];
  std::snprintf(text, sizeof text, "   %+7.1f       %+7.1f      %+7.1f", s.hvbias, s.ihvret, s.ignd);
  run_file(run, text);
}

// The means on rows 15 to 17 (the currents as their size), and signed in
// the file.
void report_means(TestRun& run, const SampleSet& m) {
  char text[text_line_size];
  std::snprintf(text, sizeof text, "avg HVBias = %+7.1f V  ", m.hvbias);
  run_show(15, 1, text);
  std::snprintf(text, sizeof text, "avg IHVret = %+7.1f nA ", std::fabs(m.ihvret));
  run_show(16, 1, text);
  std::snprintf(text, sizeof text, "avg   Ignd = %+7.1f nA ", std::fabs(m.ignd));
  run_show(17, 1, text);
  std::snprintf(text, sizeof text, "   %+7.1f       %+7.1f      %+7.1f ", m.hvbias, m.ihvret, m.ignd);
  char block[text_line_size + 20];
  std::snprintf(block, sizeof block, ">> 5s average :\n%s\n", text);
  run_file_text(run, block);
}

// One channel of the short form: a discarded conversion with settle, then
// the mean of 256 without, in calibrated volts. Each conversion is a step
// of progress for the guardian's dead man's switch. A conversion without
// BUSY ends it (false).
// The mean is known only when every conversion showed BUSY with the high
// voltage on (a void run ends it too: known is false, the converter's fault
// is not).
struct ShortFormMean {
  double mean = 0.0;
  bool converted = true;
  bool known = false;
};
ShortFormMean short_form_mean(TestRun& run, HvPause& pause, int channel, const Calibration& cal) {
  ShortFormMean m;
  int16_t reading = 0;
  double sum = 0.0;
  for (int i = -1; i < short_form_samples && run.high_voltage_on; ++i) {
    m.converted = hv_adc_convert(channel_byte(channel, true, run), i < 0 ? 1 : 0, pause, reading) != 0;
    hv_conversion_made(run);
    if (!m.converted) return m;
    if (i >= 0) sum += calibrated_volts(reading, cal);
  }
  m.known = run.high_voltage_on;
  m.mean = sum / short_form_samples;
  return m;
}

// The hardware test's short form: the means of the two currents and the
// bias with the high voltage on, rows 21 to 23. A converter that stops
// answering is said (the high voltage off first) and ends it: the result is
// then hv_converter_silent, else 0. A void run ends it too, and says so.
int16_t short_form(TestRun& run, HvPause& pause, const Calibration& cal) {
  struct Channel {
    int channel;
    int row;
    const char* format;
    bool current;
  };
  const Channel channels[] = {
      {hv_channel_leakage_ground, 22, ">> HV-Test card : Ilkgnd = %+7.1fnA", true},
      {hv_channel_return_current, 23, ">> HV-Test card : Ilkret = %+7.1fnA", true},
      {hv_channel_bias, 21, ">> HV-Test card : HVBias = %+7.1fV", false},
  };
  for (const Channel& c : channels) {
    const ShortFormMean m = short_form_mean(run, pause, c.channel, cal);
    if (!m.converted) {
      run_message(run, hv_no_busy_message);
      return hv_converter_silent;
    }
    if (!m.known) break;
    char text[text_line_size];
    std::snprintf(text, sizeof text, c.format, c.current ? current_na(m.mean) : bias_volts(m.mean));
    run_show(c.row, 1, text);
  }
  switch_off(run);
  run_tell_void(run);
  return 0;
}

// A key that ended a waiting loop is dropped.
void drop_key(bool& key) {
  if (!key) return;
  key = false;
  flush_keys();
}

// The operator ended the watch or the average early: the connector fails,
// and the record says why (once).
void note_key_stop(TestRun& run, Verdict& verdict) {
  if (verdict.cut_short) return;
  verdict.cut_short = true;
  run_warning(run, " >> HV-Test stopped by a key : connector failed !", no_bell);
}

// The 25 s watch, rows 9 to 11; the first-phase checks on the first set
// after which less than 20 s are left. A key ends it early. Returns the last
// set.
SampleSet watch_phase(TestRun& run, HvPause& pause, const Calibration& cal, Verdict& verdict) {
  Countdown countdown;
  countdown.seconds = watch_s;
  int over = show_countdown(countdown);
  bool key = false;
  bool checks_pending = true;
  SampleSet last;
  while (!key && !over && !run.high_voltage_dropped) {
    const SampleSet s = take_sample_set(true, cal, run, pause);
    if (converter_failed(run, s) || !s.whole) break;
    last = s;
    show_sample_set(9, s);
    over = show_countdown(countdown);
    key = platform::dos_kbhit();
    if (checks_pending && countdown.seconds < check_moment_s) {
      first_phase_checks(run, s, verdict);
      checks_pending = false;
    }
  }
  // Cut short by a key, the watch leaves its checks unrun: the board has
  // not shown that it holds 500 V for the whole time.
  if (key && !over) note_key_stop(run, verdict);
  if (checks_pending) verdict.cut_short = true;
  drop_key(key);
  return last;
}

// The 5 s average, running means on rows 15 to 17. A key ends it early.
// Returns the means.
SampleSet averaging_phase(TestRun& run, HvPause& pause, const Calibration& cal, Verdict& verdict) {
  run_show(13, 1, ">> Average values for 5s ... ");
  Countdown countdown;
  countdown.seconds = average_s;
  int over = show_countdown(countdown);
  bool key = false;
  SampleSet sum;
  SampleSet means;
  int count = 0;
  // At least one set, so that the means are defined.
  do {
    const SampleSet s = take_sample_set(true, cal, run, pause);
    if (converter_failed(run, s) || !s.whole) break;
    sum.ignd += s.ignd;
    sum.ihvret += s.ihvret;
    sum.hvbias += s.hvbias;
    ++count;
    means.ignd = sum.ignd / count;
    means.ihvret = sum.ihvret / count;
    means.hvbias = sum.hvbias / count;
    show_sample_set(15, means);
    over = show_countdown(countdown);
    key = platform::dos_kbhit();
  } while (!key && !over && !run.high_voltage_dropped);
  if (key && !over) note_key_stop(run, verdict);
  drop_key(key);
  return means;
}

// High voltage off, then the wait until the bias has fallen to 10 V, rows
// 21 to 23, with the bell when it has. Without a key the wait has no time
// limit. A key while the bias is above 10 V does not end it: the plug is
// still charged, and the operator is told so with the bias as measured, on
// the message row, until it has fallen (the bell again then); should the
// converter not see it fall (it stops answering, or the bias is still up
// switch_off_watch_ms after the key), that is a fault of the equipment,
// shown and filed. The sustain test's own verdict stays as it was.
constexpr uint32_t switch_off_watch_ms = 30000;

void format_danger(double hvbias, char (&text)[text_line_size]) {
  std::snprintf(text, sizeof text, ">> DANGER : Plug still charged : HVBias = %+7.1f V !", hvbias);
}

// On the message row, written again only when the reading shown changes.
void danger_notice(double hvbias, char (&shown)[text_line_size]) {
  char text[text_line_size];
  format_danger(hvbias, text);
  if (std::strcmp(text, shown) == 0) return;
  std::snprintf(shown, sizeof shown, "%s", text);
  show_alarm_notice(text);
}

// A plug the station left charged: it gave up waiting for the bias to fall
// with the bias last read above 10 V (30 s after the operator's key, or a
// converter that stopped answering). Until the bias is read at 10 V or
// below, its danger line stands on the message row whatever the station
// waits for (the menu, the prompts, the file list), the bias is read again
// about once a second (and only then), and no test switches the high
// voltage on.
struct ChargedPlug {
  bool charged = false;
  double bias = 0.0;
  Calibration cal;
  uint32_t read_ms = 0;
};
ChargedPlug charged_plug;
constexpr uint32_t charged_plug_read_ms = 1000;

class ChargedPlugWatch final : public platform::KeyWaitDuty {
 public:
  int64_t run() override {
    ChargedPlug& p = charged_plug;
    if (!p.charged) return -1;
    if (platform::clock_ms() - p.read_ms >= charged_plug_read_ms) {
      int16_t reading = 0;
      const bool read = hv_adc_convert(hv_channel_bias, 1, tick_pause(), reading) != 0;
      p.read_ms = platform::clock_ms();
      if (read) p.bias = bias_volts(calibrated_volts(reading, p.cal));
      if (read && hv_bias_fallen(p.bias)) {
        p.charged = false;
        clear_alarm_notice();
        platform::con_bell();
        return -1;
      }
    }
    char text[text_line_size];
    format_danger(p.bias, text);
    if (!alarm_notice_standing() || platform::screen_text(message_row, 1, static_cast<int>(std::strlen(text))) != text)
      show_alarm_notice(text);
    const uint32_t since = platform::clock_ms() - p.read_ms;
    return static_cast<int64_t>(since < charged_plug_read_ms ? charged_plug_read_ms - since : 0) * 1000;
  }
};

// The station gives up waiting for the bias: the plug is charged if it was
// last read above 10 V.
void leave_plug_charged(double bias, const Calibration& cal) {
  if (hv_bias_fallen(bias)) return;
  charged_plug = ChargedPlug{true, bias, cal, platform::clock_ms()};
  ChargedPlugWatch().run();
}

void switch_off_wait(TestRun& run, HvPause& pause, const Calibration& cal) {
  char blank[text_line_size];
  std::snprintf(blank, sizeof blank, "%21s", "");
  run_show(6, 35, blank);
  run_show(19, 1, ">> HV OFF : Wait untill HVBias falls below 10V ... ");
  switch_off(run);
  run_tell_void(run);
  flush_keys();
  bool warned = false;
  char warning[text_line_size] = "";
  uint32_t key_ms = 0;
  bool fallen = false;
  bool seen = true;
  while (!fallen) {
    const SampleSet s = take_sample_set(false, cal, run, pause);
    if (converter_failed(run, s)) {
      seen = false;
      break;
    }
    show_sample_set(21, s);
    if (hv_bias_fallen(s.hvbias)) {
      fallen = true;
      platform::con_bell();
      break;
    }
    if (!warned && platform::dos_kbhit()) {
      warned = true;
      key_ms = platform::clock_ms();
      platform::con_bell();
    }
    if (warned) {
      // Later keys change nothing.
      flush_keys();
      danger_notice(s.hvbias, warning);
      if (platform::clock_ms() - key_ms > switch_off_watch_ms) {
        seen = false;
        break;
      }
    }
  }
  if (warned && fallen) clear_alarm_notice();
  if (warned && !seen) {
    const char fault[] = ">> EQUIPMENT FAULT : HVBias not seen below 10V : plug charged ?";
    // The fault takes the danger notice's place on the message row.
    clear_alarm_notice();
    run_alarm(run, fault);
    run_file(run, fault);
  }
  // Given up with the bias up: the danger line stays until it has fallen.
  if (!seen) leave_plug_charged(last_bias, cal);
}

// The test's title on row 4 and the block header.
void hv_title(TestRun& run, int16_t board, int16_t socket) {
  char title[text_line_size];
  std::snprintf(title, sizeof title, "HV-Test : board = %04d : socket = %1d ", board, socket);
  run_title(run, title);
}

// The full test after a good calibration, the high voltage on and charged.
void full_test(TestRun& run, HvPause& pause, int16_t board, int16_t socket, const Calibration& cal) {
  hv_title(run, board, socket);
  run_show_and_file(run, 7, 1, ">> 500V 30s Sustain and Leakage Test : ");
  flush_keys();

  Verdict verdict;
  // The high voltage dropped (the run void, a converter that stopped, a
  // message) ends the measuring where it is: what was not measured with the
  // 500 V on for its whole phase is neither shown, filed nor judged, and the
  // run records no verdict.
  const auto measuring = [&] { return !run.high_voltage_dropped && !run.equipment_fault; };
  if (measuring()) {
    const SampleSet last = watch_phase(run, pause, cal, verdict);
    if (measuring()) {
      file_last_sample_set(run, last);
      leakage_checks(run, last, verdict);
    }
  }
  if (measuring()) {
    const SampleSet means = averaging_phase(run, pause, cal, verdict);
    if (measuring()) {
      report_means(run, means);
      leakage_checks(run, means, verdict);
    }
  }
  if (run.high_voltage_dropped) verdict.dropped = true;
  run_tell_void(run);

  switch_off_wait(run, pause, cal);
  run_finish(run, verdict.outcome());
}

}  // namespace

const char hv_no_guardian_warning[] = ">> WARNING : No HV guardian ! A kill -9 leaves HV on !";

platform::KeyWaitDuty& hv_charged_plug_watch() {
  static ChargedPlugWatch watch;
  return watch;
}

bool hv_plug_charged() { return charged_plug.charged; }

void hv_forget_charged_plug() { charged_plug = ChargedPlug{}; }

bool hv_leakage_high(double ihvret, double ignd) {
  return std::fabs(ihvret) > leakage_limit_na || std::fabs(ignd) > leakage_limit_na;
}

bool hv_cross_charge_low(double ihvret, double ignd) {
  return std::fabs(ihvret) < cross_charge_min_na || std::fabs(ignd) < cross_charge_min_na;
}

bool hv_output_low(double hvbias) { return hvbias < output_min_v; }

bool hv_bias_fallen(double hvbias) { return hvbias <= bias_off_v; }

int16_t hv_test(int16_t board, int16_t socket, HvTestForm form) {
  const bool full = form == HvTestForm::full_test;
  // The result file is opened only where the run will write to it, so that
  // a test that wrote nothing leaves no empty result file behind.
  TestRun run;
  HvPause pause(run);
  Calibration cal;
  int16_t code = hv_card_check(hv_check_calibrate, cal.offset, cal.gain, pause);
  const auto open_record = [&] {
    if (!full) return;
    run_open(run, test_high_voltage, board, socket, OpenFailureMessage::file_error_code);
    // While the 500 V are on nothing here waits for the disk.
    record_write_behind(run.record);
  };

  last_bias = 0.0;
  if (code == 0 && charged_plug.charged) {
    // A plug the last test left charged: the high voltage does not go on
    // again (nor is a test begun) until its bias has been read below 10 V.
    format_danger(charged_plug.bias, text_line);
    show_alarm_message(ring_bell, wait_for_key);
    ChargedPlugWatch().run();
  } else if (code != 0) {
    // The 500 V test never ran: the card's fault is shown and filed, and
    // the board is not tested (the hardware test says it itself after the
    // short form). A converter that never signalled BUSY is one fault of the
    // card, told once in its own words.
    if (full) {
      open_record();
      hv_title(run, board, socket);
      if (code & hv_converter_silent)
        run_equipment_fault(run, hv_no_busy_message);
      else
        run_equipment_fault(run, ">> ERROR : HV-Test card not running !");
      run_finish(run, RunOutcome::equipment_fault);
    } else if (code & hv_converter_silent) {
      run_message(run, hv_no_busy_message);
    }
  } else if (platform::guardian_required() && !platform::guardian_ready()) {
    // Without a guardian a kill -9 of the station would leave the 500 V on
    // the connector: neither F3 nor the hardware test's short form switches
    // them on (a new guardian could not be started either).
    run_message(run, hv_no_guardian_warning);
    if (full) {
      run_no_verdict(run, hv_no_guardian_warning);
      run_finish(run, RunOutcome::equipment_fault);
    }
  } else {
    open_record();
    switch_on(run);
    pause.ticks(charge_ticks);
    if (full)
      full_test(run, pause, board, socket, cal);
    else
      code = short_form(run, pause, cal);
  }

  record_close(run.record);
  switch_off(run);
  bus_select_in_stop();
  // A guardian lost during the run is replaced only now, the run over and
  // the 500 V off.
  if (platform::guardian_required()) platform::guardian_ready();
  flush_keys();
  return code;
}
