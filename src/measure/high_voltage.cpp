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

#include "bus/bus.h"
#include "bus/hv_card.h"
#include "records/progress_flags.h"
#include "records/result_files.h"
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

// The 500 V are on from the switch-on until the switch-off. A message that
// waits for the operator's key in between (a converter that stops answering,
// a result file that cannot be written) switches them off first: the station
// never waits for a person with the high voltage on the connector. The
// sustain test is then over: its phases end, and the connector fails.
bool high_voltage_dropped = false;

void drop_high_voltage() {
  bus_write(hv_control, 0x00);
  high_voltage_dropped = true;
}

void switch_on() {
  high_voltage_dropped = false;
  set_before_operator_wait(drop_high_voltage);
  bus_write(hv_control, hv_on);
}

void switch_off() {
  set_before_operator_wait(nullptr);
  bus_write(hv_control, 0x00);
}

// The control byte of a converter channel: with 0x80 while the high voltage
// is to stay on (and has not been dropped for a message).
int channel_byte(int channel, bool high_voltage) {
  return high_voltage && !high_voltage_dropped ? hv_on | channel : channel;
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
};

// The run's verdict: any of these fails the connector.
struct Verdict {
  bool warned = false;           // a warning was shown
  bool cut_short = false;        // a key ended the watch or the average early
  bool converter_fault = false;  // a conversion without BUSY
  bool dropped = false;          // the high voltage went off for a message
  bool passed() const { return !warned && !cut_short && !converter_fault && !dropped; }
};

// One conversion with the settle tick, as calibrated volts.
double sample_volts(int channel, const Calibration& cal, bool& converted) {
  int16_t reading = 0;
  if (!hv_adc_convert(channel, 1, reading)) converted = false;
  return calibrated_volts(reading, cal);
}

// A sample set on the three channels, with the high voltage on (0x80 in the
// control byte) or off.
SampleSet take_sample_set(bool high_voltage, const Calibration& cal) {
  SampleSet s;
  s.ignd = current_na(sample_volts(channel_byte(hv_channel_leakage_ground, high_voltage), cal, s.converted));
  s.ihvret = current_na(sample_volts(channel_byte(hv_channel_return_current, high_voltage), cal, s.converted));
  s.hvbias = bias_volts(sample_volts(channel_byte(hv_channel_bias, high_voltage), cal, s.converted));
  return s;
}

// The readings below are signed in a field of 7 with one decimal, as the
// station has always shown and filed them.

// The set at column 4 of rows first .. first + 2.
void show_sample_set(int first_row, const SampleSet& s) {
  std::snprintf(text_line, sizeof text_line, " HVBias = %+7.1f V  ", s.hvbias);
  show_line(first_row, 4);
  std::snprintf(text_line, sizeof text_line, " IHVret = %+7.1f nA ", s.ihvret);
  show_line(first_row + 1, 4);
  std::snprintf(text_line, sizeof text_line, "   Ignd = %+7.1f nA ", s.ignd);
  show_line(first_row + 2, 4);
}

// A warning on the message row with the bell, no key wait; the first-phase
// warnings also go to the result file.
void warn(Verdict& verdict, ResultFile* file) {
  verdict.warned = true;
  show_message(1, 0);
  if (file) append_result_line(*file);
}

void warn_low_output(const SampleSet& s, Verdict& verdict, ResultFile* file) {
  if (!hv_output_low(s.hvbias)) return;
  std::snprintf(text_line, sizeof text_line, "WARNING : Low output voltage : %+7.1f V !", s.hvbias);
  warn(verdict, file);
}

// 5 s into the watch: enough cross-charge current, enough bias.
void first_phase_checks(const SampleSet& s, Verdict& verdict, ResultFile& file) {
  if (hv_cross_charge_low(s.ihvret, s.ignd)) {
    std::snprintf(text_line, sizeof text_line, "WARNING : Low cross-charge, < % 3.0f nA : Disconnected ???",
                  cross_charge_min_na);
    warn(verdict, &file);
  }
  warn_low_output(s, verdict, &file);
}

