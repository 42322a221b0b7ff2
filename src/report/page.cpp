/*
 * Builds the HTML and SVG text that charts and pages are made of. The drawing functions append to
 * a string the caller owns, so elements stand, and paint over each other, in the order of the
 * calls; coordinates go through px() and visible text through html_escape(). ticks() takes its
 * step from nice_width(). head() has to come first, since it opens the document and its body, and
 * it leaves both open for the caller to close.
 */
#include "report/page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "report/text.h"

namespace report::page {

namespace {

// Goes inline into the page by way of head(). The class names here must match those handed to
// text(), line() and rect(): a line whose class sets no stroke is not drawn at all.
const char* const common_style = R"CSS(
body { font-family: sans-serif; margin: 16px 24px; color: #222; background: #fff; }
h1 { font-size: 22px; } h2 { font-size: 18px; margin-top: 32px; border-bottom: 1px solid #ccc; }
h3 { font-size: 15px; margin: 20px 0 6px; }
.chart-pair { display: flex; align-items: flex-start; gap: 10px; margin: 4px 0 12px; }
.chart-pair svg.histogram { flex: 42 1 0; min-width: 0; }
.chart-pair svg.run { flex: 58 1 0; min-width: 0; }
.title { font-size: 13px; font-weight: bold; margin: 8px 0 2px; }
.title .failing { color: #c0392b; font-weight: normal; }
.title .stats { color: #555; font-weight: normal; }
svg { display: block; background: #fafafa; border: 1px solid #e4e4e4; }
svg.yield { width: 100%; max-width: 1200px; }
svg text { font-size: 10px; fill: #333; }
svg text.caption { font-size: 11px; fill: #555; }
svg text.vertical { writing-mode: vertical-rl; }
svg text.limit-label { fill: #c0392b; } svg text.fail-count { fill: #c0392b; font-weight: bold; }
.bar { fill: #4a78b5; } .bar.bad { fill: #c0392b; } .bar.beyond { opacity: 0.75; }
.point { fill: #4a78b5; } .point.bad { fill: #c0392b; }
.range { fill: none; stroke: #4a78b5; stroke-width: 1.2; } .range.bad { stroke: #c0392b; }
.trend { fill: none; stroke: #333; stroke-width: 1.2; opacity: 0.7; }
.limit { stroke: #c0392b; stroke-width: 1.2; stroke-dasharray: 5 3; }
.axis { stroke: #666; stroke-width: 1; } .grid { stroke: #ddd; stroke-width: 1; }
.final { fill: #2e8b57; } .first-pass { fill: #9acd32; }
table { border-collapse: collapse; font-size: 13px; margin: 6px 0 12px; }
th, td { border: 1px solid #ddd; padding: 3px 8px; text-align: right; }
th { background: #f0f0f0; } td.text { text-align: left; }
nav a { margin-right: 14px; }
svg.yield-trend { width: 100%; max-width: 1400px; margin: 4px 0 10px; }
.fpy.cx { fill: #1f77b4; } .fpy.hv { fill: #d62728; } .fpy.rx { fill: #2ca02c; }
.fpy-line { fill: none; stroke-width: 1.3; opacity: 0.8; }
.fpy-line.cx { stroke: #1f77b4; } .fpy-line.hv { stroke: #d62728; } .fpy-line.rx { stroke: #2ca02c; }
.volume { fill: #ccc; }
p.note { color: #555; font-size: 13px; max-width: 60em; }
)CSS";

}  // namespace

std::string num(double v) {
  if (std::isnan(v)) return "-";
  char text[32];
  // Six significant digits without trailing zeros: 0.50 gives 0.5, and 1234567 gives 1.23457e+06.
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string px(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

double nice_width(double raw) {
  // Written as a negation so that NaN is caught along with zero and negative values, for which
  // log10 gives no usable power.
  if (!(raw > 0)) return 1;
  // For raw 37 the power is 10, and of 10, 20, 50 and 100 the first that is not below 37 is 50.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

void text(std::string& out, double x, double y, const std::string& s, const char* anchor, const char* cls) {
  out += "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" + anchor + "\"";
  if (*cls) out += std::string(" class=\"") + cls + "\"";
  out += ">" + html_escape(s) + "</text>";
}

void line(std::string& out, double x1, double y1, double x2, double y2, const char* cls) {
  out += "<line x1=\"" + px(x1) + "\" y1=\"" + px(y1) + "\" x2=\"" + px(x2) + "\" y2=\"" + px(y2) +
         "\" class=\"" + cls + "\"/>";
}

void rect(std::string& out, const std::string& cls, const std::string& data, double x, double y, double w, double h,
          const std::string& title) {
  // Only the title is escaped here; cls and data go in as they are. Browsers show a title child as
  // the tooltip.
  out += "<rect class=\"" + cls + "\"" + data + " x=\"" + px(x) + "\" y=\"" + px(y) + "\" width=\"" + px(w) +
         "\" height=\"" + px(h) + "\"><title>" + html_escape(title) + "</title></rect>";
}

std::vector<double> ticks(double lo, double hi, int count, double least_step) {
  // For 3..47 and a count of 5 the raw step 8.8 becomes 10, which gives the ticks 10, 20, 30 and
  // 40. A range of no width gets step 1, or least_step if that is larger.
  const double step = std::max(nice_width((hi - lo) / count), least_step);
  std::vector<double> out;
  // The small allowance keeps a last tick that summed rounding errors push just past hi. A value
  // that close to zero becomes a plain 0, so that no label reads -0 or 1e-17.
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step)
    out.push_back(std::abs(v) < step * 1e-9 ? 0 : v);
  return out;
}

std::string attribute(const char* name, const std::string& value) {
  return std::string(" ") + name + "=\"" + html_escape(value) + "\"";
}

std::string made_now() {
  char made[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(made, sizeof made, "%Y-%m-%d %H:%M", &local);
  return made;
}

std::string head(const std::string& title, const char* style) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Nothing on this page may load or run anything.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n";
  // The page's own style follows the common one, so at equal specificity its rules win.
  out += "<title>" + html_escape(title) + "</title>\n<style>" + common_style + style + "</style>\n</head>\n<body>\n";
  return out;
}

}  // namespace report::page
