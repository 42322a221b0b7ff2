#include "report/html.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/text.h"

namespace report {

namespace {

const char* quantity_label(Test test, const std::string& quantity) {
  if (quantity == "tol") return test == Test::cx ? "Tol30 [%]" : "Tol [%]";
  if (quantity == "hv_bias_v") return "HVBias, 5 s average [V]";
  if (quantity == "ihvret_na") return "IHVret, 5 s average [nA]";
  if (quantity == "ignd_na") return "Ignd, 5 s average [nA]";
  return "";
}

// A number for the page: as few digits as it needs.
std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// Coordinates with one decimal.
std::string px(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// 1, 2 or 5 times a power of ten, at least `raw`.
double nice_width(double raw) {
  if (!(raw > 0)) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

double percentile(const std::vector<double>& sorted, double p) {
  return sorted[static_cast<size_t>(std::floor(p * static_cast<double>(sorted.size() - 1)))];
}

// The bulk of the values: the outer percent on each side left out, so that
// one open line does not flatten the rest ({0, 0} for none).
std::pair<double, double> bulk_of(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  if (sorted.empty()) return {0, 0};
  return {percentile(sorted, 0.01), percentile(sorted, 0.99)};
}

// The value range of a quantity's charts: the bulk of the values and the
// limits, with a margin.
void value_range(std::pair<double, double> bulk, const Limits& limits, double& lo, double& hi) {
  lo = bulk.first;
  hi = bulk.second;
  for (const double l : {limits.low, limits.high}) {
    if (std::isnan(l)) continue;
    lo = std::min(lo, l);
    hi = std::max(hi, l);
  }
  if (hi - lo < 1e-9) {
    lo -= 1;
    hi += 1;
  }
  const double margin = (hi - lo) * 0.05;
  lo -= margin;
  hi += margin;
}
void value_range(const std::vector<double>& values, const Limits& limits, double& lo, double& hi) {
  value_range(bulk_of(values), limits, lo, hi);
}

bool fails(const Limits& limits, double v) {
  return (!std::isnan(limits.low) && v < limits.low) || (!std::isnan(limits.high) && v > limits.high);
}

constexpr double chart_height = 190;
constexpr double plot_top = 28;
constexpr double plot_bottom = 160;
constexpr double plot_left = 46;
constexpr double histogram_width = 380;
constexpr double run_width = 520;

struct Axis {
  double lo, hi, from, to;  // values lo..hi onto pixels from..to
  double at(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
};

void text(std::string& out, double x, double y, const std::string& s, const char* anchor = "middle",
          const char* cls = "") {
  out += "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" + anchor + "\"";
  if (*cls) out += std::string(" class=\"") + cls + "\"";
  out += ">" + html_escape(s) + "</text>";
}

void line(std::string& out, double x1, double y1, double x2, double y2, const char* cls) {
  out += "<line x1=\"" + px(x1) + "\" y1=\"" + px(y1) + "\" x2=\"" + px(x2) + "\" y2=\"" + px(y2) +
         "\" class=\"" + cls + "\"/>";
}

// Tick values over lo..hi, about `count` of them, at round numbers.
std::vector<double> ticks(double lo, double hi, int count) {
  const double step = nice_width((hi - lo) / count);
  std::vector<double> out;
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) out.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
  return out;
}

std::string series_attributes(const ChartSeries& s) {
  std::string a = " data-type=\"" + std::string(1, s.pcb_type) + "\" data-test=\"" + test_name(s.test) + "\"";
  if (s.line > 0) a += " data-line=\"" + std::to_string(s.line) + "\"";
  a += " data-quantity=\"" + s.quantity + "\"";
  return a;
}

void limit_lines_vertical(std::string& out, const Axis& x, const Limits& limits) {
  for (const double l : {limits.low, limits.high})
    if (!std::isnan(l)) {
      line(out, x.at(l), plot_top, x.at(l), plot_bottom, "limit");
      text(out, x.at(l), plot_top - 3, num(l), "middle", "limit-label");
    }
}

void histogram_svg(std::string& out, const ChartSeries& s, const std::vector<double>& values, const Limits& limits,
                   const Histogram& h, double lo, double hi) {
  out += "<svg class=\"histogram\"" + series_attributes(s) + " data-n=\"" + std::to_string(values.size()) +
         "\" width=\"" + px(histogram_width) + "\" height=\"" + px(chart_height) + "\" viewBox=\"0 0 " +
         px(histogram_width) + " " + px(chart_height) + "\">";
  const double right = histogram_width - 12;
  const Axis x{lo, hi, plot_left, right};
  int most = std::max(h.below, h.above);
  for (const int c : h.counts) most = std::max(most, c);
  const Axis y{0, static_cast<double>(std::max(most, 1)), plot_bottom, plot_top + 4};
  text(out, histogram_width / 2, 14, "histogram over " + std::to_string(values.size()) + " runs", "middle", "caption");
  for (size_t i = 0; i < h.counts.size(); ++i) {
    const double from = h.first_edge + h.width * static_cast<double>(i);
    const double to = from + h.width;
    const double x0 = std::max(x.at(from), plot_left), x1 = std::min(x.at(to), right);
    if (h.counts[i] == 0 || x1 <= x0) continue;
    const bool bad = fails(limits, from) && fails(limits, to - h.width * 1e-6);
    out += "<rect class=\"" + std::string(bad ? "bar bad" : "bar") + "\" data-from=\"" + num(from) + "\" data-to=\"" +
           num(to) + "\" data-count=\"" + std::to_string(h.counts[i]) + "\" x=\"" + px(x0) + "\" y=\"" +
           px(y.at(h.counts[i])) + "\" width=\"" + px(std::max(x1 - x0 - 0.5, 0.5)) + "\" height=\"" +
           px(plot_bottom - y.at(h.counts[i])) + "\"><title>" + num(from) + " to " + num(to) + ": " +
           std::to_string(h.counts[i]) + "</title></rect>";
  }
  // Values beyond the drawn range, at its edges.
  const double last_edge = h.first_edge + h.width * static_cast<double>(h.counts.size());
  for (const bool below : {true, false}) {
    const int n = below ? h.below : h.above;
    if (n == 0) continue;
    const double xe = below ? plot_left : right - 6;
    out += "<rect class=\"bar beyond\" data-from=\"" + (below ? std::string("-inf") : num(last_edge)) +
           "\" data-to=\"" + (below ? num(h.first_edge) : std::string("inf")) + "\" data-count=\"" +
           std::to_string(n) + "\" x=\"" + px(xe) + "\" y=\"" + px(y.at(n)) + "\" width=\"6\" height=\"" +
           px(plot_bottom - y.at(n)) + "\"><title>" + std::to_string(n) + (below ? " below " : " from ") +
           num(below ? h.first_edge : last_edge) + " on</title></rect>";
    text(out, xe + 3, y.at(n) - 3, std::to_string(n), "middle", "beyond-label");
  }
  limit_lines_vertical(out, x, limits);
  line(out, plot_left, plot_bottom, right, plot_bottom, "axis");
  for (const double t : ticks(lo, hi, 6)) {
    line(out, x.at(t), plot_bottom, x.at(t), plot_bottom + 4, "axis");
    text(out, x.at(t), plot_bottom + 15, num(t));
  }
  text(out, plot_left - 6, y.at(most) + 4, std::to_string(most), "end");
  text(out, plot_left - 6, plot_bottom, "0", "end");
  text(out, histogram_width / 2, chart_height - 4, quantity_label(s.test, s.quantity), "middle", "caption");
  out += "</svg>";
}

void run_chart_svg(std::string& out, const ChartSeries& s, const Limits& limits, double lo, double hi) {
  const size_t n = s.points.size();
  out += "<svg class=\"run\"" + series_attributes(s) + " data-n=\"" + std::to_string(n) + "\" width=\"" +
         px(run_width) + "\" height=\"" + px(chart_height) + "\" viewBox=\"0 0 " + px(run_width) + " " +
         px(chart_height) + "\">";
  const double right = run_width - 12;
  const Axis x{0, static_cast<double>(std::max<size_t>(n, 2) - 1), plot_left + 4, right - 4};
  const Axis y{lo, hi, plot_bottom, plot_top};
  text(out, run_width / 2, 14, "run chart in board order", "middle", "caption");
  for (const double l : {limits.low, limits.high})
    if (!std::isnan(l)) {
      line(out, plot_left, y.at(l), right, y.at(l), "limit");
      text(out, right, y.at(l) - 3, num(l), "end", "limit-label");
    }
  auto clipped = [&](double v) { return std::clamp(y.at(v), plot_top, plot_bottom); };
  // Up to this many runs each is a point with its numbers; beyond, runs are
  // drawn in groups of consecutive runs as the range of each group.
  constexpr size_t most_points = 1000;
  constexpr size_t most_groups = 400;
  if (n <= most_points) {
    for (size_t i = 0; i < n; ++i) {
      const ChartPoint& p = s.points[i];
      char board[8];
      std::snprintf(board, sizeof board, "%04d", p.board);
      out += "<circle class=\"" + std::string(fails(limits, p.value) ? "point bad" : "point") + "\" data-board=\"" +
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
      double low = s.points[i].value, high = low;
      for (size_t j = i; j < end; ++j) {
        low = std::min(low, s.points[j].value);
        high = std::max(high, s.points[j].value);
      }
      const double cx = x.at(static_cast<double>(i + end - 1) / 2);
      // A group shows at least a dot's height.
      const double top = clipped(high), bottom = std::max(clipped(low), top + 1.5);
      (fails(limits, low) || fails(limits, high) ? bad : good) += "M" + px(cx) + " " + px(top) + "V" + px(bottom);
    }
    out += "<path class=\"range\" d=\"" + good + "\"/><path class=\"range bad\" d=\"" + bad + "\"/>";
  }
  // A moving mean over about a twentieth of the runs: drift shows as its slope.
  if (n >= 10) {
    const size_t window = std::max<size_t>(5, n / 20);
    std::string points;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
      sum += s.points[i].value;
      if (i >= window) sum -= s.points[i - window].value;
      if (i + 1 >= window)
        points += px(x.at(static_cast<double>(i) - static_cast<double>(window - 1) / 2)) + "," +
                  px(clipped(sum / static_cast<double>(window))) + " ";
    }
    out += "<polyline class=\"trend\" points=\"" + points + "\"/>";
  }
  line(out, plot_left, plot_bottom, right, plot_bottom, "axis");
  line(out, plot_left, plot_top, plot_left, plot_bottom, "axis");
  for (const double t : ticks(lo, hi, 5)) text(out, plot_left - 5, y.at(t) + 4, num(t), "end");
  // Board numbers under the axis at a few places.
  const size_t labels = std::min<size_t>(n, 6);
  for (size_t k = 0; k < labels; ++k) {
    const size_t i = labels == 1 ? 0 : k * (n - 1) / (labels - 1);
    char board[8];
    std::snprintf(board, sizeof board, "%04d", s.points[i].board);
    text(out, x.at(static_cast<double>(i)), plot_bottom + 15, board);
  }
  text(out, run_width / 2, chart_height - 4, "board", "middle", "caption");
  out += "</svg>";
}

void yield_svg(std::string& out, const std::vector<YieldFigures>& yields) {
  constexpr double row = 34, label_width = 150, bar_width = 500, legend_width = 260;
  const double height = 30 + row * static_cast<double>(yields.size());
  const double width = label_width + bar_width + legend_width;
  out += "<svg class=\"yield\" width=\"" + px(width) + "\" height=\"" + px(height) + "\" viewBox=\"0 0 " + px(width) +
         " " + px(height) + "\">";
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
    text(out, label_width - 8, top + 17, std::string("type ") + f.pcb_type + "  " + test_key(f.test) + " " +
                                             test_name(f.test), "end");
    out += "<rect class=\"final\" x=\"" + px(x.at(0)) + "\" y=\"" + px(top) + "\" width=\"" +
           px(x.at(f.final_yield()) - x.at(0)) + "\" height=\"12\"><title>final yield " + final_ +
           " %</title></rect>";
    out += "<rect class=\"first-pass\" x=\"" + px(x.at(0)) + "\" y=\"" + px(top + 13) + "\" width=\"" +
           px(x.at(f.first_pass_yield()) - x.at(0)) + "\" height=\"12\"><title>first-pass yield " + first +
           " %</title></rect>";
    text(out, x.at(100) + 8, top + 10, std::string("final ") + final_ + " %", "start");
    text(out, x.at(100) + 8, top + 23,
         std::string("first pass ") + first + " %  (" + std::to_string(f.connectors) + " connectors)", "start");
    out += "</g>";
    top += row;
  }
  out += "</svg>";
}

const char* style = R"CSS(
body { font-family: sans-serif; margin: 24px; color: #222; background: #fff; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 32px; border-bottom: 1px solid #ccc; }
h3 { font-size: 15px; margin: 20px 0 6px; }
.chart-pair { display: flex; flex-wrap: wrap; align-items: flex-start; margin: 4px 0 10px; }
.chart-pair .title { width: 100%; font-size: 13px; font-weight: bold; margin: 6px 0 2px; }
.chart-pair .title .failing { color: #c0392b; font-weight: normal; }
svg { margin-right: 10px; background: #fafafa; border: 1px solid #e4e4e4; }
svg text { font-size: 10px; fill: #333; }
svg text.caption { font-size: 11px; fill: #555; }
svg text.limit-label { fill: #c0392b; }
svg text.beyond-label { fill: #8e44ad; }
.bar { fill: #4a78b5; } .bar.bad { fill: #c0392b; } .bar.beyond { fill: #8e44ad; }
.point { fill: #4a78b5; } .point.bad { fill: #c0392b; }
.range { fill: none; stroke: #4a78b5; stroke-width: 1.2; } .range.bad { stroke: #c0392b; }
.trend { fill: none; stroke: #333; stroke-width: 1.2; opacity: 0.7; }
.limit { stroke: #c0392b; stroke-width: 1.2; stroke-dasharray: 5 3; }
.axis { stroke: #666; stroke-width: 1; } .grid { stroke: #ddd; stroke-width: 1; }
.final { fill: #2e8b57; } .first-pass { fill: #9acd32; }
nav a { margin-right: 14px; }
p.note { color: #555; font-size: 13px; max-width: 60em; }
)CSS";

}  // namespace

Limits limits_of(Test test, const std::string& quantity) {
  if (quantity == "tol" && test == Test::cx) return {-cx_tol_limit, cx_tol_limit, "beyond 30 % either way warns"};
  if (quantity == "tol") return {NAN, rx_tol_limit, "above 0 % (Rx 1 % or more above Rmax) warns"};
  if (quantity == "hv_bias_v") return {hv_bias_min_v, NAN, "below 450 V: low output voltage"};
  return {hv_cross_charge_min_na, hv_leakage_max_na,
          "above 100 nA: high leakage; below 20 nA at the check moment: disconnected"};
}

Histogram make_histogram(const std::vector<double>& values, const Limits& limits, bool integer_values) {
  double lo = 0, hi = 0;
  const std::pair<double, double> bulk_range = bulk_of(values);
  value_range(bulk_range, limits, lo, hi);
  // Bins fine enough that the bulk of the values spreads over about 15 of
  // them, and no more than 120 bins over the whole range.
  const double bulk = bulk_range.second - bulk_range.first;
  Histogram h;
  h.width = std::max(nice_width(bulk / 15), nice_width((hi - lo) / 120));
  if (integer_values) h.width = std::max(1.0, std::round(h.width));
  h.first_edge = std::floor(lo / h.width) * h.width;
  const auto bins = static_cast<size_t>(std::floor((hi - h.first_edge) / h.width)) + 1;
  h.counts.assign(bins, 0);
  for (const double v : values) {
    const double at = std::floor((v - h.first_edge) / h.width);
    if (at < 0)
      ++h.below;
    else if (at >= static_cast<double>(bins))
      ++h.above;
    else
      ++h.counts[static_cast<size_t>(at)];
  }
  return h;
}

void ChartData::point(const Block& block, int line, const std::string& name, const std::string& quantity,
                      double value) {
  ChartSeries& s = series_[{block.pcb_type, static_cast<int>(block.test), line, quantity}];
  if (s.points.empty()) {
    s.pcb_type = block.pcb_type;
    s.test = block.test;
    s.line = line;
    s.name = name;
    s.quantity = quantity;
  }
  s.points.push_back({block.board, block.socket, block.started(), value});
}

void ChartData::add(const Block& block) {
  ++blocks;
  rows += static_cast<long>(block.rows.size());
  for (const Row& r : block.rows) {
    if (block.test != Test::hv) {
      if (r.has(tol)) point(block, r.line, r.name, "tol", r.value[tol]);
    } else if (r.name == "5s average") {
      for (const Column c : {hv_bias_v, ihvret_na, ignd_na}) point(block, 0, r.name, column_info[c].name, r.value[c]);
    }
  }
}

std::string html_page(const std::string& title, const ChartData& data, const std::vector<YieldFigures>& yields,
                      const std::string& since) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing on this page may load or run anything.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
  out += "<title>pptest-report: " + html_escape(title) + "</title>\n<style>" + style + "</style>\n</head>\n<body>\n";
  out += "<h1>Patch-panel test results</h1>\n<p>Results directory <b>" + html_escape(title) + "</b>";
  if (!since.empty()) out += ", runs since " + html_escape(since);
  out += ": " + std::to_string(data.blocks) + " blocks, " + std::to_string(data.rows) + " rows.</p>\n";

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
         "yield: some run passed. A run passes when its block is complete and shows no warning.</p>\n";
  if (yields.empty())
    out += "<p>No runs.</p>\n";
  else
    yield_svg(out, yields);

  for (const char t : types) {
    out += std::string("\n<h2 id=\"type-") + t + "\">Type " + t + "</h2>\n";
    for (const Test test : all_tests) {
      bool heading = false;
      for (const auto& [key, s] : data.series()) {
        if (s.pcb_type != t || s.test != test) continue;
        const Limits limits = limits_of(test, s.quantity);
        if (!heading) {
          out += std::string("<h3>") + test_key(test) + " " + test_name(test) + "</h3>\n";
          heading = true;
        }
        std::vector<double> values;
        values.reserve(s.points.size());
        for (const ChartPoint& p : s.points) values.push_back(p.value);
        int failing = 0;
        for (const double v : values) failing += fails(limits, v);
        double lo = 0, hi = 0;
        value_range(values, limits, lo, hi);
        const Histogram h = make_histogram(values, limits, s.quantity == "tol");
        // The histogram's bins decide the drawn range, so both charts share it.
        lo = h.first_edge;
        hi = h.first_edge + h.width * static_cast<double>(h.counts.size());
        out += "<div class=\"chart-pair\"><div class=\"title\">";
        if (s.line > 0)
          out += "Line " + std::to_string(s.line) + " " + html_escape(s.name) + ": ";
        out += quantity_label(test, s.quantity);
        out += " <span class=\"failing\">" + std::to_string(failing) + " of " + std::to_string(values.size()) +
               " outside the limits (" + limits.rule + ")</span></div>\n";
        histogram_svg(out, s, values, limits, h, lo, hi);
        out += "\n";
        run_chart_svg(out, s, limits, lo, hi);
        out += "</div>\n";
      }
    }
  }
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace report
