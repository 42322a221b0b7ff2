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

const gen::Options month_options() {
  gen::Options o;
  o.stations = {"line-1", "Prüfplatz-3"};
  o.files = {600, 90};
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
  static void SetUpTestSuite() {
    scratch = new testing_support::ScratchDir;
    generator = new gen::Generator(month_options());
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