// At the end of the watch and on the averages: no high leakage, enough
// bias. Shown only.
void leakage_checks(const SampleSet& s, Verdict& verdict) {
  if (hv_leakage_high(s.ihvret, s.ignd)) {
    std::snprintf(text_line, sizeof text_line, "WARNING : High leakage, > % 3.0f nA !", leakage_limit_na);
    warn(verdict, nullptr);
  }
  warn_low_output(s, verdict, nullptr);
}

// The last set of the watch, under its column headings, in the file only.
void file_last_sample_set(ResultFile& file, const SampleSet& s) {
  std::snprintf(text_line, sizeof text_line, "  HVBias [V]    IHVret [nA]    Ignd [nA]");
  append_result_line(file);
  std::snprintf(text_line, sizeof text_line, "   %+7.1f       %+7.1f      %+7.1f", s.hvbias, s.ihvret, s.ignd);
  append_result_line(file);
}

// The means on rows 15 to 17 (the currents as their size), and signed in
// the file.
void report_means(ResultFile& file, const SampleSet& m) {
  std::snprintf(text_line, sizeof text_line, "avg HVBias = %+7.1f V  ", m.hvbias);
  show_line(15, 1);
  std::snprintf(text_line, sizeof text_line, "avg IHVret = %+7.1f nA ", std::fabs(m.ihvret));
  show_line(16, 1);
  std::snprintf(text_line, sizeof text_line, "avg   Ignd = %+7.1f nA ", std::fabs(m.ignd));
  show_line(17, 1);
  std::snprintf(text_line, sizeof text_line, "   %+7.1f       %+7.1f      %+7.1f ", m.hvbias, m.ihvret, m.ignd);
  char text[text_line_size + 20];
  std::snprintf(text, sizeof text, ">> 5s average :\n%s\n", text_line);
  append_result_text(file, text);
}

// One channel of the short form: a discarded conversion with settle, then
// the mean of 256 without, in calibrated volts.
double short_form_mean(int channel, const Calibration& cal) {
  hv_adc_read(channel_byte(channel, true), 1);
  double sum = 0.0;
  for (int i = 0; i < short_form_samples; ++i)
    sum += calibrated_volts(hv_adc_read(channel_byte(channel, true), 0), cal);
  return sum / short_form_samples;
}

void short_form(const Calibration& cal) {
  std::snprintf(text_line, sizeof text_line, ">> HV-Test card : Ilkgnd = %+7.1fnA",
                current_na(short_form_mean(hv_channel_leakage_ground, cal)));
  show_line(22, 1);
  std::snprintf(text_line, sizeof text_line, ">> HV-Test card : Ilkret = %+7.1fnA",
                current_na(short_form_mean(hv_channel_return_current, cal)));
  show_line(23, 1);
  std::snprintf(text_line, sizeof text_line, ">> HV-Test card : HVBias = %+7.1fV",
                bias_volts(short_form_mean(hv_channel_bias, cal)));
  show_line(21, 1);
  switch_off();
}


// A key that ended a waiting loop is dropped.
void drop_key(bool& key) {
  if (!key) return;
  key = false;
  flush_keys();
}

// The 25 s watch, rows 9 to 11; the first-phase checks on the first set
// after which less than 20 s are left. A key ends it early. Returns the last
// set.
SampleSet watch_phase(const Calibration& cal, Verdict& verdict, ResultFile& file) {
  Countdown countdown;
  countdown.seconds = watch_s;
  int over = show_countdown(countdown);
  bool key = false;
  bool checks_pending = true;
  SampleSet s;
  while (!key && !over && !high_voltage_dropped) {
    s = take_sample_set(true, cal);
    if (!s.converted) verdict.converter_fault = true;
    show_sample_set(9, s);
    over = show_countdown(countdown);
    key = platform::dos_kbhit();
    if (checks_pending && countdown.seconds < check_moment_s) {
      first_phase_checks(s, verdict, file);
      checks_pending = false;
    }
  }
  // Cut short, the watch leaves its checks unrun: the board has not shown
  // that it holds 500 V for the whole time.
  if ((key && !over) || checks_pending) verdict.cut_short = true;
  drop_key(key);
  return s;
}

