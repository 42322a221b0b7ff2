// The database's views against an independent computation: a generated
// month of two stations (noise, drift, faults, retests) loaded into SQLite
// and into a PostgreSQL server of the test's own, and every statistic,
// first-pass yield, cause and card fault computed again from what the
// generator wrote; both databases answer the same. The aggregates stay
// equal to what the stored rows give after the loads that change them (a
// file that grows, a block completed, a file rewritten with an earlier run,
// ten loaders at once); a run's day is its date line's in every session
// zone; the control rules on a drift, a step and a steady line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "measure/line_table.h"
#include "report/sql.h"
#include "run_report.h"
#include "support/postgres_server.h"
#include "support/report_generator.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace fx = report_fixtures;
namespace gen = report_generator;
using Table = std::vector<std::vector<std::string>>;

const char null_text[] = "NULL";

// The rows of a statement of `columns` columns, NULL as "NULL".
Table rows(report::Sql& db, const std::string& sql, int columns) {
  Table out;
  auto q = db.prepare(sql);
  while (q->step()) {
    std::vector<std::string> row;
    for (int c = 0; c < columns; ++c) row.push_back(q->is_null(c) ? null_text : q->text(c));
    out.push_back(row);
  }
  return out;
}

double number(const std::string& s) { return s == null_text ? NAN : std::stod(s); }

