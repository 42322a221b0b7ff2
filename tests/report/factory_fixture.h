// A small database of two stations over 40 days in the shape of the
// loader's views (tables of the views' names and columns), with what the
// page must show: a line that drifts and breaks its control rules, a day on
// which 12 of 400 resistance values lie at 0.65 ohm (the limit 0.505), an
// equipment fault, causes of failure, and names that must be escaped.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "report/sql.h"

namespace factory_fixture {

// Must be accepted by SQLite and PostgreSQL alike, as the page tests fill both. The INSERTs
// without a column list in fill() depend on the column order here. The yield, retest, sd, cp and
// cpk columns that fill() does not name stay NULL.
inline const char* const schema = R"SQL(
CREATE TABLE stations (name TEXT, zone TEXT);
CREATE TABLE sources (station TEXT, directory TEXT);
CREATE TABLE first_pass_yield (day DATE, station TEXT, pcb_type TEXT, test TEXT, connectors BIGINT,
  first_passed BIGINT, first_pass_yield DOUBLE PRECISION, runs BIGINT, passed BIGINT, retests BIGINT,
  run_yield DOUBLE PRECISION, incomplete BIGINT, equipment_faults BIGINT, no_verdict BIGINT);
CREATE TABLE line_statistics_daily (station TEXT, day DATE, pcb_type TEXT, test TEXT, line INTEGER, name TEXT,
  quantity TEXT, unit TEXT, n BIGINT, mean DOUBLE PRECISION, sd DOUBLE PRECISION, "min" DOUBLE PRECISION,
  "max" DOUBLE PRECISION, low_limit DOUBLE PRECISION, high_limit DOUBLE PRECISION, outside BIGINT,
  cp DOUBLE PRECISION, cpk DOUBLE PRECISION, reference DOUBLE PRECISION, sum_dev DOUBLE PRECISION,
  sum_dev2 DOUBLE PRECISION);
CREATE TABLE control_chart (station TEXT, pcb_type TEXT, test TEXT, line INTEGER, name TEXT, quantity TEXT,
  unit TEXT, day DATE, point BIGINT, n BIGINT, mean DOUBLE PRECISION, baseline INTEGER, centre DOUBLE PRECISION,
  sigma DOUBLE PRECISION, lower_limit DOUBLE PRECISION, upper_limit DOUBLE PRECISION, z DOUBLE PRECISION);
CREATE TABLE line_control (station TEXT, pcb_type TEXT, test TEXT, line INTEGER, name TEXT, quantity TEXT,
  unit TEXT, day DATE, n BIGINT, mean DOUBLE PRECISION, centre DOUBLE PRECISION, sigma DOUBLE PRECISION,
  lower_limit DOUBLE PRECISION, upper_limit DOUBLE PRECISION, z DOUBLE PRECISION, rule TEXT, side TEXT);
CREATE TABLE failure_pareto_daily (station TEXT, day DATE, pcb_type TEXT, test TEXT, line INTEGER, name TEXT,
  cause TEXT, unit TEXT, failures BIGINT, value_n BIGINT, value_sum DOUBLE PRECISION, value_min DOUBLE PRECISION,
  value_max DOUBLE PRECISION);
CREATE TABLE equipment_faults (station TEXT, day DATE, card TEXT, message TEXT, faults BIGINT, runs BIGINT);
)SQL";

inline const std::string first_station = "line-1";
// The literal is split after the two UTF-8 bytes because a hex escape takes in every hex digit
// that follows, and the f of the name is one. The brackets, ampersand and quotes are there to need
// escaping in HTML.
inline const std::string second_station = "Pr\xc3\xbc" "fplatz <3> & \"2\"";
// Twenty days for the control chart's baseline and twenty after it, from 2026-11-01 to 2026-12-10.
constexpr int days = 40;
// The first day after the baseline, so the high values do not enter the centre and sigma they are
// judged by. day(20) is 2026-11-21.
constexpr int outside_day = 20;  // the day of the 12 Rx values at 0.65 ohm (0-based)

inline std::string day(int i) {
  // 2026-11-01 plus i days (November has 30).
  char out[32];
  // Index 29 gives 2026-11-30 and index 30 gives 2026-12-01. The result is a date up to index 60,
  // the last of December.
  if (i < 30)
    std::snprintf(out, sizeof out, "2026-11-%02d", i + 1);
  else
    std::snprintf(out, sizeof out, "2026-12-%02d", i - 29);
  return out;
}

struct Series {
  const char* test;
  int line;  // 0: the high-voltage test
  const char* name;
  const char* quantity;
  const char* unit;
  // A missing limit is stored as NULL by fill() and is left out when values outside are counted.
  double low, high;  // NaN: none
};