// The 5 s average, running means on rows 15 to 17. A key ends it early.
// Returns the means.
SampleSet averaging_phase(const Calibration& cal, Verdict& verdict) {
  std::snprintf(text_line, sizeof text_line, ">> Average values for 5s ... ");
  show_line(13, 1);
  Countdown countdown;
  countdown.seconds = average_s;
  int over = show_countdown(countdown);
  bool key = false;
  SampleSet sum;
  SampleSet means;
  int count = 0;
  // At least one set, so that the means are defined.
  do {
    const SampleSet s = take_sample_set(true, cal);
    if (!s.converted) verdict.converter_fault = true;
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
  } while (!key && !over && !high_voltage_dropped);
  if (key && !over) verdict.cut_short = true;
  drop_key(key);
  return means;
}

// High voltage off, then the wait until the bias has fallen to 10 V, rows
// 21 to 23, with the bell when it has. A key ends the wait. A bias read
// from a converter that gave no BUSY is not known to have fallen: the wait
// ends then too (nothing more can be watched), but without the bell.
void switch_off_wait(const Calibration& cal, Verdict& verdict) {
  std::snprintf(text_line, sizeof text_line, "%21s", "");
  show_line(6, 35);
  std::snprintf(text_line, sizeof text_line, ">> HV OFF : Wait untill HVBias falls below 10V ... ");
  show_line(19, 1);
  switch_off();
  flush_keys();
  bool key = false;
  bool fallen = false;
  while (!key && !fallen) {
    const SampleSet s = take_sample_set(false, cal);
    if (!s.converted) verdict.converter_fault = true;
    show_sample_set(21, s);
    if (hv_bias_fallen(s.hvbias)) {
      fallen = true;
      if (s.converted) platform::con_bell();
    }
    key = platform::dos_kbhit();
  }
  drop_key(key);
}

// The full test after a good calibration, the high voltage on and charged.
void full_test(int16_t board, int16_t socket, const Calibration& cal, ResultFile& file) {
  std::snprintf(text_line, sizeof text_line, "HV-Test : board = %04d : socket = %1d ", board, socket);
  write_result_header(file);
  std::snprintf(text_line, sizeof text_line, ">> 500V 30s Sustain and Leakage Test : ");
  show_line(7, 1);
  append_result_line(file);
  flush_keys();

  Verdict verdict;
  const SampleSet last = watch_phase(cal, verdict, file);
  file_last_sample_set(file, last);
  leakage_checks(last, verdict);

  // Dropped in the watch, there is no 500 V left to average: nothing is
  // shown or filed as if it had been measured.
  if (!high_voltage_dropped) {
    const SampleSet means = averaging_phase(cal, verdict);
    report_means(file, means);
    leakage_checks(means, verdict);
  }
  if (high_voltage_dropped) verdict.dropped = true;

  switch_off_wait(cal, verdict);
  // The verdict stands only on a complete record: no file, or a last line
  // that did not reach the disk, records none.
  if (result_file_complete(file))
    update_progress_flags(board, test_high_voltage, socket, static_cast<int16_t>(verdict.passed() ? 1 : 0));
}

}  // namespace

bool hv_leakage_high(double ihvret, double ignd) {
  return std::fabs(ihvret) > leakage_limit_na || std::fabs(ignd) > leakage_limit_na;
}

bool hv_cross_charge_low(double ihvret, double ignd) {
  return std::fabs(ihvret) < cross_charge_min_na || std::fabs(ignd) < cross_charge_min_na;
}

bool hv_output_low(double hvbias) { return hvbias < output_min_v; }

bool hv_bias_fallen(double hvbias) { return hvbias <= bias_off_v; }

int16_t hv_test(int16_t board, int16_t socket, int16_t seconds) {
  const bool full = seconds != 0;
  Calibration cal;
  const int16_t code = hv_card_check(hv_check_calibrate, cal.offset, cal.gain);
  ResultFile file;
  if (full && !open_result_file(board, file)) report_file_error(1);

  if (code != 0) {
    // The 500 V test never ran: say so (the hardware test says it itself
    // after the short form).
    if (full) {
      std::snprintf(text_line, sizeof text_line, ">> ERROR : HV-Test card not running !");
      show_message(1, 1);
    }
  } else {
    switch_on();
    wait_ticks(charge_ticks);
    if (full)
      full_test(board, socket, cal, file);
    else
      short_form(cal);
  }

  close_result_file(file);
  switch_off();
  flush_keys();
  return code;
}
