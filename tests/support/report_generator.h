// A factory's month in result files, for the report's tests and benchmark:
// stations (a directory each) testing boards day after day, each board a
// capacitance, a high-voltage and a resistance run of one connector, in the
// station's own formats. The values have noise, the capacitance lines drift
// (-3 % to +3 % over the days, a spread of 2 %), and a few runs fail as real
// ones do (an open line, a low bias, a high resistance, a card that is not
// ready, a key stop, a run cut short); a failed run is mostly tested again
// later the same day. Deterministic: the same files on every run.
//
// Beside the files the generator keeps what it wrote, run by run, as the
// values a reader must find (as printed): the tests compute what the
// database's views must answer from these, independently of the loader.
#pragma once

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "measure/line_table.h"
#include "support/report_fixtures.h"

namespace report_generator {

namespace fx = report_fixtures;

// What one run left in its file.
struct GeneratedRow {
  int line = 0;              // 0 for the high-voltage rows
  std::string name;          // the line's name, "last sample", "5s average"
  std::map<std::string, double> values;  // quantity ("cx_nf", "tol", ...) -> value as printed
};
struct GeneratedRun {
  std::string station;
  std::string file;          // ZK4B0042.TST
  std::string day;           // YYYY-MM-DD, as on the date line
  std::string time;          // HH:MM:SS
  char pcb_type = 'B';
  int board = 0;
  int socket = 1;
  std::string test;          // "Cx-Test", "HV-Test", "Rx-Test"
  std::string verdict;       // "pass", "fail", "incomplete", "equipment fault"
  bool complete = true;      // every row there (no key stop, not cut, no card fault)
  bool first_run = false;    // the connector's first judged run
  std::vector<GeneratedRow> rows;
  // Each failure as failure_pareto counts it: (line, cause, measured value or NaN).
  struct Failure {
    int line;
    std::string cause;
    double value;
  };
  std::vector<Failure> failures;
  std::vector<std::string> card_messages;
};

struct Options {
  std::vector<std::string> stations = {"line-1"};
  std::vector<int> files = {300};  // result files per station
  int first_year = 2026, first_month = 11, first_day = 10;
  int days = 30;
  uint64_t seed = 88172645463325252ULL;
};

class Generator {
 public:
  explicit Generator(Options options) : o_(std::move(options)), state_(o_.seed) {}

  // Writes every station's files under root/<station>/ and returns the runs.
  const std::vector<GeneratedRun>& write(const std::filesystem::path& root) {
    for (size_t s = 0; s < o_.stations.size(); ++s) {
      const std::filesystem::path dir = root / o_.stations[s];
      std::filesystem::create_directories(dir);
      const int files = o_.files[s];
      for (int k = 0; k < files; ++k) {
        const char type = "BFD"[k % 3];
        const int board = k / 3 + 1;
        const int day = static_cast<int>(static_cast<long long>(k) * o_.days / files);
        // The day's boards from 06:00 on, a little over a minute apart.
        const int first_of_day = static_cast<int>((static_cast<long long>(day) * files + o_.days - 1) / o_.days);
        const int minute = 6 * 60 + (k - first_of_day) * 16 * 60 / std::max(1, files / o_.days + 1);
        char name[32];
        std::snprintf(name, sizeof name, "ZK4%c%04d.TST", type, board);
        std::string text = board_file(o_.stations[s], name, type, board, day, minute);
        fx::write_file((dir / name).string(), text);
        bytes_ += static_cast<long>(text.size());
      }
    }
    return runs_;
  }
  const std::vector<GeneratedRun>& runs() const { return runs_; }
  long rows() const {
    long n = 0;
    for (const GeneratedRun& r : runs_) n += static_cast<long>(r.rows.size());
    return n;
  }
  long bytes() const { return bytes_; }

  // The day's date as YYYY-MM-DD and as the station writes it (MM/DD/YY).
  std::string iso_day(int day) const { return date(day, true); }

 private:
  double uniform() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
  }
  // Roughly normal: the sum of four uniforms, scaled to the spread.
  double normal(double mean, double sd) {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += uniform();
    return mean + (s - 2.0) * sd * std::sqrt(3.0);
  }
  bool chance(double p) { return uniform() < p; }

