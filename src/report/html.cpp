#include "report/html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/page.h"
#include "report/text.h"

namespace report {

namespace {

using page::Axis;
using page::fixed;
using page::line;
using page::nice_width;
using page::num;
using page::px;
using page::rect;
using page::text;
using page::ticks;

const char* quantity_label(Test test, Column column) {
  switch (column) {
    case tol: return test == Test::cx ? "Tol30 [%]" : "Tol [%]";
    case rx_ohm: return "Rx [ohm]";
    case hv_bias_v: return "HVBias, 5 s average [V]";
    case ihvret_na: return "IHVret, 5 s average [nA]";
    case ignd_na: return "Ignd, 5 s average [nA]";
    default: return "";
  }
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted[static_cast<size_t>(std::floor(p * static_cast<double>(sorted.size() - 1)))];
}

// The bulk of the values: the outer percent on each side left out, so that
// one open line does not flatten the rest ({0, 0} for none).
std::pair<double, double> bulk_of(const std::vector<ChartPoint>& points) {
  std::vector<double> sorted;
  sorted.reserve(points.size());
  for (const ChartPoint& p : points) sorted.push_back(p.value);
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty()) return {0, 0};
  return {percentile(sorted, 0.01), percentile(sorted, 0.99)};
}

// The value range of a quantity's charts: the bulk of the values and the
// limits near it, with a margin. A limit far from the bulk (Rx a few
// hundredths of an ohm, its limit half an ohm) is named at the chart's edge
// instead, so that it does not squeeze the values into a corner where their
// drift cannot be seen.
bool limit_shown(std::pair<double, double> bulk, double limit) {
  if (std::isnan(limit)) return false;
  const double width = std::max(bulk.second - bulk.first, std::max(std::abs(bulk.first), std::abs(bulk.second)) * 0.1);
  return limit >= bulk.first - 4 * width && limit <= bulk.second + 4 * width;
}

void value_range(std::pair<double, double> bulk, const Limits& limits, double& lo, double& hi) {
  lo = bulk.first;
  hi = bulk.second;
  for (const double l : {limits.low, limits.high}) {
    if (!limit_shown(bulk, l)) continue;
    lo = std::min(lo, l);
    hi = std::max(hi, l);
  }
  if (hi - lo < 1e-9) {
    const double pad = std::max(std::abs(hi) * 0.1, 1e-3);
    lo -= pad;
    hi += pad;
  }
  const double margin = (hi - lo) * 0.05;
  lo -= margin;
  hi += margin;
}

// Drawing sizes in the charts' own units; the page scales them to its width.
constexpr double chart_height = 200;
constexpr double plot_top = 28;
constexpr double plot_bottom = 160;
constexpr double plot_left = 52;
constexpr double histogram_width = 420;
constexpr double run_width = 580;
// The least height of a mark for values outside the limits, however few.
constexpr double least_mark = 12;

std::string svg_open(const char* cls, const ChartSeries& s, size_t n, double width) {
  std::string a = std::string("<svg class=\"") + cls + "\" data-type=\"" + std::string(1, s.pcb_type) +
                  "\" data-test=\"" + test_name(s.test) + "\"";
  if (s.line > 0) a += " data-line=\"" + std::to_string(s.line) + "\"";
  a += std::string(" data-quantity=\"") + column_info[s.column].name + "\" data-n=\"" + std::to_string(n) +
       "\" viewBox=\"0 0 " + px(width) + " " + px(chart_height) + "\" preserveAspectRatio=\"xMinYMin meet\">";
  return a;
}

void histogram_svg(std::string& out, const ChartSeries& s, const Histogram& h, double lo, double hi) {
  const Limits& limits = s.limits;
  out += svg_open("histogram", s, s.points.size(), histogram_width);
  const double right = histogram_width - 14;
  const Axis x{lo, hi, plot_left, right};
  int most = std::max(h.below, h.above);
  for (const int c : h.counts) most = std::max(most, c);
  const Axis y{0, static_cast<double>(std::max(most, 1)), plot_bottom, plot_top + 4};
  text(out, histogram_width / 2, 14, "histogram over " + std::to_string(s.points.size()) + " runs", "middle",
       "caption");
  // A bin: its runs inside the limits, then on top of them those outside.
  auto stacked = [&](double x0, double w, double from, double to, int count, int failing, const std::string& label) {
    const std::string data = " data-from=\"" + num(from) + "\" data-to=\"" + num(to) + "\" data-count=\"" +
                             std::to_string(count) + "\" data-fail=\"" + std::to_string(failing) + "\"";
    const int passing = count - failing;
    if (passing > 0)
      rect(out, "bar", data, x0, y.at(passing), w, plot_bottom - y.at(passing),
           label + ": " + std::to_string(passing) + " inside the limits");
    // The red part of a bin names its count, whether or not it is the whole
    // bin, and is never thinner than a mark one sees: a dozen values
    // outside the limits among a thousand inside are a bar of their own
    // size on top, with their count over it.
    if (failing == 0) return;
    const std::string red = " data-fail-count=\"" + std::to_string(failing) + "\"";
    const double drawn = y.at(passing) - y.at(count);
    const double h_red = std::max(drawn, least_mark);
    const double top = y.at(passing) - h_red;
    rect(out, "bar bad", passing > 0 ? " data-part=\"fail\"" + red : data + red, x0, top, w, h_red,
         label + ": " + std::to_string(failing) + " outside the limits");
    if (drawn < 2 * least_mark) {
      const bool at_right = x0 + w / 2 > histogram_width / 2;
      text(out, at_right ? x0 + w : x0, std::max(top - 3, plot_top + 6), std::to_string(failing),
           at_right ? "end" : "start", "fail-count");
    }
  };
  for (size_t i = 0; i < h.counts.size(); ++i) {
    const double from = h.first_edge + h.width * static_cast<double>(i);
    const double to = from + h.width;
    const double x0 = std::max(x.at(from), plot_left), x1 = std::min(x.at(to), right);
    if (h.counts[i] == 0 || x1 <= x0) continue;
    stacked(x0, std::max(x1 - x0 - 0.5, 0.5), from, to, h.counts[i], h.failing[i], num(from) + " to " + num(to));
  }
  // The outer values, beyond the drawn range, as a bar at each edge.
  const double last_edge = h.first_edge + h.width * static_cast<double>(h.counts.size());
  for (const bool below : {true, false}) {
    const int n = below ? h.below : h.above;
    if (n == 0) continue;
    const double xe = below ? plot_left - 10 : right + 2;
    const std::string label = below ? "below " + num(h.first_edge) : "from " + num(last_edge) + " on";
    const size_t before = out.size();
    stacked(xe, 8, below ? -INFINITY : last_edge, below ? h.first_edge : INFINITY, n,
            below ? h.below_failing : h.above_failing, label);
    // The edge bars are apart from the bins.
    for (size_t at = out.find("class=\"bar", before); at != std::string::npos; at = out.find("class=\"bar", at + 1))
      out.insert(at + 10, " beyond");
  }
  for (const double l : {limits.low, limits.high}) {
    if (std::isnan(l)) continue;
    if (l >= lo && l <= hi) {
      line(out, x.at(l), plot_top, x.at(l), plot_bottom, "limit");
      text(out, x.at(l), plot_top - 3, num(l), "middle", "limit-label");
    } else {
      text(out, l > hi ? right : plot_left, plot_top - 3, l > hi ? "limit " + num(l) + " \u2192" : "\u2190 limit " + num(l),
           l > hi ? "end" : "start", "limit-label");
    }
  }
  line(out, plot_left, plot_bottom, right, plot_bottom, "axis");
  line(out, plot_left, plot_top, plot_left, plot_bottom, "axis");
  for (const double t : ticks(lo, hi, 6)) {
    line(out, x.at(t), plot_bottom, x.at(t), plot_bottom + 4, "axis");
    text(out, x.at(t), plot_bottom + 15, num(t));
  }
  // Counts on the vertical axis.
  for (const double t : ticks(0, std::max(most, 1), 4, 1)) {
    line(out, plot_left - 4, y.at(t), plot_left, y.at(t), "axis");
    text(out, plot_left - 13, y.at(t) + 4, num(t), "end");
  }
  text(out, 12, (plot_top + plot_bottom) / 2, "runs", "middle", "caption vertical");
  text(out, histogram_width / 2, chart_height - 6, quantity_label(s.test, s.column), "middle", "caption");
  out += "</svg>";
}

// The runs in the order they ran (by the date and time on their date
// lines; runs of the same moment, and runs without a date line at the end,
// in the order of the directory).
std::vector<ChartPoint> in_time_order(std::vector<ChartPoint> points) {
  std::stable_sort(points.begin(), points.end(), [](const ChartPoint& a, const ChartPoint& b) {
    if (a.started.empty() || b.started.empty()) return !a.started.empty() && b.started.empty();
    return a.started.compare(0, 19, b.started, 0, 19) < 0;  // the station's local time
  });
  return points;
}

void run_chart_svg(std::string& out, const ChartSeries& s, double lo, double hi) {
  const Limits& limits = s.limits;
  const std::vector<ChartPoint> points = in_time_order(s.points);
  const size_t n = points.size();
  out += svg_open("run", s, n, run_width);
  const double right = run_width - 14;
  const Axis x{0, static_cast<double>(std::max<size_t>(n, 2) - 1), plot_left + 4, right - 4};
  const Axis y{lo, hi, plot_bottom, plot_top};
  text(out, run_width / 2, 14, "run chart in time order", "middle", "caption");
  for (const double l : {limits.low, limits.high}) {
    if (std::isnan(l)) continue;
    if (l >= lo && l <= hi) {
      line(out, plot_left, y.at(l), right, y.at(l), "limit");
      text(out, right, y.at(l) - 3, num(l), "end", "limit-label");
    } else {
      text(out, right, l > hi ? plot_top - 3 : plot_bottom - 3,
           std::string(l > hi ? "\u2191" : "\u2193") + " limit " + num(l), "end", "limit-label");
    }
  }
  auto clipped = [&](double v) { return std::clamp(y.at(v), plot_top, plot_bottom); };
  // Up to this many runs each is a point with its numbers; beyond, runs are
  // drawn in groups of consecutive runs as the range of each group.
  constexpr size_t most_points = 1000;
  constexpr size_t most_groups = 400;
  if (n <= most_points) {
    for (size_t i = 0; i < n; ++i) {
      const ChartPoint& p = points[i];
      char board[8];
      std::snprintf(board, sizeof board, "%04d", p.board);
      out += "<circle class=\"" + std::string(p.passed ? "point" : "point bad") + "\" data-board=\"" +
             std::to_string(p.board) + "\" data-socket=\"" + std::to_string(p.socket) + "\" data-value=\"" +
             num(p.value) + "\" cx=\"" + px(x.at(static_cast<double>(i))) + "\" cy=\"" + px(clipped(p.value)) +
             "\" r=\"2.2\"><title>board " + board + " socket " + std::to_string(p.socket) + ", " +
             html_escape(p.started) + ": " + num(p.value) + "</title></circle>";
    }
  } else {
    const size_t group = (n + most_groups - 1) / most_groups;
    std::string good, bad;
    for (size_t i = 0; i < n; i += group) {
      const size_t end = std::min(n, i + group);
      double low = points[i].value, high = low;
      bool failing = false;
      for (size_t j = i; j < end; ++j) {
        low = std::min(low, points[j].value);
        high = std::max(high, points[j].value);
        failing = failing || !points[j].passed;
      }
      const double cx = x.at(static_cast<double>(i + end - 1) / 2);
      // A group shows at least a dot's height.
      const double top = clipped(high), bottom = std::max(clipped(low), top + 1.5);
      (failing ? bad : good) += "M" + px(cx) + " " + px(top) + "V" + px(bottom);
    }
    out += "<path class=\"range\" d=\"" + good + "\"/><path class=\"range bad\" d=\"" + bad + "\"/>";
  }
  // A moving mean over about a twentieth of the runs: drift shows as its
  // slope. It takes the runs within the limits alone, so that an open line
  // (marked red on its own) does not pull it off the chart.
  if (n >= 10) {
    const size_t window = std::max<size_t>(5, n / 20);
    std::string trend;
    double sum = 0;
    size_t inside = 0;
    for (size_t i = 0; i < n; ++i) {
      if (points[i].passed) sum += points[i].value, ++inside;
      if (i >= window && points[i - window].passed) sum -= points[i - window].value, --inside;
      if (i + 1 >= window && inside > 0)
        trend += px(x.at(static_cast<double>(i) - static_cast<double>(window - 1) / 2)) + "," +
                 px(clipped(sum / static_cast<double>(inside))) + " ";
    }
    if (!trend.empty()) out += "<polyline class=\"trend\" points=\"" + trend + "\"/>";
  }
  line(out, plot_left, plot_bottom, right, plot_bottom, "axis");
  line(out, plot_left, plot_top, plot_left, plot_bottom, "axis");
  for (const double t : ticks(lo, hi, 5)) text(out, plot_left - 5, y.at(t) + 4, num(t), "end");
  // The runs' days under the axis at a few places.
  const size_t labels = std::min<size_t>(n, 5);
  for (size_t k = 0; k < labels; ++k) {
    const size_t i = labels == 1 ? 0 : k * (n - 1) / (labels - 1);
    const std::string& started = points[i].started;
    // The first and the last label end at the chart's edges.
    text(out, x.at(static_cast<double>(i)), plot_bottom + 15, started.empty() ? "no date" : started.substr(0, 10),
         labels > 1 && k == 0 ? "start" : labels > 1 && k + 1 == labels ? "end" : "middle");
  }
  text(out, run_width / 2, chart_height - 6, "run (" + std::to_string(n) + " runs)", "middle", "caption");
  out += "</svg>";
}

void yield_svg(std::string& out, const std::vector<YieldFigures>& yields) {
  constexpr double row = 34, label_width = 150, bar_width = 500, legend_width = 300;
  const double height = 30 + row * static_cast<double>(yields.size());
  const double width = label_width + bar_width + legend_width;
  out += "<svg class=\"yield\" viewBox=\"0 0 " + px(width) + " " + px(height) +
         "\" preserveAspectRatio=\"xMinYMin meet\">";
  const Axis x{0, 100, label_width, label_width + bar_width};
  for (const double t : {0.0, 25.0, 50.0, 75.0, 100.0}) {
    line(out, x.at(t), 18, x.at(t), height, "grid");
    text(out, x.at(t), 13, num(t) + " %");
  }
  double top = 24;
  for (const YieldFigures& f : yields) {
    char first[16], final_[16];
    std::snprintf(first, sizeof first, "%.1f", f.first_pass_yield());
    std::snprintf(final_, sizeof final_, "%.1f", f.final_yield());
    out += "<g class=\"yield-row\" data-type=\"" + std::string(1, f.pcb_type) + "\" data-test=\"" +
           test_name(f.test) + "\" data-connectors=\"" + std::to_string(f.connectors) + "\" data-first-pass=\"" +
           first + "\" data-final=\"" + final_ + "\">";
    text(out, label_width - 8, top + 17,
         std::string("type ") + f.pcb_type + "  " + test_key(f.test) + " " + test_name(f.test), "end");
    rect(out, "final", "", x.at(0), top, x.at(f.final_yield()) - x.at(0), 12, std::string("final yield ") + final_ + " %");
    rect(out, "first-pass", "", x.at(0), top + 13, x.at(f.first_pass_yield()) - x.at(0), 12,
         std::string("first-pass yield ") + first + " %");
    if (f.connectors == 0) {
      text(out, x.at(100) + 8, top + 17, "no judged run", "start");
    } else {
      text(out, x.at(100) + 8, top + 10,
           std::string("final ") + final_ + " %  (" + std::to_string(f.final_pass) + " of " +
               std::to_string(f.connectors) + ")", "start");
      text(out, x.at(100) + 8, top + 23,
           std::string("first pass ") + first + " %  (" + std::to_string(f.first_pass) + " of " +
               std::to_string(f.connectors) + ")", "start");
    }
    out += "</g>";
    top += row;
  }
  out += "</svg>";
}


void pareto_table(std::string& out, const std::vector<YieldFigures>& yields) {
  bool any = false;
  for (const YieldFigures& f : yields) any = any || !f.warnings.empty();
  if (!any) return;
  out += "<h2>What failed most (Pareto)</h2>\n<table class=\"pareto\"><tr><th>type</th><th>test</th><th>line</th>"
         "<th>warning</th><th>runs</th></tr>\n";
  for (const YieldFigures& f : yields)
    for (const WarningCount& w : f.warnings)
      out += "<tr><td class=\"text\">" + std::string(1, f.pcb_type) + "</td><td class=\"text\">" + test_key(f.test) +
             " " + test_name(f.test) + "</td><td class=\"text\">" +
             (w.line > 0 ? std::to_string(w.line) + " " : std::string()) + html_escape(w.name) +
             "</td><td class=\"text\">" + html_escape(w.text) + "</td><td>" + std::to_string(w.count) + "</td></tr>\n";
  out += "</table>\n";
}

}  // namespace

