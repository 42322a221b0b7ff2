// What the database's page shows, read from the views the loader keeps
// (the columns each view gives are the loader's; this file only reads).
// Every value of the filter reaches the database as a bound parameter.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <tuple>
#include <variant>

#include "report/factory_page.h"

namespace report {

namespace {

// A WHERE clause built from conditions with "?" for their one value each,
// numbered $1, $2, ... in order.
class Where {
 public:
  using Value = std::variant<std::string, long long>;
  Where& add(const std::string& condition, Value value) {
    values_.push_back(std::move(value));
    std::string c = condition;
    c.replace(c.find('?'), 1, "$" + std::to_string(values_.size()));
    return add(c);
  }
  Where& add(const std::string& condition) {
    sql_ += (sql_.empty() ? " WHERE " : " AND ") + condition;
    return *this;
  }
  std::unique_ptr<Query> prepare(Sql& db, const std::string& head, const std::string& tail = "") const {
    std::unique_ptr<Query> q = db.prepare(head + sql_ + tail);
    for (size_t i = 0; i < values_.size(); ++i)
      std::visit([&](const auto& v) { q->bind(static_cast<int>(i + 1), v); }, values_[i]);
    return q;
  }

 private:
  std::string sql_;
  std::vector<Value> values_;
};

double real_or_nan(const Query& q, int column) { return q.is_null(column) ? NAN : q.real(column); }

// The window of days, and the type and test asked for.
Where window(const FactoryData& data, const char* day = "day") {
  Where w;
  w.add(std::string(day) + " >= ?", data.since).add(std::string(day) + " <= ?", data.until);
  if (data.filter.pcb_type) w.add("pcb_type = ?", std::string(1, data.filter.pcb_type));
  if (!data.filter.test.empty()) w.add("test = ?", data.filter.test);
  return w;
}

// The quantities the page charts: Tol30 of the capacitance lines, Rx of the
// resistance lines, the high-voltage test's 5 s averages.
const char* const charted =
    "((test = 'Cx-Test' AND quantity = 'tol') OR (test = 'Rx-Test' AND quantity = 'rx_ohm') OR "
    "(test = 'HV-Test' AND name = '5s average' AND quantity IN ('hv_bias_v', 'ihvret_na', 'ignd_na')))";

LineKey line_key(const Query& q, int from) {
  LineKey k;
  k.station = q.text(from);
  const std::string type = q.text(from + 1);
  k.pcb_type = type.empty() ? '?' : type[0];
  k.test = q.text(from + 2);
  k.line = q.is_null(from + 3) ? 0 : static_cast<int>(q.integer(from + 3));
  k.name = q.text(from + 4);
  k.quantity = q.text(from + 5);
  return k;
}

// Names in the order a reader counts them: "line-2" before "line-10".
bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const std::string x = a.substr(i, ie - i), y = b.substr(j, je - j);
      const size_t xs = x.find_first_not_of('0'), ys = y.find_first_not_of('0');
      const std::string xv = xs == std::string::npos ? "" : x.substr(xs), yv = ys == std::string::npos ? "" : y.substr(ys);
      if (xv.size() != yv.size()) return xv.size() < yv.size();
      if (xv != yv) return xv < yv;
      i = ie, j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i, ++j;
  }
  return a.size() - i < b.size() - j;
}

void stations(Sql& db, FactoryData& data) {
  Where w;
  if (!data.filter.station.empty()) w.add("name = ?", data.filter.station);
  auto q = w.prepare(db, "SELECT name, zone FROM stations", " ORDER BY name");
  while (q->step()) data.stations.push_back({q->text(0), q->text(1), {}});
  std::stable_sort(data.stations.begin(), data.stations.end(),
                   [](const StationRow& x, const StationRow& y) { return natural_less(x.name, y.name); });
  auto d = db.prepare("SELECT station, directory FROM sources ORDER BY station, directory");
  while (d->step())
    for (StationRow& s : data.stations)
      if (s.name == d->text(0)) s.directories.push_back(d->text(1));
}

void yields(Sql& db, FactoryData& data) {
  Where w = window(data);
  if (!data.filter.station.empty()) w.add("station = ?", data.filter.station);
  auto q = w.prepare(db,
                     "SELECT station, day, test, sum(connectors), sum(first_passed), sum(runs), sum(passed), "
                     "sum(incomplete) + sum(equipment_faults) + sum(no_verdict) FROM first_pass_yield",
                     " GROUP BY station, day, test ORDER BY day, test");
  while (q->step()) {
    YieldDay d;
    d.day = q->text(1);
    d.test = q->text(2);
    d.connectors = q->integer(3);
    d.first_passed = q->integer(4);
    d.runs = q->integer(5);
    d.passed = q->integer(6);
    d.unjudged = q->integer(7);
    data.yields[q->is_null(0) ? "" : q->text(0)].push_back(d);
  }
}

