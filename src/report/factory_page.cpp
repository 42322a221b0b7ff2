// The database's page: what read_factory found, as HTML with inline SVG.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "report/factory_page.h"
#include "report/page.h"
#include "report/text.h"

namespace report {

namespace {

using page::attribute;
using page::Axis;
using page::fixed;
using page::line;
using page::num;
using page::px;
using page::text;

// A number for a label: four significant digits.
std::string short_num(double v) {
  // Scientific form comes in by itself for large and very small values: 123456 gives 1.235e+05,
  // while 12.3456 gives 12.35. The longest such text fits well within the buffer.
  char out[32];
  std::snprintf(out, sizeof out, "%.4g", v);
  return out;
}

// Days since 1970-01-01 of a YYYY-MM-DD date, and back.
long day_number(const std::string& day) {
  // The presets stay where the text can't be read, so an unreadable day counts as 1970-01-01, day
  // 0, and "2024-03" as the first of that month.
  int y = 1970, m = 1, d = 1;
  std::sscanf(day.c_str(), "%d-%d-%d", &y, &m, &d);
  // The year is counted from March, so January and February belong to the year before. That puts
  // the leap day at the very end of a year, where it shifts no other month.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // Months run from March = 0 to February = 11 here, and (153 * month + 2) / 5 gives the days
  // before each. For 1970-01-01 the year is 1969, the month 10 and doy 306; era 4 and doe 135080
  // then add up to 719468, which the last line takes off to give day 0.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of day_number, through the same 400-year eras of 146097 days and years that begin in
// March. The two must keep the same offset, or the dates on the axes would drift from the points
// drawn at them.
std::string day_text(long z) {
  z += 719468;
  // Integer division rounds towards zero, so a negative day is first moved down by 146096 to land
  // in the era below. Without it doe could turn negative.
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // The corrections take out the leap days, so that the last day of a long year stays in it: day
  // 1460 of an era is the 29 February that ends year 3, and (1460 - 1) / 365 gives 3 where 1460 /
  // 365 would give 4.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March: day 306 gives (5 * 306 + 2) / 153 = 10, which is January, and
  // the lines below make it day 1 of month 1. For months 1 and 2 the printed year is one higher,
  // undoing the shift to March.
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  char out[72];
  std::snprintf(out, sizeof out, "%04ld-%02ld-%02ld", (era * 400 + yoe) + (m <= 2), m, d);
  return out;
}

// A name other than these three gives an empty key, which the labels then simply show as nothing
// before the test's name.
const char* test_key_of(const std::string& test) {
  return test == "Cx-Test" ? "F2" : test == "HV-Test" ? "F3" : test == "Rx-Test" ? "F4" : "";
}
const char* test_class(const std::string& test) {
  return test == "Cx-Test" ? "cx" : test == "HV-Test" ? "hv" : "rx";
}
// The order matters twice: yield_trend_chart uses the position as the index into its sums and for
// the legend's place, and factory_page writes the yield cells in this order under fixed column
// headings.
const char* const tests[] = {"Cx-Test", "HV-Test", "Rx-Test"};

// Nothing to divide by gives a dash and not 0 %, so that "no connectors" can't be read as "all
// failed".
std::string percent(long long part, long long whole) {
  return whole > 0 ? fixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + " %" : "-";
}

// The same "tol" is named differently for Cx-Test than for the other tests. A quantity not listed
// here shows under its own raw name, so a new one still appears on the page.
std::string quantity_label(const LineKey& k) {
  if (k.quantity == "tol") return k.test == "Cx-Test" ? "Tol30 [%]" : "Tol [%]";
  if (k.quantity == "rx_ohm") return "Rx [ohm]";
  if (k.quantity == "hv_bias_v") return "HVBias, 5 s average [V]";
  if (k.quantity == "ihvret_na") return "IHVret, 5 s average [nA]";
  if (k.quantity == "ignd_na") return "Ignd, 5 s average [nA]";
  return k.quantity;
}

// A line number of 0 or less means the quantity belongs to no numbered line, and the "line ...:"
// part is left out. The result is plain text, so the caller has to escape it before it goes into
// HTML.
std::string line_label(const LineKey& k) {
  std::string s = std::string("type ") + k.pcb_type + " " + test_key_of(k.test) + " " + k.test + " ";
  if (k.line > 0) s += "line " + std::to_string(k.line) + " " + k.name + ": ";
  return s + quantity_label(k);
}

// NaN stands for "no limit on this side". Limits of NaN and 5 read "at most 5" with the unit, 2
// and 5 read "2 to 5", and two NaN read "none" without a unit.
std::string limits_text(double low, double high, const std::string& unit) {
  if (std::isnan(low) && std::isnan(high)) return "none";
  if (std::isnan(low)) return "at most " + num(high) + " " + unit;
  if (std::isnan(high)) return "at least " + num(low) + " " + unit;
  return num(low) + " to " + num(high) + " " + unit;
}

// Drawing sizes in the charts' own units; the page scales them to its width.
constexpr double chart_width = 1000;
// A chart with more days of rule breaks than this marks each without its words.
constexpr size_t few_breaks = 60;
// The plot runs from 56 to 904 of the 1000 units: the left margin holds the value ticks, the right
// one the names of the lines or the legend.
constexpr double plot_left = 56, plot_right = chart_width - 96;

// Date ticks over the days from..to: month starts over a long window, else
// every few days, never more than about eight.
std::vector<long> day_ticks(long from, long to) {
  std::vector<long> out;
  const long span = to - from + 1;
  // A window of one day, or one whose end lies before its start, still gets a single tick.
  if (span <= 1) return {from};
  if (span > 75) {
    const long months = span / 30 + 1;
    // Rounded up so that the ticks stay few: 365 days make 365 / 30 + 1 = 13 months, and (13 + 7)
    // / 8 = 2 labels every second month.
    const long every = std::max(1L, (months + 7) / 8);
    int y = 0, m = 0, d = 0;
    std::sscanf(day_text(from).c_str(), "%d-%d-%d", &y, &m, &d);
    for (long k = 0;; ++k) {
      // Starts at the first month start that isn't before the window, and may run past 12; the
      // next lines carry the excess into the year. From 2024-11-15, k = 0 gives month 12, so
      // 2024-12-01, and k = 1 gives month 13, so 2025-01-01.
      const int mm = m + (d == 1 ? 0 : 1) + static_cast<int>(k);
      char first[16];
      std::snprintf(first, sizeof first, "%04d-%02d-01", y + (mm - 1) / 12, (mm - 1) % 12 + 1);
      const long at = day_number(first);
      // The loop's only way out. It is tested before the tick is chosen, and is sure to come
      // because each round moves one month on.
      if (at > to) break;
      if (k % every == 0) out.push_back(at);
    }
  } else {
    // The span divided by 8 and rounded up: 30 days give a tick every 4 days, at most 8 ticks.
    const long every = std::max(1L, (span + 7) / 8);
    for (long at = from; at <= to; at += every) out.push_back(at);
  }
  return out;
}

// The axis passed in must be scaled in day numbers, as the charts do it, since the ticks are
// placed by their day number and only their labels are turned back into dates.
void day_axis(std::string& out, const Axis& x, double bottom, long from, long to) {
  line(out, plot_left, bottom, plot_right, bottom, "axis");
  for (const long t : day_ticks(from, to)) {
    line(out, x.at(static_cast<double>(t)), bottom, x.at(static_cast<double>(t)), bottom + 4, "axis");
    text(out, x.at(static_cast<double>(t)), bottom + 15, day_text(t));
  }
}

// One line's control chart: its daily means in time order against the
// centre line and the 3-sigma control limits of the baseline days, the
// test's limits, each day's lowest to highest value, the rule breaks, and
// the days with values outside the test's limits.
void control_chart(std::string& out, const ControlSeries& s, const std::string& since, const std::string& until,
                   int index) {
  // SVG counts y downwards, so top is the smaller number, and a higher value gets a smaller y.
  constexpr double height = 240, top = 30, bottom = 196;
  const LineFigures& f = s.figures;
  const long from = day_number(since), to = day_number(until);
  // The drawn range: the daily means and the control limits, and the
  // test's limits when they lie near; values far beyond it are clipped to
  // its edge, where their marks say what they are.
  double lo = INFINITY, hi = -INFINITY;
  // Only the means set the range, not each day's lowest and highest value: one wild reading would
  // otherwise press the whole curve flat.
  for (const ControlDay& d : s.days) lo = std::min(lo, d.mean), hi = std::max(hi, d.mean);
  // Without days the figures' mean stands in, as lo and hi would otherwise still be at their
  // infinite starting values.
  if (s.days.empty()) lo = hi = f.mean;
  for (const double l : {s.lower, s.upper, s.centre})
    if (!std::isnan(l)) lo = std::min(lo, l), hi = std::max(hi, l);
  // The width that "near" is measured by, at least 0.2 % of the largest magnitude so that a
  // perfectly steady line still has some reach. With a range of 9.9 to 10.1 it is 0.2, and test
  // limits from 9.3 to 10.7 are taken into the drawing.
  const double bulk = std::max(hi - lo, std::max(std::abs(lo), std::abs(hi)) * 0.002);
  auto near = [&](double l) { return !std::isnan(l) && l >= lo - 3 * bulk && l <= hi + 3 * bulk; };
  for (const double l : {f.low_limit, f.high_limit})
    if (near(l)) lo = std::min(lo, l), hi = std::max(hi, l);
  // A range of no width can't be scaled, so it is opened by 5 % to each side, or by 0.001 around
  // zero: a constant 10 is drawn from 9.5 to 10.5.
  if (hi - lo < 1e-9) {
    const double pad = std::max(std::abs(hi) * 0.05, 1e-3);
    lo -= pad, hi += pad;
  }
  const double margin = (hi - lo) * 0.08;
  lo -= margin, hi += margin;
  // Half a day is added at both ends, so that the first and last day have room for their whole
  // width, which the shading of the baseline uses.
  const Axis x{static_cast<double>(from) - 0.5, static_cast<double>(to) + 0.5, plot_left + 4, plot_right - 4};
  // Bottom is given before top, which turns the scale over so that higher values are drawn higher
  // up.
  const Axis y{lo, hi, bottom, top};
  // Clamps the drawn position and not the value, so the smaller y, top, is the lower bound. Means,
  // extremes, rings and triangles all go through it and so stay in the plot.
  auto clipped = [&](double v) { return std::clamp(y.at(v), top, bottom); };
  auto at_day = [&](const ControlDay& d) { return x.at(static_cast<double>(day_number(d.day))); };

  // The id must match the link that lines_table builds from the same index, the chart's position
  // in data.charts.
  out += "<svg class=\"control\" id=\"chart-" + std::to_string(index) + "\"" + attribute("data-station", f.key.station) +
         " data-type=\"" + std::string(1, f.key.pcb_type) + "\"" + attribute("data-test", f.key.test);
  if (f.key.line > 0) out += " data-line=\"" + std::to_string(f.key.line) + "\"";
  out += attribute("data-quantity", f.key.quantity) + " data-days=\"" + std::to_string(s.days.size()) +
         "\" data-centre=\"" + num(s.centre) + "\" data-lower=\"" + num(s.lower) + "\" data-upper=\"" + num(s.upper) +
         "\" data-lo=\"" + num(lo) + "\" data-hi=\"" + num(hi) + "\" viewBox=\"0 0 " + px(chart_width) + " " +
         px(height) + "\" preserveAspectRatio=\"xMinYMin meet\">";
  text(out, chart_width / 2, 16, "daily means in time order, control limits from the first baseline days (shaded)",
       "middle", "caption");
  // The baseline's days, shaded.
  long first_baseline = 0, last_baseline = -1;
  // Last before first means "none found yet", so the first baseline day sets both ends and later
  // ones move only the last. This counts on the days being in time order. The shading is one band,
  // so days between the two ends are covered even if they aren't baseline days themselves.
  for (const ControlDay& d : s.days) {
    if (!d.baseline) continue;
    const long n = day_number(d.day);
    if (last_baseline < first_baseline) first_baseline = n;
    last_baseline = n;
  }
  if (last_baseline >= first_baseline) {
    const double x0 = x.at(static_cast<double>(first_baseline) - 0.5), x1 = x.at(static_cast<double>(last_baseline) + 0.5);
    page::rect(out, "baseline", "", x0, top, x1 - x0, bottom - top, "baseline: the days the control limits come from");
  }
  for (const double t : page::ticks(lo, hi, 5)) text(out, plot_left - 5, y.at(t) + 4, short_num(t), "end");
  // The test's limits (or where they lie when far away), the centre line
  // and the control limits, each named at the right, the names moved apart
  // where the lines lie close together.
  struct Label {
    // The text's baseline, 4 units below the line it names, so that the words sit level with it.
    double y;
    std::string text;
    const char* cls;
  };
  std::vector<Label> labels;
  for (const double l : {f.low_limit, f.high_limit}) {
    // No limit on this side, so neither a line nor a name.
    if (std::isnan(l)) continue;
    if (l >= lo && l <= hi) {
      line(out, plot_left, y.at(l), plot_right, y.at(l), "limit");
      labels.push_back({y.at(l) + 4, "limit " + num(l), "limit-label"});
    } else {
      // A limit outside the drawn range gets no line, only its name at the edge it lies beyond,
      // with an arrow pointing that way.
      labels.push_back({l > hi ? top + 4 : bottom, std::string(l > hi ? "\u2191" : "\u2193") + " limit " + num(l),
                        "limit-label"});
    }
  }
  const struct {
    double value;
    const char* cls;
    const char* name;
  } control_lines[] = {{s.centre, "centre", "centre "}, {s.upper, "control-limit", "UCL "}, {s.lower, "control-limit", "LCL "}};
  for (const auto& c : control_lines) {
    if (std::isnan(c.value)) continue;
    // No clipping is needed: the range was widened to hold these three values whenever they aren't
    // NaN.
    line(out, plot_left, y.at(c.value), plot_right, y.at(c.value), c.cls);
    labels.push_back({y.at(c.value) + 4, c.name + short_num(c.value), "control-label"});
  }
  // The spacing below compares each name only with the one before it, so they must be in order
  // from the top down. Names at the same height keep the order they were added in, the test's
  // limits first.
  std::stable_sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.y < b.y; });
  // Each name is pushed to at least 11 units below the one above: 100, 103 and 104 become 100, 111
  // and 122.
  for (size_t i = 1; i < labels.size(); ++i) labels[i].y = std::max(labels[i].y, labels[i - 1].y + 11);
  // Pushing down can carry the last name past the plot. The whole stack then moves up by the
  // excess, which keeps the gaps: with the last at 215 and the bound at 206, all move up by 9. The
  // names at the top are held at 10 or lower on the page.
  const double overshoot = labels.empty() ? 0 : labels.back().y - (bottom + 10);
  for (Label& l : labels) {
    if (overshoot > 0) l.y -= overshoot;
    text(out, plot_right + 4, std::max(l.y, 10.0), l.text, "start", l.cls);
  }
  // Each day's lowest to highest value, then the means.
  std::string extremes, means;
  // All days go into one path and one polyline, not an element each, which keeps a long window's
  // page small. Each "M x y V y" is a separate vertical stroke from the day's lowest to its
  // highest value.
  for (const ControlDay& d : s.days) {
    extremes += "M" + px(at_day(d)) + " " + px(clipped(d.min)) + "V" + px(clipped(d.max));
    means += px(at_day(d)) + "," + px(clipped(d.mean)) + " ";
  }
  if (!s.days.empty()) {
    out += "<path class=\"extremes\" d=\"" + extremes + "\"/>";
    out += "<polyline class=\"means\" points=\"" + means + "\"/>";
  }
  // The rule breaks, a ring on the day's mean; with its rules and a tooltip
  // while there are few of them (a line that drifts all year breaks them
  // on most days: then a ring each, the day alone).
  size_t broken = 0;
  // Counted ahead of the drawing, since the number decides for every ring alike whether it carries
  // its rules.
  for (const ControlDay& d : s.days) broken += !d.rules.empty();
  for (const ControlDay& d : s.days) {
    if (d.rules.empty()) continue;
    out += "<circle class=\"break\"" + attribute("data-day", d.day) + " cx=\"" + px(at_day(d)) + "\" cy=\"" +
           px(clipped(d.mean)) + "\" r=\"5\"";
    if (broken > few_breaks) {
      out += "/>";
      continue;
    }
    out += attribute("data-rules", d.rules) + " data-mean=\"" + num(d.mean) + "\"><title>" +
           html_escape(d.day + ": mean " + num(d.mean) + " " + f.unit + ": " + d.rules) + "</title></circle>";
  }
  // A day with values outside the test's limits: a red triangle of its own
  // size at the worst value (at the chart's edge when beyond it), with how many.
  for (const ControlDay& d : s.days) {
    if (d.outside == 0) continue;
    // One value stands for the day: the highest if it passes the upper limit, else the lowest.
    // With limits 9 to 11, a day from 8 to 12 is marked at 12, and its low values show only in the
    // count.
    const bool high = !std::isnan(f.high_limit) && d.max > f.high_limit;
    const double value = high ? d.max : d.min;
    const double cx = at_day(d), cy = clipped(value);
    // The triangle points at the limit it broke and its body lies towards the middle, so a mark
    // clipped to the edge stays almost wholly inside. At the top edge, 30, the tip is at 29 and
    // the base at 38.
    const double tip = high ? cy - 1 : cy + 1, base = high ? cy + 8 : cy - 8;
    // The count beside it, inside the plot (over the dates when low).
    out += "<path class=\"outside\"" + attribute("data-day", d.day) + " data-outside=\"" + std::to_string(d.outside) +
           "\" data-value=\"" + num(value) + "\" d=\"M" + px(cx) + " " + px(tip) + "L" + px(cx + 5) + " " + px(base) +
           "L" + px(cx - 5) + " " + px(base) + "Z\"><title>" +
           html_escape(d.day + ": " + std::to_string(d.outside) + " of " + std::to_string(d.n) +
                       " values outside the limits, the worst " + num(value) + " " + f.unit) +
           "</title></path>";
    text(out, cx + 6, high ? std::max(tip + 8, top + 8) : std::min(base + 3, bottom - 2), std::to_string(d.outside),
         "start", "fail-count");
  }
  // The axes come last, so that they are painted over the marks that touch them.
  line(out, plot_left, top, plot_left, bottom, "axis");
  day_axis(out, x, bottom, from, to);
  text(out, plot_left - 5, top - 8, f.unit, "end", "caption");
  out += "</svg>\n";
}

// The Pareto of the causes: a bar each, the most frequent first, and the
// share of all failures up to it.
void pareto_chart(std::string& out, const std::vector<Cause>& causes) {
  constexpr size_t most = 15;
  constexpr double row = 18, label_width = 360, bar_from = 370, bar_to = 820;
  // Only the first 15 causes are drawn, but the total below counts them all. The last share may
  // therefore stay under 100 %, which shows how much the chart leaves out.
  const size_t shown = std::min(causes.size(), most);
  long long total = 0;
  for (const Cause& c : causes) total += c.failures;
  const double height = 30 + row * static_cast<double>(shown);
  out += "<svg class=\"pareto\" viewBox=\"0 0 " + px(chart_width) + " " + px(height) +
         "\" preserveAspectRatio=\"xMinYMin meet\">";
  text(out, bar_from, 14, "failures", "start", "caption");
  text(out, chart_width - 8, 14, "share, up to here", "end", "caption");
  // The first cause sets the scale, so the causes must come sorted with the most frequent first,
  // or bars would run past the end. With no causes the scale falls back to 1, as there is no first
  // one to ask.
  const Axis x{0, static_cast<double>(causes.empty() ? 1 : causes.front().failures), bar_from, bar_to};
  long long running = 0;
  for (size_t i = 0; i < shown; ++i) {
    const Cause& c = causes[i];
    // Summed along the rows for the right-hand column: failures of 50, 30 and 20 show 50.0 %, 80.0
    // % and 100.0 %.
    running += c.failures;
    const double top = 22 + row * static_cast<double>(i);
    std::string label = std::string(test_key_of(c.test)) + "  " + c.cause;
    // Cut to 64 bytes, the dots included, to fit left of the bars. The whole cause stays in the
    // bar's data-cause and tooltip.
    if (label.size() > 64) label = label.substr(0, 61) + "...";
    text(out, label_width, top + 11, label, "end");
    // A bar of a cause is never thinner than a few units, however rare.
    const double w = std::max(x.at(static_cast<double>(c.failures)) - bar_from, 4.0);
    page::rect(out, "pareto-bar", attribute("data-cause", c.cause) + attribute("data-test", c.test) +
                   " data-failures=\"" + std::to_string(c.failures) + "\"",
               bar_from, top + 2, w, row - 5, c.cause + ": " + std::to_string(c.failures) + " failures");
    text(out, bar_from + w + 4, top + 11, std::to_string(c.failures), "start");
    text(out, chart_width - 8, top + 11, percent(running, total), "end");
  }
  out += "</svg>\n";
}

// Handed to page::head by factory_page. The selectors are the class names written as plain strings
// by the charts and tables here, so a name changed in one place must be changed in the other.
const char* const factory_style = R"CSS(
svg.control, svg.pareto { width: 100%; max-width: 1400px; margin: 4px 0 10px; }
.baseline { fill: #eef3e8; }
.centre { stroke: #2e7d32; stroke-width: 1.2; } .control-limit { stroke: #1565c0; stroke-width: 1.2; stroke-dasharray: 6 3; }
svg text.control-label { fill: #1565c0; }
.extremes { stroke: #9bb5d6; stroke-width: 1; fill: none; }
.means { fill: none; stroke: #4a78b5; stroke-width: 1.4; }
.break { fill: none; stroke: #e67e22; stroke-width: 2; }
.outside { fill: #c0392b; }
.pareto-bar { fill: #c0392b; }
td.bad { color: #c0392b; font-weight: bold; }
)CSS";

// Adds up the counts before dividing, so that a busy day weighs more than a quiet one: 1 of 1 and
// 50 of 99 give "51.0 % (100)", not the average of the two days' shares, about 75 %.
std::string fpy_cell(const std::vector<YieldDay>& days, const std::string& test) {
  long long connectors = 0, first = 0;
  for (const YieldDay& d : days)
    if (d.test == test) connectors += d.connectors, first += d.first_passed;
  return percent(first, connectors) + (connectors > 0 ? " (" + std::to_string(connectors) + ")" : "");
}

// The pointers are borrowed from the caller's data, and the map gives the chart's index for each
// line that has one. A line without a chart is listed by its plain name, since a link would lead
// nowhere.
void lines_table(std::string& out, const std::vector<const LineFigures*>& lines, const std::map<LineKey, int>& charted) {
  out += "<table class=\"lines\"><tr><th>type</th><th>test</th><th>line</th><th>quantity</th><th>n</th><th>mean</th>"
         "<th>sd</th><th>lowest</th><th>highest</th><th>limits</th><th>outside</th><th>Cpk</th><th>rule breaks</th>"
         "</tr>\n";
  for (const LineFigures* f : lines) {
    const LineKey& k = f->key;
    const auto chart = charted.find(k);
    std::string name = k.line > 0 ? std::to_string(k.line) + " " + k.name : k.name;
    // Escaped before the link is wrapped around it; the other way round, the link's own tags would
    // be escaped too.
    name = html_escape(name);
    if (chart != charted.end()) name = "<a href=\"#chart-" + std::to_string(chart->second) + "\">" + name + "</a>";
    // The three last columns are marked each on its own, so the table shows which of the reasons
    // applies: values outside, a Cpk below 1.33, or rule breaks. A Cpk of NaN isn't marked.
    out += "<tr" + attribute("data-station", k.station) + attribute("data-name", k.name) + attribute("data-quantity", k.quantity) +
           "><td class=\"text\">" + std::string(1, k.pcb_type) + "</td><td class=\"text\">" + test_key_of(k.test) + " " +
           html_escape(k.test) + "</td><td class=\"text\">" + name + "</td><td class=\"text\">" +
           html_escape(quantity_label(k)) + "</td><td>" + std::to_string(f->n) + "</td><td>" + num(f->mean) +
           "</td><td>" + num(f->sd) + "</td><td>" + num(f->min) + "</td><td>" + num(f->max) + "</td><td class=\"text\">" +
           html_escape(limits_text(f->low_limit, f->high_limit, f->unit)) + "</td><td" +
           (f->outside > 0 ? " class=\"bad\"" : "") + ">" + std::to_string(f->outside) + "</td><td" +
           (!std::isnan(f->cpk) && f->cpk < 1.33 ? " class=\"bad\"" : "") + ">" + fixed(f->cpk, 2) + "</td><td" +
           (f->breaks > 0 ? " class=\"bad\"" : "") + ">" + std::to_string(f->breaks) +
           (f->breaks > 0 ? ", last " + html_escape(f->last_break) : "") + "</td></tr>\n";
  }
  out += "</table>\n";
}

}  // namespace

// Sorts the days into groups of equal length, adds up the connectors of each group and test, and
// draws from the sums: grey bars of the volume first, then a curve for each test over them. Both
// dates must be filled in, as the groups are counted from the first one.
void yield_trend_chart(std::string& out, const std::string& station, const std::vector<YieldDay>& days,
                       const std::string& since, const std::string& until) {
  constexpr double height = 230, top = 30, bottom = 190, volume_height = 36;
  const long from = day_number(since), to = day_number(until);
  const long span = to - from + 1;
  // At most about 180 points a test: days gathered into weeks (or more).
  const long group = span <= 180 ? 1 : 7 * ((span + 7 * 180 - 1) / (7 * 180));
  // Rounded up, so the last group may reach beyond the window: 365 days in weeks make 53 groups,
  // the last with a single day.
  const long groups = (span + group - 1) / group;
  struct Sum {
    long long connectors = 0, first_passed = 0;
  };
  // At least one group, so that the vectors are never empty even if the window ends before it
  // starts. The inner index follows the order of the tests array.
  std::vector<std::array<Sum, 3>> sums(static_cast<size_t>(std::max(groups, 1L)));
  std::vector<long long> volume(sums.size());
  for (const YieldDay& d : days) {
    const long g = (day_number(d.day) - from) / group;
    // Keeps the index within sums and volume, which have no bounds check of their own.
    if (g < 0 || g >= groups) continue;
    for (size_t t = 0; t < 3; ++t) {
      if (d.test != tests[t]) continue;
      sums[static_cast<size_t>(g)][t].connectors += d.connectors;
      sums[static_cast<size_t>(g)][t].first_passed += d.first_passed;
      volume[static_cast<size_t>(g)] += d.connectors;
    }
  }
  double lowest = 100;
  // Starts at 1 and not 0, so that the volume's scale has a width even when there are no
  // connectors at all.
  long long most = 1;
  for (size_t g = 0; g < sums.size(); ++g) {
    most = std::max(most, volume[g]);
    for (const Sum& s : sums[g])
      if (s.connectors > 0)
        lowest = std::min(lowest, 100.0 * static_cast<double>(s.first_passed) / static_cast<double>(s.connectors));
  }
  // The tens below the lowest yield less 5, but never above 80 or below 0: 87 and 100 both start
  // the axis at 80, 72 at 60, and 3 at 0. Small dips thus don't look dramatic, and deep ones still
  // fit.
  const double lo = std::max(0.0, std::min(80.0, std::floor((lowest - 5) / 10) * 10));
  // Ends with the last whole group and not with the last day, so that all groups are equally wide.
  const Axis x{static_cast<double>(from) - 0.5, static_cast<double>(from + groups * group) - 0.5, plot_left + 4,
               plot_right - 4};
  const Axis y{lo, 100, bottom, top};
  // A second scale that shares the baseline but uses only the lowest 36 units, with the busiest
  // group at full height.
  const Axis v{0, static_cast<double>(most), bottom, bottom - volume_height};
  out += "<svg class=\"yield-trend\"" + attribute("data-station", station) + " data-group-days=\"" +
         std::to_string(group) + "\" viewBox=\"0 0 " + px(chart_width) + " " + px(height) +
         "\" preserveAspectRatio=\"xMinYMin meet\">";
  text(out, chart_width / 2, 16,
       std::string("first-pass yield per ") + (group == 1 ? "day" : std::to_string(group) + " days") +
           " (the connectors whose first run it was; grey: how many)",
       "middle", "caption");
  for (const double t : page::ticks(lo, 100, 5)) {
    line(out, plot_left, y.at(t), plot_right, y.at(t), "grid");
    text(out, plot_left - 5, y.at(t) + 4, num(t) + " %", "end");
  }
  const double slot = (x.to - x.from) / static_cast<double>(groups);
  for (size_t g = 0; g < sums.size(); ++g) {
    if (volume[g] == 0) continue;
    const double x0 = x.at(static_cast<double>(from + static_cast<long>(g) * group) - 0.5);
    // One unit less than the slot leaves a gap between neighbouring bars. The height below is at
    // least 1, so that a group with very few connectors still shows.
    const double w = std::max(slot - 1, 0.6);
    const double h = std::max(bottom - v.at(static_cast<double>(volume[g])), 1.0);
    page::rect(out, "volume", " data-connectors=\"" + std::to_string(volume[g]) + "\"", x0 + (slot - w) / 2, bottom - h,
               w, h, std::to_string(volume[g]) + " connectors");
  }
  for (size_t t = 0; t < 3; ++t) {
    // Kept apart so that the circles are written after the curve and painted on top of it, where
    // the pointer can reach their tooltips.
    std::string points, marks;
    for (size_t g = 0; g < sums.size(); ++g) {
      const Sum& s = sums[g][t];
      // A group without connectors has no yield, and the division below would have none to divide
      // by. The curve runs straight across to the next point.
      if (s.connectors == 0) continue;
      // The last group may reach beyond the window, so the day named in its tooltip is held to the
      // window's end.
      const long first = from + static_cast<long>(g) * group, last = std::min(to, first + group - 1);
      const double yield = 100.0 * static_cast<double>(s.first_passed) / static_cast<double>(s.connectors);
      // The middle of the group: for a week it is the first day plus 3, for a single day the day
      // itself.
      const double cx = x.at(static_cast<double>(first) + static_cast<double>(group - 1) / 2), cy = y.at(yield);
      points += px(cx) + "," + px(cy) + " ";
      marks += std::string("<circle class=\"fpy ") + test_class(tests[t]) + "\" data-test=\"" + tests[t] +
               "\" data-from=\"" + day_text(first) + "\" data-to=\"" + day_text(last) + "\" data-connectors=\"" +
               std::to_string(s.connectors) + "\" data-first-passed=\"" + std::to_string(s.first_passed) +
               "\" data-yield=\"" + fixed(yield, 2) + "\" cx=\"" + px(cx) + "\" cy=\"" + px(cy) + "\" r=\"2.6\"><title>" +
               test_key_of(tests[t]) + " " + tests[t] + ", " + day_text(first) + (group > 1 ? " to " + day_text(last) : "") +
               ": " + fixed(yield, 1) + " % (" + std::to_string(s.first_passed) + " of " + std::to_string(s.connectors) +
               " connectors)</title></circle>";
    }
    if (points.empty()) continue;
    out += std::string("<polyline class=\"fpy-line ") + test_class(tests[t]) + "\" points=\"" + points + "\"/>" + marks;
    // The legend.
    const double lx = plot_right + 8, ly = top + 14 * static_cast<double>(t) + 4;
    out += std::string("<circle class=\"fpy ") + test_class(tests[t]) + " legend\" cx=\"" + px(lx) + "\" cy=\"" +
           px(ly - 3) + "\" r=\"3\"/>";
    text(out, lx + 6, ly, std::string(test_key_of(tests[t])) + " " + tests[t], "start");
  }
  line(out, plot_left, top, plot_left, bottom, "axis");
  day_axis(out, x, bottom, from, to);
  out += "</svg>\n";
}

// Builds the page from top to bottom in one string: the heading, the links, the tables over all
// stations, then a section for each station with its yield, control charts and table. Links and
// targets are tied by position only: "station-" by the place in data.stations plus 1, "chart-" by
// the place in data.charts, so these must not be reordered in between.
std::string factory_page(const FactoryData& data, const std::string& database) {
  const FactoryFilter& filter = data.filter;
  std::string out = page::head("pptest-report: " + (filter.station.empty() ? std::string("every station") : filter.station),
                               factory_style);
  out += "<h1>Patch-panel test results" + (filter.station.empty() ? std::string() : " of " + html_escape(filter.station)) +
         "</h1>\n<p>Database <b>" + html_escape(database) + "</b>";
  // An empty first day means there were no runs. The page is closed and returned here, before the
  // charts, which need both dates.
  if (data.since.empty()) {
    out += ": no runs.</p>\n</body>\n</html>\n";
    return out;
  }
  out += ", the days " + html_escape(data.since) + " to " + html_escape(data.until);
  std::string only;
  // A zero character means that no type was chosen. Each part added starts with a space, so "only"
  // can be put directly before them.
  if (filter.pcb_type) only += std::string(" type ") + filter.pcb_type;
  if (!filter.test.empty()) only += std::string(" ") + test_key_of(filter.test) + " " + filter.test;
  if (!only.empty()) out += ", only" + html_escape(only);
  out += ". Page made " + page::made_now() + ".</p>\n";

  // Which chart each station's lines have, in page order.
  std::map<LineKey, int> charted;
  // The index stored here must be the one given to control_chart further down, as both become the
  // same "chart-" name.
  for (size_t i = 0; i < data.charts.size(); ++i) charted[data.charts[i].figures.key] = static_cast<int>(i);

  out += "<nav><a href=\"#stations\">stations</a>";
  // Under the same condition as the section it leads to; the two must change together.
  if (filter.station.empty()) out += "<a href=\"#yield\">yield of all stations</a>";
  out += "<a href=\"#pareto\">causes of failure</a><a href=\"#faults\">equipment faults</a>";
  for (size_t i = 0; i < data.stations.size(); ++i)
    out += "<a href=\"#station-" + std::to_string(i + 1) + "\">" + html_escape(data.stations[i].name) + "</a>";
  out += "</nav>\n";

  out += "<h2 id=\"stations\">Stations</h2>\n<p class=\"note\">First-pass yield: of the connectors (a socket of a board, "
         "one test) whose first judged run lies in these days, the share whose first run passed (in brackets: how "
         "many). A line needs a look when a value lay outside its limits, a control rule broke, or its Cpk is below "
         "1.33.</p>\n<table class=\"stations\"><tr><th>station</th><th>zone</th><th>results directories</th>"
         "<th>F2 Cx-Test</th><th>F3 HV-Test</th><th>F4 Rx-Test</th><th>runs</th><th>not judged</th>"
         "<th>equipment faults</th><th>lines needing a look</th></tr>\n";
  for (size_t i = 0; i < data.stations.size(); ++i) {
    const StationRow& s = data.stations[i];
    const auto y = data.yields.find(s.name);
    // Stands in for a station without yield figures. As a named vector of the same type as the
    // map's values it lets days refer to either one without copying, and the row then shows zeros
    // and dashes.
    const std::vector<YieldDay> none;
    const std::vector<YieldDay>& days = y == data.yields.end() ? none : y->second;
    long long runs = 0, unjudged = 0, faults = 0;
    for (const YieldDay& d : days) runs += d.runs, unjudged += d.unjudged;
    for (const FaultRow& f : data.faults)
      if (f.station == s.name) faults += f.faults;
    int look = 0;
    for (const LineFigures& f : data.lines) look += f.key.station == s.name && f.needs_look();
    std::string dirs;
    // Each directory is escaped by itself, since the breaks between them must remain as HTML.
    for (const std::string& d : s.directories) dirs += (dirs.empty() ? "" : "<br>") + html_escape(d);
    out += "<tr" + attribute("data-station", s.name) + "><td class=\"text\"><a href=\"#station-" + std::to_string(i + 1) +
           "\">" + html_escape(s.name) + "</a></td><td class=\"text\">" + html_escape(s.zone) +
           "</td><td class=\"text\">" + dirs + "</td>";
    for (const char* t : tests) out += "<td>" + fpy_cell(days, t) + "</td>";
    out += "<td>" + std::to_string(runs) + "</td><td>" + std::to_string(unjudged) + "</td><td" +
           (faults > 0 ? " class=\"bad\"" : "") + ">" + std::to_string(faults) + "</td><td" +
           (look > 0 ? " class=\"bad\"" : "") + ">" + std::to_string(look) + "</td></tr>\n";
  }
  out += "</table>\n";

  if (filter.station.empty()) {
    out += "<h2 id=\"yield\">First-pass yield of all stations</h2>\n";
    // The sums over all stations are kept under the empty name, next to the stations' own entries
    // in the same map.
    const auto all = data.yields.find("");
    if (all != data.yields.end())
      yield_trend_chart(out, "", all->second, data.since, data.until);
    else
      out += "<p>No judged runs in these days.</p>\n";
  }

  out += "<h2 id=\"pareto\">What failed most (Pareto)</h2>\n";
  if (data.causes.empty()) {
    out += "<p>No failed runs in these days.</p>\n";
  } else {
    out += "<p class=\"note\">The causes of the failed runs, the measured number taken out of each station's text "
           "(#); beside each, the values it was given with. \"(screen only)\": a value outside its limits that the "
           "station shows only on its screen.</p>\n";
    pareto_chart(out, data.causes);
    out += "<table class=\"causes\"><tr><th>test</th><th>cause</th><th>failures</th><th>values</th>"
           "<th>lines most struck</th></tr>\n";
    for (const Cause& c : data.causes) {
      std::string values = "-";
      // A mean of NaN says the cause came with no measured value, and the dash stays.
      if (!std::isnan(c.value_mean))
        values = num(c.value_min) + " to " + num(c.value_max) + " " + c.unit + ", mean " + num(c.value_mean);
      std::string lines;
      // The first three at most, in the order they come, each with its count, as in "A (5), B
      // (3)".
      for (size_t i = 0; i < c.lines.size() && i < 3; ++i)
        lines += (i ? ", " : "") + c.lines[i].first + " (" + std::to_string(c.lines[i].second) + ")";
      out += "<tr" + attribute("data-cause", c.cause) + "><td class=\"text\">" + test_key_of(c.test) + " " +
             html_escape(c.test) + "</td><td class=\"text\">" + html_escape(c.cause) + "</td><td>" +
             std::to_string(c.failures) + "</td><td class=\"text\">" + html_escape(values) + "</td><td class=\"text\">" +
             html_escape(lines) + "</td></tr>\n";
    }
    out += "</table>\n";
  }

  out += "<h2 id=\"faults\">Equipment faults</h2>\n";
  if (data.faults.empty()) {
    out += "<p>No card reported a fault in these days.</p>\n";
  } else {
    out += "<p class=\"note\">A card's own message: the board was not tested, and the run is not judged.</p>\n"
           "<table class=\"faults\"><tr><th>station</th><th>card</th><th>message</th><th>times</th><th>runs</th>"
           "<th>first day</th><th>last day</th></tr>\n";
    for (const FaultRow& f : data.faults)
      out += "<tr" + attribute("data-station", f.station) + "><td class=\"text\">" + html_escape(f.station) +
             "</td><td class=\"text\">" + html_escape(f.card) + "</td><td class=\"text\">" + html_escape(f.message) +
             "</td><td>" + std::to_string(f.faults) + "</td><td>" + std::to_string(f.runs) + "</td><td class=\"text\">" +
             html_escape(f.first_day) + "</td><td class=\"text\">" + html_escape(f.last_day) + "</td></tr>\n";
    out += "</table>\n";
  }

  for (size_t i = 0; i < data.stations.size(); ++i) {
    const StationRow& s = data.stations[i];
    out += "\n<h2 id=\"station-" + std::to_string(i + 1) + "\">Station " + html_escape(s.name) + "</h2>\n";
    if (!s.zone.empty()) out += "<p class=\"note\">Its runs' times in the zone " + html_escape(s.zone) + ".</p>\n";
    const auto y = data.yields.find(s.name);
    if (y != data.yields.end())
      yield_trend_chart(out, s.name, y->second, data.since, data.until);
    else
      out += "<p>No judged runs in these days.</p>\n";
    // Pointers into data.lines, which stays unchanged while the page is built, so the figures
    // needn't be copied for each station.
    std::vector<const LineFigures*> lines;
    for (const LineFigures& f : data.lines)
      if (f.key.station == s.name) lines.push_back(&f);
    // Goes through the charts of all stations and skips the others' instead of counting anew for
    // each station, because c must remain the page-wide index that the links use.
    for (size_t c = 0; c < data.charts.size(); ++c) {
      const ControlSeries& series = data.charts[c];
      if (series.figures.key.station != s.name) continue;
      const LineFigures& f = series.figures;
      out += "<div class=\"title\"" + attribute("data-station", s.name) + ">" + html_escape(line_label(f.key)) +
             " <span class=\"failing\">" + std::to_string(f.outside) + " of " + std::to_string(f.n) +
             " outside the limits (" + html_escape(limits_text(f.low_limit, f.high_limit, f.unit)) + "), " +
             std::to_string(f.breaks) + " rule break(s)</span> <span class=\"stats\">mean " + num(f.mean) + ", sd " +
             num(f.sd) + ", Cpk " + fixed(f.cpk, 2) + "</span></div>\n";
      control_chart(out, series, data.since, data.until, static_cast<int>(c));
    }
    const auto left = data.charts_left_out.find(s.name);
    if (left != data.charts_left_out.end())
      out += "<p class=\"note\">" + std::to_string(left->second) +
             " more lines need a look (in the table below): the page of this station alone (--station) draws them "
             "all.</p>\n";
    // With one station chosen the table is headed as every line, otherwise as only those that need
    // a look. An empty list is therefore reported as good news only on the page of all stations.
    if (!lines.empty()) {
      out += "<h3>" + std::string(filter.station.empty() ? "Lines that need a look" : "Every line") + "</h3>\n";
      lines_table(out, lines, charted);
    } else if (filter.station.empty()) {
      out += "<p>Every line within its limits and in control.</p>\n";
    }
  }
  if (filter.station.empty() && data.lines_in_control > 0)
    out += "<p class=\"note\">" + std::to_string(data.lines_in_control) +
           " lines of the stations are within their limits, in control, and of a Cpk of 1.33 or more: they are "
           "not listed.</p>\n";
  out += "</body>\n</html>\n";
  return out;
}

}  // namespace report