Histogram make_histogram(const std::vector<ChartPoint>& points, const Limits& limits, bool integer_values) {
  double lo = 0, hi = 0;
  const std::pair<double, double> bulk_range = bulk_of(points);
  value_range(bulk_range, limits, lo, hi);
  // Bins fine enough that the bulk of the values spreads over about 15 of
  // them, and no more than 120 bins over the whole range. A bulk of one
  // value (a line that reads the same on every run) spreads the padded range
  // instead: a bin of one whole unit would hold the line's runs and its
  // limit together, with the outliers beyond the limit in the same bar.
  const double bulk = bulk_range.second - bulk_range.first;
  Histogram h;
  h.width = std::max(nice_width((bulk > 0 ? bulk : hi - lo) / 15), nice_width((hi - lo) / 120));
  if (integer_values) h.width = std::max(1.0, std::round(h.width));
  h.first_edge = std::floor(lo / h.width) * h.width;
  const auto bins = static_cast<size_t>(std::floor((hi - h.first_edge) / h.width)) + 1;
  h.counts.assign(bins, 0);
  h.failing.assign(bins, 0);
  for (const ChartPoint& p : points) {
    // A value on an edge belongs to the bin it opens, whatever the rounding of the division.
    const double at = std::floor((p.value - h.first_edge) / h.width + 1e-9);
    if (at < 0) {
      ++h.below;
      h.below_failing += !p.passed;
    } else if (at >= static_cast<double>(bins)) {
      ++h.above;
      h.above_failing += !p.passed;
    } else {
      ++h.counts[static_cast<size_t>(at)];
      h.failing[static_cast<size_t>(at)] += !p.passed;
    }
  }
  return h;
}

