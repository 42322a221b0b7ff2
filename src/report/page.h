// The pieces both pages of charts are drawn with (the directory's page,
// html.cpp, and the database's page, factory_page.cpp): numbers and
// coordinates as text, axes with round ticks, SVG elements whose text is
// escaped, and the page's head, which forbids it to load or run anything.
#pragma once

#include <string>
#include <vector>

namespace report::page {

// A number with as few digits as it needs ("-" for NaN).
std::string num(double v);
// A number with a fixed count of decimals ("-" for NaN).
std::string fixed(double v, int decimals);
// A coordinate, with one decimal.
std::string px(double v);

// 1, 2 or 5 times a power of ten, at least `raw`.
double nice_width(double raw);
// Tick values over lo..hi, about `count` of them, at round numbers.
std::vector<double> ticks(double lo, double hi, int count, double least_step = 0);

// Values lo..hi onto the pixels from..to.
struct Axis {
  double lo, hi, from, to;
  double at(double v) const { return from + (v - lo) / (hi - lo) * (to - from); }
};

void text(std::string& out, double x, double y, const std::string& s, const char* anchor = "middle",
          const char* cls = "");
void line(std::string& out, double x1, double y1, double x2, double y2, const char* cls);
// A rectangle with its data- attributes (" data-x=\"1\"", already escaped) and a tooltip.
void rect(std::string& out, const std::string& cls, const std::string& data, double x, double y, double w, double h,
          const std::string& title);

// An attribute's value, escaped: " name=\"value\"".
std::string attribute(const char* name, const std::string& value);

// This machine's date and time, to the minute, for "Page made ...".
std::string made_now();

// The head of a page up to and with <body>: its title, the Content-Security-
// Policy that lets it load and run nothing, the common style and `style`.
std::string head(const std::string& title, const char* style);

}  // namespace report::page
