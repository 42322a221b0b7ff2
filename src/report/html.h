// The html command: one self-contained page of charts (inline SVG, no
// script, nothing fetched) that uses the window's width: the yield per PCB
// type and test, the yield per day, the Pareto of what failed, and for
// every line of the capacitance test (Tol30 in percent) and of the
// resistance test (Rx in ohm against its limit) a histogram over all runs
// beside a run chart in time order, which shows drift; the high-voltage
// test's bias and currents (its 5 s averages) the same way. Each chart
// names its runs' count, mean, standard deviation, Cp and Cpk.
//
// A histogram bin shows its runs inside the limits in blue and those
// outside in red (stacked), judged as the CSV's verdict column judges
// them; the outer percent of the values on each side is drawn as a bar of
// its own at the edge, so that one open line does not flatten the chart.
// Every bar and point carries its numbers in data- attributes (and a
// tooltip), so that the page can be checked against the CSV.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "report/factory_page.h"
#include "report/limits.h"
#include "report/result_file.h"
#include "report/rows.h"
#include "report/yield.h"

namespace report {

struct ChartPoint {
  int board;
  int socket;
  std::string started;
  double value;
  bool passed;  // the row's verdict on this quantity
};

// One quantity of one line of one test and PCB type over all runs.
struct ChartSeries {
  char pcb_type;
  Test test;
  int line;            // 0 for the high-voltage quantities
  std::string name;    // the line's name
  Column column;       // tol (Cx), rx_ohm (Rx), hv_bias_v, ihvret_na, ignd_na (HV)
  Limits limits;
  std::vector<ChartPoint> points;  // in board order, then run order
};

class ChartData {
 public:
  // Blocks in board order and run order (as the directory walk gives them).
  void add(const Block& block);
  // Every judged block, those before the window too, in run order: the
  // first-pass yield per day counts a connector on the day of its first
  // judged run ever, as the yield command does.
  void count_first_run(const Block& block, bool in_window);
  const std::map<std::tuple<char, int, int, int>, ChartSeries>& series() const { return series_; }
  int blocks = 0;
  long rows = 0;
  int undated = 0;
  std::string first_date, last_date;
  std::map<std::pair<std::string, int>, YieldDay> days;  // (date, test index): the PCB types together

 private:
  void point(const Block& block, const Row& row, Column column, bool passed);
  std::map<std::tuple<char, int, int, int>, ChartSeries> series_;
  std::set<std::tuple<char, int, int, int>> judged_;  // (type, test, board, socket) with a judged run
};

// The histogram's bins: [edge[i], edge[i] + width) each, and the values
// below the first and from the last edge on counted apart; of each, how
// many are outside the limits.
struct Histogram {
  double first_edge = 0;
  double width = 1;
  std::vector<int> counts, failing;
  int below = 0, above = 0;
  int below_failing = 0, above_failing = 0;
};
Histogram make_histogram(const std::vector<ChartPoint>& points, const Limits& limits, bool integer_values);

// Mean, sample standard deviation, and Cp and Cpk against the limits (NaN
// where they cannot be had: Cp needs both limits, both need a spread).
struct Capability {
  size_t n = 0;
  double mean = 0, sd = 0, cp = 0, cpk = 0;
};
Capability capability(const std::vector<ChartPoint>& points, const Limits& limits);

// `window` describes the filter, empty for none.
std::string html_page(const Source& source, const ChartData& data, const std::vector<YieldFigures>& yields,
                      const std::string& window);

}  // namespace report