Capability capability(const std::vector<ChartPoint>& points, const Limits& limits) {
  Capability c;
  c.n = points.size();
  c.cp = c.cpk = NAN;
  if (c.n == 0) return c;
  double sum = 0;
  for (const ChartPoint& p : points) sum += p.value;
  c.mean = sum / static_cast<double>(c.n);
  double squares = 0;
  bool spread = false;
  for (const ChartPoint& p : points) {
    squares += (p.value - c.mean) * (p.value - c.mean);
    spread = spread || p.value != points.front().value;
  }
  // Runs that all read the same value have no spread: the rounding of their
  // mean must not give a deviation of 1e-17 and a Cpk of 1e16.
  c.sd = c.n > 1 && spread ? std::sqrt(squares / static_cast<double>(c.n - 1)) : 0;
  if (c.sd > 0) {
    if (!std::isnan(limits.low) && !std::isnan(limits.high)) c.cp = (limits.high - limits.low) / (6 * c.sd);
    const double upper = std::isnan(limits.high) ? INFINITY : (limits.high - c.mean) / (3 * c.sd);
    const double lower = std::isnan(limits.low) ? INFINITY : (c.mean - limits.low) / (3 * c.sd);
    if (!std::isinf(std::min(upper, lower))) c.cpk = std::min(upper, lower);
  }
  return c;
}