  std::string date(int day, bool iso) const {
    std::tm tm{};
    tm.tm_year = o_.first_year - 1900;
    tm.tm_mon = o_.first_month - 1;
    tm.tm_mday = o_.first_day + day;
    tm.tm_hour = 12;
    timegm(&tm);  // normalises the day of the month
    char text[48];
    if (iso)
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    else
      std::snprintf(text, sizeof text, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    return text;
  }
  static std::string clock(int minute, int second) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", minute / 60 % 24, minute % 60, second);
    return text;
  }
  static double printed(double v, int decimals) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return std::atof(text);
  }

  GeneratedRun start(const std::string& station, const std::string& file, char type, int board, int day,
                     const std::string& time, const char* test) {
    GeneratedRun r;
    r.station = station;
    r.file = file;
    r.day = date(day, true);
    r.time = time;
    r.pcb_type = type;
    r.board = board;
    r.socket = 1 + board % (type == 'F' ? 3 : type == 'D' ? 9 : 6);
    r.test = test;
    return r;
  }

  std::string header(const GeneratedRun& r, int day) {
    return fx::header(r.test.c_str(), r.board, r.socket, date(day, false).c_str(), r.time.c_str());
  }

  // The capacitance run: every line at the day's drift with its spread;
  // now and then an open line (Cx-Test warns), a key stop after line 6.
  std::string cx_run(GeneratedRun& r, int day) {
    std::string s = header(r, day) + fx::cx_heading();
    const double drift = -3.0 + 6.0 * day / std::max(1, o_.days - 1);
    const bool key_stop = chance(0.0008);
    for (int i = 0; i <= cx_last_index(r.pcb_type); ++i) {
      if (line_is_skipped(r.pcb_type, i)) continue;
      const double cr = cx_reference_nf(r.pcb_type, i);
      double percent = normal(drift, 2.0);
      if (chance(0.0015)) percent = -60 + normal(0, 5);  // an open line reads low
      const double cx = printed(cr * (1 + percent / 100), 2);
      const int tol30 = static_cast<int>((cx / cr - 1.0) * 100.0);
      s += fx::cx_row(i + 1, cr, cx, 0, tol30);
      GeneratedRow row;
      row.line = i + 1;
      row.name = trimmed(line_table[i].name);
      row.values = {{"cx_nf", cx}, {"tol", tol30}};
      r.rows.push_back(row);
      if (std::abs(tol30) > 30) {
        char text[64];
        if (tol30 < -90) {
          std::snprintf(text, sizeof text, " >> Warning : Line %3d disconnected ???   ", i + 1);
          r.failures.push_back({i + 1, ">> Warning : Line # disconnected ???", static_cast<double>(tol30)});
        } else {
          std::snprintf(text, sizeof text, " >> WARNING : Line %2d : Cx out of tollerance !   ", i + 1);
          r.failures.push_back({i + 1, ">> WARNING : Line # : Cx out of tollerance !", static_cast<double>(tol30)});
        }
        s += fx::line(text);
        r.verdict = "fail";
      }
      if (key_stop && i + 1 >= 6) {
        s += fx::line(" >> Cx-Test stopped by a key : connector failed !");
        r.failures.push_back({0, ">> Cx-Test stopped by a key : connector failed !", NAN});
        r.verdict = "fail";
        r.complete = false;
        break;
      }
    }
    if (r.verdict.empty()) r.verdict = "pass";
    return s;
  }

  std::string hv_run(GeneratedRun& r, int day) {
    const bool low = chance(0.006);
    const bool leaky = chance(0.002);
    fx::HvValues last{printed(low ? normal(432, 8) : normal(480, 4), 1), printed(normal(25, 3), 1),
                      printed(normal(25, 3), 1)};
    fx::HvValues mean{printed(low ? last.bias + normal(0, 1) : normal(480, 2), 1),
                      printed(leaky ? normal(140, 10) : normal(25, 2), 1), printed(normal(25, 2), 1)};
    std::string s = header(r, day) + fx::line(">> 500V 30s Sustain and Leakage Test : ");
    char text[96];
    auto low_output = [&](double bias, int line_of_row) {
      std::snprintf(text, sizeof text, "WARNING : Low output voltage : %+7.1f V !", bias);
      s += fx::line(text);
      r.failures.push_back({line_of_row, "WARNING : Low output voltage : # V !", bias});
    };
    if (last.bias < 450) low_output(last.bias, 0);  // the check moment's (its bias as the last sample's)
    s += fx::line("  HVBias [V]    IHVret [nA]    Ignd [nA]");
    std::snprintf(text, sizeof text, "   %+7.1f       %+7.1f      %+7.1f", last.bias, last.ihvret, last.ignd);
    s += fx::line(text);
    if (last.bias < 450) low_output(last.bias, 0);
    std::snprintf(text, sizeof text, "   %+7.1f       %+7.1f      %+7.1f ", mean.bias, mean.ihvret, mean.ignd);
    s += fx::line(">> 5s average :") + fx::line(text);
    if (std::fabs(mean.ihvret) > 100 || std::fabs(mean.ignd) > 100) {
      s += fx::line("WARNING : High leakage, > 100 nA !");
      r.failures.push_back({0, "WARNING : High leakage, > 100 nA !",
                            std::fabs(mean.ihvret) > std::fabs(mean.ignd) ? mean.ihvret : mean.ignd});
    }
    if (mean.bias < 450) low_output(mean.bias, 0);
    for (const auto& [name, v] : {std::pair<const char*, fx::HvValues>{"last sample", last}, {"5s average", mean}}) {
      GeneratedRow row;
      row.name = name;
      row.values = {{"hv_bias_v", v.bias}, {"ihvret_na", v.ihvret}, {"ignd_na", v.ignd}};
      r.rows.push_back(row);
    }
    r.verdict = r.failures.empty() ? "pass" : "fail";
    return s;
  }

  // The resistance run; now and then a line at 0.65 ohm, a card that is
  // not ready (its message and no rows), a run cut short by a power cut.
  std::string rx_run(GeneratedRun& r, int day, bool last_of_file) {
    std::string s = header(r, day);
    if (chance(0.001)) {
      s += fx::line(">> ERROR : Rx-Test card not initiallized !");
      r.card_messages.push_back(">> ERROR : Rx-Test card not initiallized !");
      r.verdict = "equipment fault";
      r.complete = false;
      return s;
    }
    s += fx::rx_heading();
    const bool cut = last_of_file && chance(0.001);
    for (int i = 0; i < line_count; ++i) {
      if (line_is_skipped(r.pcb_type, i)) continue;
      double rx = std::max(0.005, normal(0.03, 0.006));
      if (chance(0.0004)) rx = 0.65;
      rx = printed(rx, 3);
      const int tol = std::min(9999, static_cast<int>((rx / line_table[i].rmax_ohm - 1.0) * 100.0));
      s += fx::rx_row(i + 1, rx, tol);
      GeneratedRow row;
      row.line = i + 1;
      row.name = trimmed(line_table[i].name);
      row.values = {{"rx_ohm", rx}, {"tol", tol}};
      r.rows.push_back(row);
      if (tol > 0) {
        s += fx::rx_warning(i + 1, rx > 15);
        r.failures.push_back({i + 1, rx > 15 ? "Warning : Line # disconnected ???" : "Warning : Line # out of tollerance !", rx});
        r.verdict = "fail";
      }
      if (cut && i >= 8) {
        r.verdict = "incomplete";
        r.complete = false;
        r.failures.clear();
        return s;
      }
    }
    if (r.verdict.empty()) r.verdict = "pass";
    return s;
  }

  static std::string trimmed(const char* name) {
    std::string s(name);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  // A board's file: its three runs, each failed one (or one the rig failed)
  // tested again later that day; the first judged run of each test is the
  // connector's first.
  std::string board_file(const std::string& station, const std::string& file, char type, int board, int day,
                         int minute) {
    std::string s;
    int at = minute;
    for (const char* test : {"Cx-Test", "HV-Test", "Rx-Test"}) {
      bool judged_before = false;
      for (int attempt = 0; attempt < 3; ++attempt) {
        GeneratedRun r = start(station, file, type, board, day, clock(at, 7 + 13 * attempt), test);
        at += 1;
        const bool last_of_file = std::string(test) == "Rx-Test";
        s += std::string(test) == "Cx-Test" ? cx_run(r, day) : std::string(test) == "HV-Test" ? hv_run(r, day) : rx_run(r, day, last_of_file);
        const bool judged = r.verdict == "pass" || r.verdict == "fail";
        r.first_run = judged && !judged_before;
        judged_before = judged_before || judged;
        const bool again = r.verdict != "pass" && r.verdict != "incomplete" && chance(0.85);
        runs_.push_back(std::move(r));
        if (!again) break;
        at += 20;  // the operator looks at the board and plugs it again
      }
    }
    return s;
  }

  Options o_;
  uint64_t state_;
  std::vector<GeneratedRun> runs_;
  long bytes_ = 0;
};

}  // namespace report_generator