// Each line's figures over the window, from the daily sums of deviations
// from the line's fixed reference value (numerically sound however close
// the values lie).
std::map<LineKey, LineFigures> line_figures(Sql& db, FactoryData& data) {
  std::map<LineKey, LineFigures> out;
  Where w = window(data);
  w.add("station IS NOT NULL").add(charted);
  if (!data.filter.station.empty()) w.add("station = ?", data.filter.station);
  auto q = w.prepare(db,
                     "SELECT station, pcb_type, test, line, name, quantity, unit, sum(n), min(reference), "
                     "sum(sum_dev), sum(sum_dev2), min(\"min\"), max(\"max\"), sum(outside), min(low_limit), "
                     "max(high_limit) FROM line_statistics_daily",
                     " GROUP BY station, pcb_type, test, line, name, quantity, unit");
  while (q->step()) {
    LineFigures f;
    f.key = line_key(*q, 0);
    f.unit = q->text(6);
    f.n = q->integer(7);
    if (f.n <= 0) continue;
    const double reference = q->real(8), dev = q->real(9), dev2 = q->real(10);
    const double n = static_cast<double>(f.n);
    f.mean = reference + dev / n;
    f.min = q->real(11);
    f.max = q->real(12);
    f.outside = q->integer(13);
    f.low_limit = real_or_nan(*q, 14);
    f.high_limit = real_or_nan(*q, 15);
    const double variance = f.n > 1 ? std::max(0.0, (dev2 - dev * dev / n) / (n - 1)) : 0;
    f.sd = f.max > f.min ? std::sqrt(variance) : 0;
    f.cp = f.cpk = NAN;
    if (f.sd > 0) {
      if (!std::isnan(f.low_limit) && !std::isnan(f.high_limit)) f.cp = (f.high_limit - f.low_limit) / (6 * f.sd);
      const double upper = std::isnan(f.high_limit) ? INFINITY : (f.high_limit - f.mean) / (3 * f.sd);
      const double lower = std::isnan(f.low_limit) ? INFINITY : (f.mean - f.low_limit) / (3 * f.sd);
      if (!std::isinf(std::min(upper, lower))) f.cpk = std::min(upper, lower);
    }
    out[f.key] = f;
  }
  return out;
}

// Which order the lines that need a look come in: the most rule breaks
// first (a line that drifts or jumps: what the control charts are for),
// then the most values outside the limits, then the lowest Cpk.
bool more_urgent(const LineFigures& a, const LineFigures& b) {
  if (a.breaks != b.breaks) return a.breaks > b.breaks;
  if (a.outside != b.outside) return a.outside > b.outside;
  const double ca = std::isnan(a.cpk) ? INFINITY : a.cpk, cb = std::isnan(b.cpk) ? INFINITY : b.cpk;
  if (ca != cb) return ca < cb;
  return a.key < b.key;
}

// Up to this many lines of a station are read a line a query.
constexpr size_t lines_one_by_one = 12;

// A rule break: its day, and the rule with its side.
struct RuleBreak {
  std::string day, rule;
};

// One station's rule breaks in the window, by line (the view narrows to the
// station's charted lines before it computes).
std::map<LineKey, std::vector<RuleBreak>> station_breaks(Sql& db, const FactoryData& data, const std::string& station) {
  Where w = window(data);
  w.add("station = ?", station).add(charted);
  auto q = w.prepare(db, "SELECT station, pcb_type, test, line, name, quantity, day, rule, side FROM line_control",
                     " ORDER BY day, rule");
  std::map<LineKey, std::vector<RuleBreak>> out;
  while (q->step()) out[line_key(*q, 0)].push_back({q->text(6), q->text(7) + " (" + q->text(8) + ")"});
  return out;
}