void ChartData::point(const Block& block, const Row& row, Column column, bool passed) {
  ChartSeries& s = series_[{block.pcb_type, static_cast<int>(block.test), row.line, static_cast<int>(column)}];
  if (s.points.empty()) {
    s.pcb_type = block.pcb_type;
    s.test = block.test;
    s.line = row.line;
    s.name = row.name;
    s.column = column;
    s.limits = limits_of(block.test, column, row.has(rmax_ohm) ? row.value[rmax_ohm] : 0);
  }
  s.points.push_back({block.board, block.socket, iso_timestamp(block.date, block.time), row.value[column], passed});
}

void ChartData::count_first_run(const Block& block, bool in_window) {
  if (!judged_.insert({block.pcb_type, static_cast<int>(block.test), block.board, block.socket}).second) return;
  if (!in_window || block.date.empty()) return;
  YieldDay& d = days[{block.date, static_cast<int>(block.test)}];
  d.day = block.date;
  d.test = test_name(block.test);
  ++d.connectors;
  d.first_passed += block_passed(block);
}

void ChartData::add(const Block& block) {
  ++blocks;
  rows += static_cast<long>(block.rows.size());
  if (block.date.empty()) {
    ++undated;
  } else {
    if (first_date.empty() || block.date < first_date) first_date = block.date;
    if (last_date.empty() || block.date > last_date) last_date = block.date;
    YieldDay& d = days[{block.date, static_cast<int>(block.test)}];
    d.day = block.date;
    d.test = test_name(block.test);
    ++d.runs;
    d.passed += block_passed(block);
  }
  for (const Row& r : block.rows) {
    if (block.test == Test::hv && r.name != "5s average") continue;
    const Column shown = block.test == Test::cx ? tol : block.test == Test::rx ? rx_ohm : column_count;
    for (const Judgement& j : judge_row(block.test, r))
      if (j.column == shown || (shown == column_count && j.column != tol)) point(block, r, j.column, j.passed);
  }
}