bool near(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

// The statistics of a set of values, two passes in long double.
struct Stats {
  long n = 0;
  double mean = NAN, sd = NAN, min = NAN, max = NAN;
};
Stats stats_of(const std::vector<double>& v) {
  Stats s;
  s.n = static_cast<long>(v.size());
  if (v.empty()) return s;
  long double sum = 0;
  for (const double x : v) sum += x;
  const long double mean = sum / static_cast<long double>(v.size());
  long double m2 = 0;
  for (const double x : v) m2 += (x - mean) * (x - mean);
  s.mean = static_cast<double>(mean);
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  s.min = *lo;
  s.max = *hi;
  s.sd = v.size() > 1 && *hi > *lo ? static_cast<double>(std::sqrt(m2 / static_cast<long double>(v.size() - 1))) : 0.0;
  return s;
}

// (station, pcb_type, test, line, name, quantity); station "" for all.
using LineKey = std::tuple<std::string, std::string, std::string, int, std::string, std::string>;

std::map<LineKey, std::vector<double>> values_of(const std::vector<gen::GeneratedRun>& runs,
                                                 const std::string& since = "") {
  std::map<LineKey, std::vector<double>> out;
  for (const gen::GeneratedRun& r : runs) {
    if (!r.complete || (r.verdict != "pass" && r.verdict != "fail") || r.day < since) continue;
    for (const gen::GeneratedRow& row : r.rows)
      for (const auto& [quantity, v] : row.values)
        for (const std::string& station : {r.station, std::string()})
          out[{station, std::string(1, r.pcb_type), r.test, row.line, row.name, quantity}].push_back(v);
  }
  return out;
}

// Twenty boards a day at one station (enough to see its drift day by day),
// three at the other; `smaller`: ten a day, for the comparisons alone.
const gen::Options month_options(bool smaller = false) {
  gen::Options o;
  o.stations = {"line-1", "Prüfplatz-3"};
  o.files = {smaller ? 300 : 600, 90};
  return o;
}

// The views of a loaded month against what the generator wrote.
void expect_views_answer(report::Sql& db, const std::vector<gen::GeneratedRun>& runs) {
  const bool pg = db.dialect() == report::Dialect::postgres;
  const std::string day = pg ? "to_char(day, 'YYYY-MM-DD')" : "day";
  // line_statistics over all days and over the last 7 days, per station and for all.
  std::string newest;
  for (const auto& r : runs) newest = std::max(newest, r.day);
  std::string since_7;
  {
    // The 7th day back from the newest, as the calendar counts.
    std::tm tm{};
    tm.tm_year = std::stoi(newest.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(newest.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(newest.substr(8, 2)) - 6;
    tm.tm_hour = 12;
    timegm(&tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    since_7 = text;
  }
  for (const auto& [window, since] : {std::pair<std::string, std::string>{"days IS NULL", ""}, {"days = 7", since_7}}) {
    SCOPED_TRACE(window);
    const auto expected = values_of(runs, since);
    const Table got = rows(db, "SELECT coalesce(station, ''), pcb_type, test, coalesce(line, 0), name, quantity, n, mean, "
                               "sd, min, max FROM line_statistics WHERE " + window, 11);
    EXPECT_EQ(got.size(), expected.size());
    for (const auto& g : got) {
      const LineKey key{g[0], g[1], g[2], std::stoi(g[3]), g[4], g[5]};
      const auto it = expected.find(key);
      ASSERT_NE(it, expected.end()) << g[0] << " " << g[2] << " " << g[3] << " " << g[5];
      const Stats s = stats_of(it->second);
      EXPECT_EQ(std::stol(g[6]), s.n);
      EXPECT_TRUE(near(number(g[7]), s.mean)) << g[7] << " " << s.mean;
      EXPECT_TRUE(near(number(g[8]), s.sd) || std::fabs(number(g[8]) - s.sd) < 1e-9) << g[8] << " " << s.sd;
      EXPECT_TRUE(near(number(g[9]), s.min));
      EXPECT_TRUE(near(number(g[10]), s.max));
    }
  }

  // first_pass_yield per day, station (and all), type and test.
  using YieldKey = std::tuple<std::string, std::string, std::string, std::string>;  // day, station, type, test
  std::map<YieldKey, std::array<long, 6>> yields;  // connectors, first passed, runs, passed, incomplete, equipment
  for (const auto& r : runs)
    for (const std::string& station : {r.station, std::string()}) {
      auto& y = yields[{r.day, station, std::string(1, r.pcb_type), r.test}];
      const bool judged = r.verdict == "pass" || r.verdict == "fail";
      y[0] += r.first_run;
      y[1] += r.first_run && r.verdict == "pass";
      y[2] += judged;
      y[3] += r.verdict == "pass";
      y[4] += r.verdict == "incomplete";
      y[5] += r.verdict == "equipment fault";
    }
  const Table got = rows(db, "SELECT " + day + ", coalesce(station, ''), pcb_type, test, connectors, first_passed, runs, "
                                            "passed, incomplete, equipment_faults, retests FROM first_pass_yield", 11);
  EXPECT_EQ(got.size(), yields.size());
  long retests = 0;
  for (const auto& g : got) {
    const auto it = yields.find({g[0], g[1], g[2], g[3]});
    ASSERT_NE(it, yields.end()) << g[0] << " " << g[1];
    for (int k = 0; k < 6; ++k) EXPECT_EQ(std::stol(g[static_cast<size_t>(4 + k)]), it->second[static_cast<size_t>(k)]) << k;
    if (g[1].empty()) retests += std::stol(g[10]);
  }
  EXPECT_GT(retests, 0);  // the month has retests, and none of them is a first run

  // failure_pareto of all stations: per test and kind of cause, the
  // failures and the range of the measured values.
  std::map<std::pair<std::string, std::string>, std::vector<double>> causes;
  std::map<std::pair<std::string, std::string>, long> counted;
  for (const auto& r : runs)
    for (const auto& f : r.failures) {
      ++counted[{r.test, f.cause}];
      if (!std::isnan(f.value)) causes[{r.test, f.cause}].push_back(f.value);
    }
  const Table pareto = rows(db, "SELECT test, cause, sum(failures), min(value_min), max(value_max) FROM failure_pareto "
                                "WHERE station IS NULL GROUP BY test, cause", 5);
  EXPECT_EQ(pareto.size(), counted.size());
  for (const auto& p : pareto) {
    const std::pair<std::string, std::string> key{p[0], p[1]};
    EXPECT_EQ(std::stol(p[2]), counted[key]) << p[1];
    const Stats s = stats_of(causes[key]);
    EXPECT_TRUE(near(number(p[3]), s.min)) << p[1];
    EXPECT_TRUE(near(number(p[4]), s.max)) << p[1];
    EXPECT_EQ(p[1].find_first_of("0123456789"), p[1].find("100")) << "a number left in " << p[1];
  }

  // The rig's messages per station, day and card.
  std::map<std::tuple<std::string, std::string, std::string>, long> faults;
  for (const auto& r : runs)
    for (const auto& m : r.card_messages) ++faults[{r.station, r.day, m}];
  const Table cards = rows(db, "SELECT station, " + day + ", message, faults, card FROM equipment_faults", 5);
  EXPECT_EQ(cards.size(), faults.size());
  for (const auto& c : cards) {
    EXPECT_EQ(std::stol(c[3]), (faults[{c[0], c[1], c[2]}])) << c[2];
    EXPECT_EQ(c[4], "Rx-Test");
  }
}

class Views : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { write_month(false); }
  static void write_month(bool smaller) {
    scratch = new testing_support::ScratchDir;
    generator = new gen::Generator(month_options(smaller));
    generator->write(scratch->path() / "month");
  }
  static void TearDownTestSuite() {
    delete generator;
    delete scratch;
  }
  static std::string load(const std::string& command, const std::string& target, const std::string& station,
                          const std::string& zone = "Europe/Berlin") {
    const ReportRun r = run_report(command + " --station '" + station + "' --zone " + zone + " " +
                                   (command == "postgres" ? "'" + target + "' " : "") + "'" +
                                   (scratch->path() / "month" / station).string() + "'" +
                                   (command == "sqlite" ? " '" + target + "'" : ""));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  static inline testing_support::ScratchDir* scratch = nullptr;
  static inline gen::Generator* generator = nullptr;
};

TEST_F(Views, SqliteAnswersWhatTheGeneratedFilesHold) {
  const std::string db = (scratch->path() / "month.db").string();
  for (const auto& station : month_options().stations) load("sqlite", db, station);
  auto sql = report::open_sqlite(db);
  expect_views_answer(*sql, generator->runs());
  // The drifting capacitance lines of the station of twenty boards a day are flagged, each of them.
  const std::string cx_lines = "(SELECT DISTINCT pcb_type, line FROM @ WHERE station = 'line-1' AND test = 'Cx-Test' "
                               "AND quantity = 'tol') x";
  auto count_in = [&](const char* view) {
    std::string q = "SELECT count(*) FROM " + cx_lines;
    q.replace(q.find('@'), 1, view);
    return std::stol(rows(*sql, q, 1)[0][0]);
  };
  EXPECT_EQ(count_in("line_control"), 46);
  EXPECT_EQ(count_in("control_chart"), 46);
  EXPECT_EQ(rows(*sql, "SELECT name, zone FROM stations ORDER BY name", 2),
            (Table{{"Prüfplatz-3", "Europe/Berlin"}, {"line-1", "Europe/Berlin"}}));
}

}  // namespace

namespace {

// The control rules, computed here from the daily means: the centre is
// the median of the first `baseline` days' means, sigma their median
// moving range / 0.954; the rules as Western Electric gives them.
std::set<std::pair<int, std::string>> rule_breaks(const std::vector<double>& means, size_t baseline = 20) {
  std::set<std::pair<int, std::string>> out;
  const size_t k = std::min(baseline, means.size());
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  std::vector<double> base(means.begin(), means.begin() + static_cast<long>(k)), ranges;
  for (size_t i = 1; i < k; ++i) ranges.push_back(std::fabs(means[i] - means[i - 1]));
  const double centre = median(base), sigma = median(ranges) / 0.954;
  if (k < 2 || sigma <= 0) return out;
  std::vector<double> z;
  for (const double m : means) z.push_back((m - centre) / sigma);
  auto count = [&](size_t at, size_t days, auto beyond) {
    int n = 0;
    for (size_t i = 0; i < days && i <= at; ++i) n += beyond(z[at - i]);
    return n;
  };
  for (size_t d = 0; d < z.size(); ++d) {
    const int day = static_cast<int>(d);
    if (std::fabs(z[d]) > 3) out.insert({day, "beyond 3 sigma"});
    if ((z[d] > 2 && count(d, 3, [](double x) { return x > 2; }) >= 2) ||
        (z[d] < -2 && count(d, 3, [](double x) { return x < -2; }) >= 2))
      out.insert({day, "2 of 3 beyond 2 sigma"});
    if ((z[d] > 1 && count(d, 5, [](double x) { return x > 1; }) >= 4) ||
        (z[d] < -1 && count(d, 5, [](double x) { return x < -1; }) >= 4))
      out.insert({day, "4 of 5 beyond 1 sigma"});
    if (count(d, 8, [](double x) { return x > 0; }) == 8 || count(d, 8, [](double x) { return x < 0; }) == 8)
      out.insert({day, "8 in a row on one side"});
  }
  return out;
}

// Thirty days of five capacitance runs a day on B boards: line 4 drifts,
// line 5 steps up on day 25, line 6 stays (small ups and downs), every
// other line reads its reference.
TEST(ControlRules, ADriftAndAStepAreFlaggedOnTheirDaysASteadyLineIsNot) {
  testing_support::ScratchDir scratch;
  fs::create_directory("results");
  const double wobble[] = {0.1, -0.1, 0.05, -0.05};
  std::map<int, std::vector<double>> means;  // line -> its daily means
  for (int day = 0; day < 30; ++day) {
    const double w = wobble[day % 4];
    const std::map<int, double> series = {{4, 100 + 0.2 * day + w}, {5, day < 25 ? 100 + w : 102 + w}, {6, 100 + w}};
    char date[16];
    std::snprintf(date, sizeof date, "11/%02d/26", day + 1);
    for (int run = 0; run < 5; ++run) {
      const int board = day * 5 + run + 1;
      char time[16];
      std::snprintf(time, sizeof time, "%02d:00:00", 8 + run);
      std::string block = fx::header("Cx-Test", board, 1, date, time) + fx::cx_heading();
      for (int i = 0; i <= cx_last_index('B'); ++i) {
        if (line_is_skipped('B', i)) continue;
        const double cr = cx_reference_nf('B', i);
        const auto it = series.find(i + 1);
        const double cx = it != series.end() ? std::round(it->second * 100) / 100 : cr;
        block += fx::cx_row(i + 1, cr, cx, 0, static_cast<int>((cx / cr - 1) * 100));
      }
      char name[24];
      std::snprintf(name, sizeof name, "results/ZK4B%04d.TST", board);
      fx::write_file(name, block);
    }
    for (const auto& [line, v] : series) means[line].push_back(std::round(v * 100) / 100);
  }
  const ReportRun r = run_report("sqlite --station bench --zone UTC results month.db");
  ASSERT_EQ(r.status, 0) << r.err;
  auto sql = report::open_sqlite("month.db");
  auto breaks_of = [&](int line) {
    std::set<std::pair<int, std::string>> out;
    for (const auto& row : rows(*sql, "SELECT CAST(substr(day, 9, 2) AS INTEGER) - 1, rule FROM line_control WHERE "
                                      "quantity = 'cx_nf' AND line = " + std::to_string(line), 2))
      out.insert({std::stoi(row[0]), row[1]});
    return out;
  };
  for (const int line : {4, 5, 6}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(breaks_of(line), rule_breaks(means[line]));
  }
  EXPECT_TRUE(breaks_of(6).empty());
  std::set<int> step_days;
  for (const auto& [day, rule] : breaks_of(5))
    if (rule == "beyond 3 sigma") step_days.insert(day);
  EXPECT_EQ(step_days, (std::set<int>{25, 26, 27, 28, 29}));
  EXPECT_GE(breaks_of(4).size(), 10u);
  // Lines that read the same every day have no spread and no limits, so no rule breaks.
  EXPECT_EQ(rows(*sql, "SELECT count(*) FROM line_control WHERE quantity = 'cx_nf' AND line NOT IN (4, 5, 6)", 1)[0][0], "0");
  EXPECT_EQ(rows(*sql, "SELECT count(*) FROM control_chart WHERE quantity = 'cx_nf' AND line = 6 AND baseline = 1", 1)[0][0],
            "20");
  EXPECT_EQ(rows(*sql, "SELECT first_day, last_day FROM control_limits WHERE quantity = 'cx_nf' AND line = 6", 2),
            (Table{{"2026-11-01", "2026-11-20"}}));

  // A baseline of ten days: its limits, made again at the next load, and its rule breaks.
  sql.reset();
  {
    auto writer = report::open_sqlite("month.db");
    writer->exec("UPDATE settings SET value = '10' WHERE name = 'control_baseline_days'");
  }
  ASSERT_EQ(run_report("sqlite --station bench --zone UTC results month.db").status, 0);
  sql = report::open_sqlite("month.db");
  EXPECT_EQ(rows(*sql, "SELECT days, baseline_days FROM control_limits WHERE quantity = 'cx_nf' AND line = 4", 2),
            (Table{{"10", "10"}}));
  for (const int line : {4, 5, 6}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(breaks_of(line), rule_breaks(means[line], 10));
  }
}

}  // namespace

namespace {

using testing_support::PostgresServer;

// A PostgreSQL server of the test's own (see postgres_test.cpp): skipped
// where PostgreSQL is not installed, failed where it is and does not start.
class ViewsPostgres : public Views {
 protected:
  static void SetUpTestSuite() {
    write_month(true);
    server = new PostgresServer;
    if (!server->start(no_server)) {
      installed = server->installed();
      server->stop();
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (server) server->stop();
    delete server;
    server = nullptr;
    Views::TearDownTestSuite();
  }
  void SetUp() override {
    if (!server && !installed) GTEST_SKIP() << no_server;
    ASSERT_NE(server, nullptr) << no_server;
    const std::string name = "v" + std::to_string(++databases);
    auto admin = report::open_postgres(server->conninfo("postgres"));
    admin->exec("CREATE DATABASE " + name);
    conninfo = server->conninfo(name);
  }
  static inline PostgresServer* server = nullptr;
  static inline std::string no_server;
  static inline bool installed = true;
  static inline int databases = 0;
  std::string conninfo;
};

// Every view's rows, sorted by their text with numbers to 6 digits.
Table view_rows(report::Sql& db, const std::string& view, const std::string& columns, int count) {
  const bool pg = db.dialect() == report::Dialect::postgres;
  std::string select = columns;
  if (pg) {
    for (size_t at = select.find("day"); at != std::string::npos; at = select.find("day", at + 30))
      if ((at == 0 || select[at - 1] == ' ') && (at + 3 == select.size() || select[at + 3] == ','))
        select.replace(at, 3, "to_char(day, 'YYYY-MM-DD')");
  }
  Table out = rows(db, "SELECT " + select + " FROM " + view, count);
  auto key = [](const std::vector<std::string>& row) {
    std::string k;
    for (const std::string& v : row) {
      char* end = nullptr;
      const double x = std::strtod(v.c_str(), &end);
      char text[40];
      std::snprintf(text, sizeof text, "%.6g", x);
      k += (!v.empty() && end && *end == '\0' ? std::string(text) : v) + "|";
    }
    return k;
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> keyed;
  for (auto& row : out) keyed.push_back({key(row), std::move(row)});
  std::sort(keyed.begin(), keyed.end());
  out.clear();
  for (auto& [k, row] : keyed) out.push_back(std::move(row));
  return out;
}

bool same_row(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    char *end_a = nullptr, *end_b = nullptr;
    const double x = std::strtod(a[i].c_str(), &end_a), y = std::strtod(b[i].c_str(), &end_b);
    if (a[i].empty() || b[i].empty() || *end_a || *end_b) return false;
    if (std::fabs(x - y) > 1e-9 * std::max(1.0, std::fabs(y))) return false;
  }
  return true;
}

TEST_F(ViewsPostgres, TheMonthAnswersInPostgresAsTheGeneratorWroteItAndAsInSqlite) {
  for (const auto& station : month_options().stations) load("postgres", conninfo, station);
  auto pg = report::open_postgres(conninfo);
  expect_views_answer(*pg, generator->runs());
  // A re-run finds nothing new.
  const std::string again = load("postgres", conninfo, "line-1");
  EXPECT_NE(again.find("0 files read, 300 unchanged; 0 blocks added"), std::string::npos) << again;

  const std::string db = (scratch->path() / "same.db").string();
  for (const auto& station : month_options().stations) load("sqlite", db, station);
  auto sqlite = report::open_sqlite(db);
  const struct {
    const char* view;
    const char* columns;
    int count;
  } views[] = {
      {"line_statistics", "station, days, since, until, pcb_type, test, line, name, quantity, unit, n, mean, sd, min, max, "
                          "low_limit, high_limit, outside, cp, cpk", 20},
      {"line_statistics_daily", "station, day, pcb_type, test, line, name, quantity, n, mean, sd, min, max, outside, cpk", 14},
      {"first_pass_yield", "day, station, pcb_type, test, connectors, first_passed, first_pass_yield, runs, passed, "
                           "retests, run_yield, incomplete, equipment_faults, no_verdict", 14},
      {"daily_yield", "day, pcb_type, test, runs, passed, yield_percent", 6},
      {"failure_pareto", "station, pcb_type, test, line, name, cause, unit, failures, value_min, value_max, value_mean", 11},
      {"failure_pareto_daily", "station, day, pcb_type, test, line, name, cause, unit, failures, value_n", 10},
      {"equipment_faults", "station, day, card, message, faults, runs", 6},
      {"control_chart", "station, pcb_type, test, line, name, quantity, unit, day, n, mean, baseline, centre, "
                        "sigma, lower_limit, upper_limit, z", 16},
      {"control_limits", "station, pcb_type, test, line, name, quantity, unit, baseline_days, days, first_day, "
                         "last_day, centre, sigma, lower_limit, upper_limit", 15},
      {"line_control", "station, pcb_type, test, line, name, quantity, day, rule, side, mean, centre, sigma", 12},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.view);
    const auto a = view_rows(*pg, v.view, v.columns, v.count), b = view_rows(*sqlite, v.view, v.columns, v.count);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a.size(), b.size());
    size_t differ = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
      if (!same_row(a[i], b[i]) && differ++ < 3) ADD_FAILURE() << "row " << i << " differs: " << a[i][0] << " " << a[i][1];
  }
}

// A run at 00:20 on 10 December at a station in Berlin is a run of 10
// December in every session, whatever its zone; its instant is 23:20 UTC
// the day before.
TEST_F(ViewsPostgres, ARunsDayIsItsDateLinesInEverySessionZone) {
  const fs::path dir = scratch->path() / "berlin";
  fs::create_directories(dir);
  fx::write_file((dir / "ZK4B0007.TST").string(), fx::cx_block('B', 7, 1, 0, "12/10/26", "00:20:00"));
  const ReportRun r = run_report("postgres --station Prüfplatz-3 --zone Europe/Berlin '" + conninfo + "' '" +
                                 dir.string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* zone : {"UTC", "Europe/Berlin", "Asia/Tokyo"}) {
    SCOPED_TRACE(zone);
    auto session = report::open_postgres(conninfo + " options='-c TimeZone=" + zone + "'");
    EXPECT_EQ(rows(*session, "SELECT current_setting('TimeZone')", 1)[0][0], zone);
    EXPECT_EQ(rows(*session, "SELECT CAST(day AS TEXT) FROM blocks", 1)[0][0], "2026-12-10");
    EXPECT_EQ(rows(*session, "SELECT CAST(day AS TEXT), connectors FROM first_pass_yield WHERE station = 'Prüfplatz-3'", 2),
              (Table{{"2026-12-10", "1"}}));
    EXPECT_EQ(rows(*session, "SELECT CAST(day AS TEXT) FROM line_statistics_daily WHERE station IS NULL LIMIT 1", 1)[0][0],
              "2026-12-10");
    EXPECT_EQ(rows(*session, "SELECT CAST(day AS TEXT) FROM daily_yield", 1)[0][0], "2026-12-10");
    EXPECT_EQ(rows(*session, "SELECT to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI') FROM blocks", 1)[0][0],
              "2026-12-09 23:20");
  }
  auto db = report::open_postgres(conninfo);
  EXPECT_EQ(rows(*db, "SELECT name, zone FROM stations", 2), (Table{{"Prüfplatz-3", "Europe/Berlin"}}));
  // The same station loaded in another zone is refused: its times would not agree.
  const ReportRun tokyo = run_report("postgres --station Prüfplatz-3 --zone Asia/Tokyo '" + conninfo + "' '" +
                                     dir.string() + "'");
  EXPECT_EQ(tokyo.status, 2);
  EXPECT_NE(tokyo.err.find("load it with --zone Europe/Berlin"), std::string::npos) << tokyo.err;
}

// A database of schema 2 stored its runs' times without their zones: the
// days cannot be told exactly, and it is left as it is, with a message.
TEST_F(ViewsPostgres, ADatabaseOfTheSecondSchemaIsRefusedAndLeftAsItIs) {
  auto db = report::open_postgres(conninfo);
  db->exec("CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (2);"
           "CREATE TABLE blocks (id BIGINT, started TIMESTAMPTZ)");
  const ReportRun r = run_report("postgres '" + conninfo + "' '" + (scratch->path() / "month" / "line-1").string() + "'");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("a database of schema 2, which cannot be migrated exactly"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("load the directories into a new database"), std::string::npos) << r.err;
  EXPECT_EQ(rows(*db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'", 1)[0][0], "2");
}

}  // namespace