// The control charts of one station's lines in `wanted`: each line's daily
// means with their control limits, the day's extremes and values outside
// the limits, and its rule breaks. One query a view for the station (the
// views narrow to one station's days), the lines picked here.
void station_charts(Sql& db, const FactoryData& data, const std::string& station,
                    const std::vector<const LineFigures*>& wanted,
                    const std::map<LineKey, std::vector<RuleBreak>>& rule_breaks, std::vector<ControlSeries>& out) {
  std::map<LineKey, ControlSeries> series;
  for (const LineFigures* f : wanted) {
    ControlSeries& s = series[f->key];
    s.figures = *f;
    s.centre = s.sigma = s.lower = s.upper = NAN;
  }
  // A few lines: a query each, which the views narrow to that line; many:
  // one for the station, the lines picked here.
  std::vector<Where> parts;
  if (wanted.size() <= lines_one_by_one) {
    for (const LineFigures* f : wanted) {
      Where w = window(data);
      w.add("station = ?", station)
          .add("pcb_type = ?", std::string(1, f->key.pcb_type))
          .add("test = ?", f->key.test)
          .add("name = ?", f->key.name)
          .add("quantity = ?", f->key.quantity);
      if (f->key.line > 0)
        w.add("line = ?", static_cast<long long>(f->key.line));
      else
        w.add("line IS NULL");
      parts.push_back(std::move(w));
    }
  } else {
    Where w = window(data);
    w.add("station = ?", station);
    parts.push_back(std::move(w));
  }
  auto by_day = [](const ControlDay& d, const std::string& v) { return d.day < v; };
  auto find_day = [&](ControlSeries& s, const std::string& day) -> ControlDay* {
    const auto it = std::lower_bound(s.days.begin(), s.days.end(), day, by_day);
    return it == s.days.end() || it->day != day ? nullptr : &*it;
  };
  for (const Where& part : parts) {
    auto q = part.prepare(db,
                          "SELECT station, pcb_type, test, line, name, quantity, day, n, mean, baseline, centre, "
                          "sigma, lower_limit, upper_limit FROM control_chart");
    while (q->step()) {
      const auto it = series.find(line_key(*q, 0));
      if (it == series.end()) continue;
      ControlSeries& s = it->second;
      ControlDay d;
      d.day = q->text(6);
      d.n = q->integer(7);
      d.mean = q->real(8);
      d.min = d.max = d.mean;
      d.baseline = !q->is_null(9) && q->integer(9) != 0;
      if (std::isnan(s.centre) && !q->is_null(10)) {
        s.centre = q->real(10);
        s.sigma = real_or_nan(*q, 11);
        s.lower = real_or_nan(*q, 12);
        s.upper = real_or_nan(*q, 13);
      }
      s.days.push_back(d);
    }
  }
  for (auto& [key, s] : series)
    std::sort(s.days.begin(), s.days.end(), [](const ControlDay& x, const ControlDay& y) { return x.day < y.day; });
  for (const Where& part : parts) {
    auto extremes = part.prepare(db,
                                 "SELECT station, pcb_type, test, line, name, quantity, day, \"min\", \"max\", outside "
                                 "FROM line_statistics_daily");
    while (extremes->step()) {
      const auto it = series.find(line_key(*extremes, 0));
      if (it == series.end()) continue;
      if (ControlDay* d = find_day(it->second, extremes->text(6))) {
        d->min = extremes->real(7);
        d->max = extremes->real(8);
        d->outside = extremes->integer(9);
      }
    }
  }
  for (auto& [key, s] : series) {
    const auto breaks = rule_breaks.find(key);
    if (breaks == rule_breaks.end()) continue;
    for (const RuleBreak& b : breaks->second)
      if (ControlDay* d = find_day(s, b.day)) {
        if (!d->rules.empty()) d->rules += " | ";
        d->rules += b.rule;
      }
  }
  for (const LineFigures* f : wanted) out.push_back(std::move(series[f->key]));
}

void causes(Sql& db, FactoryData& data) {
  Where w = window(data);
  if (data.filter.station.empty())
    w.add("station IS NULL");
  else
    w.add("station = ?", data.filter.station);
  auto q = w.prepare(db,
                     "SELECT test, cause, unit, line, name, sum(failures), sum(value_n), sum(value_sum), "
                     "min(value_min), max(value_max) FROM failure_pareto_daily",
                     " GROUP BY test, cause, unit, line, name");
  std::map<std::tuple<std::string, std::string, std::string>, Cause> by_cause;
  std::map<std::tuple<std::string, std::string, std::string>, double> value_n, value_sum;
  while (q->step()) {
    const std::string unit = q->is_null(2) ? "" : q->text(2);
    const auto key = std::make_tuple(q->text(0), q->text(1), unit);
    Cause& c = by_cause[key];
    if (c.cause.empty()) {
      c.test = q->text(0);
      c.cause = q->text(1);
      c.unit = unit;
      c.value_min = INFINITY;
      c.value_max = -INFINITY;
    }
    const long long failures = q->integer(5);
    c.failures += failures;
    std::string where = q->is_null(3) ? "" : std::to_string(q->integer(3)) + " ";
    where += q->text(4);
    c.lines.emplace_back(where.empty() ? "(the whole run)" : where, failures);
    if (!q->is_null(6) && q->integer(6) > 0) {
      value_n[key] += static_cast<double>(q->integer(6));
      value_sum[key] += q->real(7);
      c.value_min = std::min(c.value_min, q->real(8));
      c.value_max = std::max(c.value_max, q->real(9));
    }
  }
  for (auto& [key, c] : by_cause) {
    if (value_n[key] > 0) {
      c.value_mean = value_sum[key] / value_n[key];
    } else {
      c.value_min = c.value_max = c.value_mean = NAN;
    }
    // The lines a cause struck most first; of as many, in the order of their names.
    std::sort(c.lines.begin(), c.lines.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    data.causes.push_back(c);
  }
  std::sort(data.causes.begin(), data.causes.end(), [](const Cause& a, const Cause& b) {
    return std::tie(b.failures, a.test, a.cause, a.unit) < std::tie(a.failures, b.test, b.cause, b.unit);
  });
}

void faults(Sql& db, FactoryData& data) {
  Where w;
  w.add("day >= ?", data.since).add("day <= ?", data.until);
  if (!data.filter.station.empty()) w.add("station = ?", data.filter.station);
  auto q = w.prepare(db, "SELECT station, card, message, sum(faults), sum(runs), min(day), max(day) FROM equipment_faults",
                     " GROUP BY station, card, message");
  while (q->step())
    data.faults.push_back({q->text(0), q->text(1), q->text(2), q->text(5), q->text(6), q->integer(3), q->integer(4)});
  std::stable_sort(data.faults.begin(), data.faults.end(), [](const FaultRow& a, const FaultRow& b) {
    return std::tie(a.station, b.faults, a.card, a.message) < std::tie(b.station, a.faults, b.card, b.message);
  });
}

}  // namespace