std::string html_page(const Source& source, const ChartData& data, const std::vector<YieldFigures>& yields,
                      const std::string& window) {
  const std::string where = source.station + ":" + source.directory;
  std::string out;
  out += page::head("pptest-report: " + where, "");
  out += "<h1>Patch-panel test results</h1>\n<p>Station <b>" + html_escape(source.station) +
         "</b>, results directory <b>" + html_escape(source.directory) + "</b>";
  if (!window.empty()) out += " (" + html_escape(window) + ")";
  out += ": " + std::to_string(data.blocks) + " runs, " + std::to_string(data.rows) + " rows";
  if (!data.first_date.empty()) out += ", dated " + data.first_date + " to " + data.last_date;
  if (data.undated > 0) out += ", " + std::to_string(data.undated) + " without a date";
  out += ". Page made " + page::made_now() + ".</p>\n";

  std::vector<char> types;
  for (const YieldFigures& f : yields)
    if (std::find(types.begin(), types.end(), f.pcb_type) == types.end()) types.push_back(f.pcb_type);
  if (!types.empty()) {
    out += "<nav>";
    for (const char t : types) out += std::string("<a href=\"#type-") + t + "\">type " + t + "</a>";
    out += "</nav>\n";
  }
  out += "<h2>Yield per PCB type and test</h2>\n";
  out += "<p class=\"note\">A connector is one socket of one board. First-pass yield: its first run passed; final "
         "yield: some run passed. A run passes when its block is complete, shows no warning and every value lies "
         "within its limits. Runs cut short and runs of a rig fault are not judged.</p>\n";
  if (yields.empty())
    out += "<p>No runs.</p>\n";
  else
    yield_svg(out, yields);
  if (!data.days.empty()) {
    out += "<h2>First-pass yield per day</h2>\n";
    std::vector<YieldDay> days;
    for (const auto& [key, d] : data.days) days.push_back(d);
    yield_trend_chart(out, source.station, days, data.first_date, data.last_date);
  }
  pareto_table(out, yields);

  for (const char t : types) {
    out += std::string("\n<h2 id=\"type-") + t + "\">Type " + t + "</h2>\n";
    for (const Test test : all_tests) {
      bool heading = false;
      for (const auto& [key, s] : data.series()) {
        if (s.pcb_type != t || s.test != test) continue;
        if (!heading) {
          out += std::string("<h3>") + test_key(test) + " " + test_name(test) + "</h3>\n";
          heading = true;
        }
        int failing = 0;
        for (const ChartPoint& p : s.points) failing += !p.passed;
        const Histogram h = make_histogram(s.points, s.limits, column_info[s.column].integer);
        // The histogram's bins decide the drawn range, so both charts share it.
        const double lo = h.first_edge;
        const double hi = h.first_edge + h.width * static_cast<double>(h.counts.size());
        const Capability c = capability(s.points, s.limits);
        const int decimals = column_info[s.column].decimals + 1;
        out += "<div class=\"title\"";
        out += std::string(" data-type=\"") + s.pcb_type + "\" data-test=\"" + test_name(test) + "\"";
        if (s.line > 0) out += " data-line=\"" + std::to_string(s.line) + "\"";
        out += std::string(" data-quantity=\"") + column_info[s.column].name + "\" data-failing=\"" +
               std::to_string(failing) + "\">";
        if (s.line > 0) out += "Line " + std::to_string(s.line) + " " + html_escape(s.name) + ": ";
        out += quantity_label(test, s.column);
        out += " <span class=\"failing\">" + std::to_string(failing) + " of " + std::to_string(s.points.size()) +
               " outside the limits (" + s.limits.rule + ")</span> <span class=\"stats\">mean " +
               fixed(c.mean, decimals) + ", sd " + fixed(c.sd, decimals) + ", Cp " + fixed(c.cp, 2) + ", Cpk " +
               fixed(c.cpk, 2) + "</span></div>\n<div class=\"chart-pair\">";
        histogram_svg(out, s, h, lo, hi);
        out += "\n";
        run_chart_svg(out, s, lo, hi);
        out += "</div>\n";
      }
    }
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace report
