// The html command: one self-contained page of charts (inline SVG, no
// script, nothing fetched): the yield per PCB type and test, and for every
// line of the capacitance and resistance tests a histogram of its Tol over
// all boards with the limits drawn beside a run chart of Tol in board
// order, which shows drift; the high-voltage test's bias and currents (its
// 5 s averages) the same way.
//
// Every bar and point carries its numbers in data- attributes (and a
// tooltip), so that the page can be checked against the CSV.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "report/result_file.h"
#include "report/yield.h"

namespace report {

struct ChartPoint {
  int board;
  int socket;
  std::string started;
  double value;
};

// One quantity of one line of one test and PCB type over all runs.
struct ChartSeries {
  char pcb_type;
  Test test;
  int line;            // 0 for the high-voltage quantities
  std::string name;    // the line's name
  std::string quantity;  // "tol", "hv_bias_v", "ihvret_na", "ignd_na"
  std::vector<ChartPoint> points;  // in board order, then run order
};

class ChartData {
 public:
  // Blocks in board order and run order (as the directory walk gives them).
  void add(const Block& block);
  const std::map<std::tuple<char, int, int, std::string>, ChartSeries>& series() const { return series_; }
  int blocks = 0;
  long rows = 0;

 private:
  void point(const Block& block, int line, const std::string& name, const std::string& quantity, double value);
  std::map<std::tuple<char, int, int, std::string>, ChartSeries> series_;
};

// The limits drawn on a quantity's charts; NaN where there is none.
struct Limits {
  double low;
  double high;
  const char* rule;  // what fails, in words
};
Limits limits_of(Test test, const std::string& quantity);

// The histogram's bins: [edge[i], edge[i] + width) each, and the values
// below the first and from the last edge on counted apart.
struct Histogram {
  double first_edge = 0;
  double width = 1;
  std::vector<int> counts;
  int below = 0;
  int above = 0;
};
Histogram make_histogram(const std::vector<double>& values, const Limits& limits, bool integer_values);

std::string html_page(const std::string& title, const ChartData& data, const std::vector<YieldFigures>& yields,
                      const std::string& since);

}  // namespace report