bool LineKey::operator<(const LineKey& o) const {
  return std::tie(station, pcb_type, test, line, name, quantity) <
         std::tie(o.station, o.pcb_type, o.test, o.line, o.name, o.quantity);
}

bool LineFigures::needs_look() const { return outside > 0 || breaks > 0 || (!std::isnan(cpk) && cpk < 1.33); }

bool read_factory(Sql& db, const FactoryFilter& filter, FactoryData& data, bool& missing, std::string& error) {
  data = FactoryData{};
  data.filter = filter;
  missing = false;
  try {
    // Days come as YYYY-MM-DD whatever the server's own style; each query is
    // planned for its station and line (a plan for any of them reads them all).
    if (db.dialect() == Dialect::postgres) db.exec("SET DateStyle TO ISO, YMD; SET plan_cache_mode TO force_custom_plan");
    stations(db, data);
    if (!filter.station.empty() && data.stations.empty()) {
      missing = true;
      error = "no station \"" + filter.station + "\" in the database";
      return false;
    }
    // Without dates, the window is every day the database holds.
    Where w;
    if (!filter.station.empty()) w.add("station = ?", filter.station);
    auto range = w.prepare(db, "SELECT min(day), max(day) FROM first_pass_yield");
    if (range->step() && !range->is_null(0)) {
      data.since = range->text(0);
      data.until = range->text(1);
    }
    range->run();
    if (!filter.since.empty()) data.since = filter.since;
    if (!filter.until.empty()) data.until = filter.until;
    if (data.since.empty()) return true;  // no runs at all

    yields(db, data);
    std::map<LineKey, LineFigures> lines = line_figures(db, data);
    std::map<std::string, std::vector<LineFigures*>> by_station;
    for (auto& [key, f] : lines) by_station[key.station].push_back(&f);
    // One station: every line of it. Every station: the most urgent lines of
    // each, fewer of each where there are many stations, so that the page
    // of a factory stays one that can be read (the rest are listed).
    const size_t per_station =
        filter.station.empty()
            ? std::clamp(static_cast<size_t>(charts_on_a_page) / std::max<size_t>(data.stations.size(), 1),
                         static_cast<size_t>(least_charts_per_station), static_cast<size_t>(most_charts_per_station))
            : lines.size();
    for (auto& [station, list] : by_station) {
      const std::map<LineKey, std::vector<RuleBreak>> breaks = station_breaks(db, data, station);
      std::vector<const LineFigures*> look;
      for (LineFigures* f : list) {
        const auto b = breaks.find(f->key);
        if (b != breaks.end()) {
          f->breaks = static_cast<int>(b->second.size());
          f->last_break = b->second.back().day;
        }
        if (!filter.station.empty() || f->needs_look())
          look.push_back(f);
        else
          ++data.lines_in_control;
      }
      std::stable_sort(look.begin(), look.end(),
                       [](const LineFigures* a, const LineFigures* b) { return more_urgent(*a, *b); });
      for (const LineFigures* f : look) data.lines.push_back(*f);
      const size_t drawn = std::min(look.size(), per_station);
      if (look.size() > drawn) data.charts_left_out[station] = static_cast<int>(look.size() - drawn);
      look.resize(drawn);
      if (!look.empty()) station_charts(db, data, station, look, breaks, data.charts);
    }
    causes(db, data);
    faults(db, data);
  } catch (const DbError& e) {
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace report