// Built once and shared. The order matters: values() chooses its formula by the index, with 0 to 3
// the four written out below and every index from 4 on a steady line. That makes 14 series a
// station.
inline const std::vector<Series>& series() {
  static const std::vector<Series> s = [] {
    std::vector<Series> v = {
        {"Cx-Test", 1, "VccSense", "tol", "%", -30, 30},
        {"Cx-Test", 2, "Drift<line>", "tol", "%", -30, 30},
        {"Rx-Test", 5, "GND-a", "rx_ohm", "ohm", NAN, 0.505},
        {"HV-Test", 0, "5s average", "hv_bias_v", "V", 450, NAN},
    };
    // Ten more steady lines, so that a station has more lines than the
    // page reads one by one.
    static const char* const names[] = {"L3", "L4", "L5", "L6", "L7", "L8", "L9", "L10", "L11", "L12"};
    for (int line = 3; line <= 12; ++line) v.push_back({"Cx-Test", line, names[line - 3], "tol", "%", -30, 30});
    return v;
  }();
  return s;
}

// The values of one station's series on one day: 400 a day (the high
// voltage 40), deterministic noise; line 2 of the second station drifts
// upwards by a fifth of a percent a day after the 20th.
inline std::vector<double> values(int station, size_t which, int d) {
  // The result depends on the arguments alone, so a repeated call gives the same values; fill()
  // relies on this when it takes its reference from day 0 before going through the days.
  const Series& s = series()[which];
  // The std::string makes this a comparison of text; two char pointers would be compared by
  // address.
  const int n = s.test == std::string("HV-Test") ? 40 : 400;
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    const double noise = std::sin(i * 12.9898 + d * 78.233 + station * 3.1) * 0.5 +
                         std::sin(i * 4.1414 + d * 1.7) * 0.5;  // about -1..1
    // Each day's mean moves a little of its own, as a real line's does.
    const double day_noise = std::sin(d * 2.3 + station * 0.7 + static_cast<double>(which)) * 0.6;
    double x = 0;
    // At the most extreme 1 - 2 - 0.6 = -1.6 and 1 + 2 + 0.6 = 3.6, far inside the limits of -30
    // and 30.
    if (which == 0 || which >= 4) x = 1 + 2 * noise + day_noise;
    // The drift adds 0.2 on day 20 and 0.2 * 20 = 4 on day 39. The values stay below 7, so this
    // line breaks control rules without a value outside its limits.
    if (which == 1) x = 2 * noise + day_noise + (station == 1 && d >= 20 ? 0.2 * (d - 19) : 0);
    // On the outside day the first 12 values of the first station become 0.03 + 0.62 = 0.65, above
    // the limit of 0.505. They raise the mean of the 400 by only 12 * 0.62 / 400 = 0.0186, so the
    // mean alone would not show them as failures.
    if (which == 2) x = 0.03 + 0.002 * noise + 0.002 * day_noise + (d == outside_day && station == 0 && i < 12 ? 0.62 : 0);
    // Stays above 475, so no value falls below the low limit of 450.
    if (which == 3) x = 480 + 3 * noise + 2 * day_noise;
    v.push_back(x);
  }
  return v;
}

// Expects a database without these tables, since the schema creates them unconditionally. The rows
// follow in one transaction, which the COMMIT at the end closes.
inline void fill(report::Sql& db) {
  db.exec(schema);
  db.begin();
  const std::string stations[] = {first_station, second_station};
  const char* zones[] = {"Europe/Berlin", "Asia/Tokyo"};
  for (int s = 0; s < 2; ++s) {
    db.prepare("INSERT INTO stations VALUES ($1, $2)")->bind(1, stations[s]).bind(2, zones[s]).run();
    db.prepare("INSERT INTO sources VALUES ($1, $2)")
        ->bind(1, stations[s])
        .bind(2, "/srv/results/" + std::string(s ? "<b>" : "a"))
        .run();
  }
  auto fpy = db.prepare("INSERT INTO first_pass_yield (day, station, pcb_type, test, connectors, first_passed, runs, "
                        "passed, incomplete, equipment_faults, no_verdict) VALUES ($1, $2, 'D', $3, $4, $5, $6, $7, $8, 0, 0)");
  const char* tests[] = {"Cx-Test", "HV-Test", "Rx-Test"};
  for (int d = 0; d < days; ++d)
    for (int t = 0; t < 3; ++t) {
      // Sums over both stations for one day and test, which become the row for all stations below.
      long long all_c = 0, all_f = 0, all_r = 0, all_p = 0;
      for (int s = 0; s < 2; ++s) {
        // On day 0 the Cx-Test has 20 connectors with 20 passed first at one station, and 21 with
        // 20 at the other: the 41 and 40 the page test expects. From day 31 on the second station
        // loses four more a day.
        const long long c = 20 + (d + 3 * t + s) % 7, f = c - (d + t + s) % 3 - (s == 1 && d > 30 ? 4 : 0);
        // Each connector that failed first is run once more, and half of these runs pass, rounded
        // down. With c = 21 and f = 20 that is 22 runs, 20 of them passed.
        const long long r = c + (c - f), p = f + (c - f) / 2;
        fpy->bind(1, day(d)).bind(2, stations[s]).bind(3, tests[t]).bind(4, c).bind(5, f).bind(6, r).bind(7, p).bind(8, 1).run();
        all_c += c, all_f += f, all_r += r, all_p += p;
      }
      // A NULL station marks the row of all stations. Its 2 incomplete runs are the 1 of each
      // station.
      fpy->bind(1, day(d)).bind_null(2).bind(3, tests[t]).bind(4, all_c).bind(5, all_f).bind(6, all_r).bind(7, all_p).bind(8, 2).run();
    }
  auto stats = db.prepare(
      "INSERT INTO line_statistics_daily (station, day, pcb_type, test, line, name, quantity, unit, n, mean, \"min\", "
      "\"max\", low_limit, high_limit, outside, reference, sum_dev, sum_dev2) "
      "VALUES ($1, $2, 'D', $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17)");
  auto chart = db.prepare(
      "INSERT INTO control_chart (station, pcb_type, test, line, name, quantity, unit, day, point, n, mean, baseline, "
      "centre, sigma, lower_limit, upper_limit, z) VALUES ($1, 'D', $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
      "$14, $15, $16)");
  auto rule = db.prepare(
      "INSERT INTO line_control (station, pcb_type, test, line, name, quantity, unit, day, n, mean, centre, sigma, "
      "lower_limit, upper_limit, z, rule, side) VALUES ($1, 'D', $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, "
      "$14, $15, $16)");
  auto line_or_null = [](report::Query& q, int at, const Series& s) {
    if (s.line > 0)
      q.bind(at, s.line);
    else
      q.bind_null(at);
  };
  auto limit = [](report::Query& q, int at, double v) {
    if (std::isnan(v))
      q.bind_null(at);
    else
      q.bind(at, v);
  };
  for (int st = 0; st < 2; ++st)
    for (size_t w = 0; w < series().size(); ++w) {
      const Series& s = series()[w];
      // One reference for all days of the series, so that the deviation sums of different days
      // share a base and can be added up.
      const double reference = values(st, w, 0)[0];
      std::vector<double> means;
      for (int d = 0; d < days; ++d) {
        const std::vector<double> v = values(st, w, d);
        // Starting from v[0] needs at least one value; values() gives 40 or 400.
        double dev = 0, dev2 = 0, lo = v[0], hi = v[0];
        long long out = 0;
        for (const double x : v) {
          dev += x - reference, dev2 += (x - reference) * (x - reference);
          lo = std::min(lo, x), hi = std::max(hi, x);
          // The comparison adds 1 for a value outside and 0 for one inside; a value exactly on a
          // limit is inside.
          out += (!std::isnan(s.low) && x < s.low) || (!std::isnan(s.high) && x > s.high);
        }
        const double mean = reference + dev / static_cast<double>(v.size());
        // Kept because centre and sigma need the first 20 means before any chart row can be
        // written, hence the second loop over the days.
        means.push_back(mean);
        stats->bind(1, stations[st]).bind(2, day(d)).bind(3, s.test);
        line_or_null(*stats, 4, s);
        stats->bind(5, s.name).bind(6, s.quantity).bind(7, s.unit).bind(8, static_cast<long long>(v.size()))
            .bind(9, mean).bind(10, lo).bind(11, hi);
        limit(*stats, 12, s.low);
        limit(*stats, 13, s.high);
        stats->bind(14, out).bind(15, reference).bind(16, dev).bind(17, dev2).run();
      }
      // Centre and sigma from the first 20 days' means (average moving range / 1.128).
      double centre = 0, range = 0;
      for (int d = 0; d < 20; ++d) centre += means[static_cast<size_t>(d)] / 20;
      // Twenty days have 19 steps between them. The small daily movement in values() keeps this
      // average above zero, and z below divides by the sigma made from it.
      for (int d = 1; d < 20; ++d) range += std::abs(means[static_cast<size_t>(d)] - means[static_cast<size_t>(d - 1)]) / 19;
      const double sigma = range / 1.128;
      int run_above = 0;
      for (int d = 0; d < days; ++d) {
        const double mean = means[static_cast<size_t>(d)], z = (mean - centre) / sigma;
        chart->bind(1, stations[st]).bind(2, s.test);
        line_or_null(*chart, 3, s);
        // Points count from 1 while days count from 0; baseline is 1 on the 20 days that gave
        // centre and sigma.
        chart->bind(4, s.name).bind(5, s.quantity).bind(6, s.unit).bind(7, day(d)).bind(8, d + 1)
            .bind(9, s.test == std::string("HV-Test") ? 40 : 400).bind(10, mean).bind(11, d < 20 ? 1 : 0)
            .bind(12, centre).bind(13, sigma).bind(14, centre - 3 * sigma).bind(15, centre + 3 * sigma).bind(16, z).run();
        // Only runs above the centre are counted, as the drift goes upwards. The count includes
        // the baseline days and falls back to 0 on a mean at or below the centre.
        run_above = mean > centre ? run_above + 1 : 0;
        // A day can break both rules and then gets two rows, one for each.
        std::vector<std::pair<const char*, const char*>> broken;
        if (std::abs(z) > 3) broken.emplace_back("beyond 3 sigma", z > 0 ? "high" : "low");
        // Holds on the eighth day and on each further day of the same run, so a long drift gives a
        // row a day.
        if (run_above >= 8) broken.emplace_back("8 in a row on one side", "high");
        for (const auto& [name, side] : broken) {
          rule->bind(1, stations[st]).bind(2, s.test);
          line_or_null(*rule, 3, s);
          rule->bind(4, s.name).bind(5, s.quantity).bind(6, s.unit).bind(7, day(d)).bind(8, 400).bind(9, mean)
              .bind(10, centre).bind(11, sigma).bind(12, centre - 3 * sigma).bind(13, centre + 3 * sigma).bind(14, z)
              .bind(15, name).bind(16, side).run();
        }
      }
    }
  // Twelve parameters and the fixed type fill the table's 13 columns by position.
  auto cause = db.prepare("INSERT INTO failure_pareto_daily VALUES ($1, $2, 'D', $3, $4, $5, $6, $7, $8, $9, $10, $11, $12)");
  for (int d = 0; d < days; ++d) {
    // Every cause is written twice, for the first station and, with a NULL station, for all
    // stations. The second station has no causes of its own.
    for (int all = 0; all < 2; ++all) {
      auto station = [&](report::Query& q) {
        if (all)
          q.bind_null(1);
        else
          q.bind(1, first_station);
      };
      station(*cause);
      cause->bind(2, day(d)).bind(3, "Rx-Test").bind(4, 5).bind(5, "GND-a").bind(6, "Warning : Line # out of tollerance !")
          .bind(7, "ohm").bind(8, d == outside_day ? 12 : 0).bind(9, d == outside_day ? 12 : 0).bind(10, 12 * 0.65)
          .bind(11, 0.65).bind(12, 0.65).run();
      station(*cause);
      // One to three failures a day; day 2 gives 3 with a sum of 1320 V. The smallest and largest
      // value lie below the 450 V limit and are set here, not taken from values(). The page prints
      // them as a range.
      cause->bind(2, day(d)).bind(3, "HV-Test").bind_null(4).bind(5, "5s average")
          .bind(6, "WARNING : Low output voltage : # V !").bind(7, "V").bind(8, 1 + d % 3).bind(9, 1 + d % 3)
          .bind(10, (1 + d % 3) * 440.0).bind(11, 432.4).bind(12, 447.1).run();
      station(*cause);
      // A cause without a measured value: no unit, smallest or largest, and a value count of 0. It
      // fails once every fifth day, and both its name and its text hold characters that HTML must
      // escape.
      cause->bind(2, day(d)).bind(3, "Cx-Test").bind(4, 2).bind(5, "Drift<line>").bind(6, "<b>Cx</b> & \"tollerance\"")
          .bind_null(7).bind(8, d % 5 == 0 ? 1 : 0).bind(9, 0).bind(10, 0.0).bind_null(11).bind_null(12).run();
    }
  }
  // Two faults in a single run on 2026-11-08. The message carries a script element, which the page
  // has to show as text.
  db.prepare("INSERT INTO equipment_faults VALUES ($1, $2, 'Rx-Test', $3, 2, 1)")
      ->bind(1, second_station)
      .bind(2, day(7))
      .bind(3, ">> ERROR : Rx-Test card not initiallized ! <script>alert(1)</script>")
      .run();
  db.exec("COMMIT");
}

}  // namespace factory_fixture
