// The page of charts: its numbers are the CSV's (every histogram bar and
// every run-chart point), it loads and runs nothing, names from the
// directory are escaped, and headless Chromium renders it: after layout
// every chart has a drawn area, no text leaves its chart, the bins outside
// the limits are red, and their counts are the CSV's verdicts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "measure/line_table.h"
#include "report/html.h"
#include "report/limits.h"
#include "chromium.h"
#include "run_report.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

namespace fx = report_fixtures;
namespace fs = std::filesystem;

// An Rx block whose every line is at `rx` ohm but line 5, at `line5`.
std::string rx_block_with_line5(int board, double rx, double line5, int socket = 1, const char* date = "05/09/96") {
  std::string s = fx::header("Rx-Test", board, socket, date) + fx::rx_heading();
  for (int i = 0; i < line_count; ++i) {
    if (line_is_skipped('D', i)) continue;
    const double v = i == 4 ? line5 : rx;
    const int tol = static_cast<int>((v / line_table[i].rmax_ohm - 1.0) * 100.0);
    s += fx::rx_row(i + 1, v, std::min(tol, 9999));
    if (tol > 0) s += fx::rx_warning(i + 1, v > 15.0);
  }
  return s;
}

// A directory of 24 D boards whose capacitance drifts upwards, a few runs
// failing, with resistance and high-voltage runs: line 5's Rx now and then
// at or just beyond its limit and once open (16 ohm), a few 5 s averages of
// Ignd just beyond 100 nA.
void write_results(const fs::path& dir) {
  fs::create_directories(dir);
  for (int board = 1; board <= 24; ++board) {
    std::string file = fx::cx_block('D', board, 1, board / 3 - 2);
    if (board % 8 == 0) file += fx::cx_block('D', board, 2, 35);  // out of tolerance on every line
    const double line5 = board == 7 ? 16.0 : board % 5 == 0 ? 0.506 : board % 6 == 0 ? 0.504 : 0.03;
    file += rx_block_with_line5(board, 0.02 + 0.001 * board, line5);
    file += fx::hv_block(board, 1, {480, 25, 25}, {470.0 + board, 20.0 + board, board % 7 == 0 ? 105.0 : 24.5});
    char name[16];
    std::snprintf(name, sizeof name, "ZK4D%04d.TST", board);
    fx::write_file((dir / name).string(), file);
  }
}

struct CsvRow {
  std::map<std::string, std::string> field;
};

std::vector<CsvRow> read_csv(const std::string& text) {
  std::vector<CsvRow> rows;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    std::stringstream cs(line);
    std::string cell;
    while (std::getline(cs, cell, ',')) cells.push_back(cell);  // no quoted fields in this directory
    if (line.back() == ',') cells.emplace_back();
    if (names.empty()) {
      names = cells;
      continue;
    }
    CsvRow r;
    for (size_t i = 0; i < names.size() && i < cells.size(); ++i) r.field[names[i]] = cells[i];
    rows.push_back(r);
  }
  return rows;
}

std::string attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  if (std::regex_search(element, m, std::regex(" " + name + "=\"([^\"]*)\""))) return m[1];
  return "";
}

// The values the CSV gives one chart: (type, test, line, quantity) in CSV order.
std::vector<double> csv_values(const std::vector<CsvRow>& rows, const std::string& type, const std::string& test,
                               const std::string& line, const std::string& quantity) {
  std::vector<double> out;
  for (const CsvRow& r : rows) {
    const auto f = r.field;
    if (f.at("pcb_type") != type || f.at("test") != test || f.at("line") != line) continue;
    if (test == "HV-Test" && f.at("name") != "5s average") continue;
    if (!f.at(quantity).empty()) out.push_back(std::stod(f.at(quantity)));
  }
  return out;
}

class Html : public ::testing::Test {
 protected:
  void SetUp() override {
    write_results(results);
    csv = run_report("csv '" + results.string() + "'");
    ASSERT_EQ(csv.status, 0) << csv.err;
    page = run_report("html '" + results.string() + "'");
    ASSERT_EQ(page.status, 0) << page.err;
  }
  testing_support::ScratchDir scratch;
  fs::path results = scratch.path() / "line <3> & \"B\"";
  ReportRun csv, page;
};

// A line that reads the same on every run (as the simulated rig's lines
// do): its histogram spreads that value over fine bins, so that its limit
// half an ohm away and a run beyond it are bars of their own at the edge and
// not one bar of a whole ohm; and it has no spread, so no Cp or Cpk.
TEST(HtmlCharts, ALineThatReadsTheSameOnEveryRun) {
  const report::Limits rx{NAN, 0.505, "1 % or more above Rmax warns"};
  struct Case {
    const char* what;
    std::vector<double> values;
    int in_bins, beyond, failing_beyond;
  };
  const std::vector<Case> cases = {
      {"eighteen runs at 0.046 ohm", std::vector<double>(18, 0.046), 18, 0, 0},
      {"seventeen at 0.046 and one at its limit", [] {
         std::vector<double> v(17, 0.046);
         v.push_back(0.505);
         return v;
       }(), 17, 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<report::ChartPoint> points;
    for (size_t i = 0; i < c.values.size(); ++i)
      points.push_back({static_cast<int>(i + 1), 1, "", c.values[i], c.values[i] < 0.505});
    const report::Histogram h = report::make_histogram(points, rx, false);
    int in_bins = 0;
    for (const int n : h.counts) in_bins += n;
    EXPECT_EQ(in_bins, c.in_bins) << c.what;
    EXPECT_EQ(h.above, c.beyond) << c.what;
    EXPECT_EQ(h.above_failing, c.failing_beyond) << c.what;
    EXPECT_LT(h.width, 0.01) << c.what;
    EXPECT_LE(h.first_edge, 0.046) << c.what;
    EXPECT_GT(h.first_edge + h.width * static_cast<double>(h.counts.size()), 0.046) << c.what;
  }
  std::vector<report::ChartPoint> same;
  for (int i = 0; i < 36; ++i) same.push_back({i + 1, 1, "", 0.046, true});
  const report::Capability flat = report::capability(same, rx);
  EXPECT_EQ(flat.sd, 0);
  EXPECT_TRUE(std::isnan(flat.cp));
  EXPECT_TRUE(std::isnan(flat.cpk));
  same.back().value = 0.047;
  const report::Capability spread = report::capability(same, rx);
  EXPECT_GT(spread.sd, 0);
  EXPECT_GT(spread.cpk, 0);
  EXPECT_LT(spread.cpk, 1000);
}

TEST_F(Html, EveryBarAndPointIsTheCsvsNumbers) {
  const std::vector<CsvRow> rows = read_csv(csv.out);
  int histograms = 0, runs = 0;
  for (size_t at = page.out.find("<svg class=\""); at != std::string::npos; at = page.out.find("<svg class=\"", at + 1)) {
    const std::string whole = page.out.substr(at, page.out.find("</svg>", at) - at);
    const std::string open = whole.substr(0, whole.find('>') + 1);
    const std::string kind = attribute(open, "class");
    if (kind == "yield" || kind == "yield-trend") continue;
    const std::string line = attribute(open, "data-line");
    const std::string quantity = attribute(open, "data-quantity");
    const std::string test = attribute(open, "data-test");
    SCOPED_TRACE(test + " line " + line + " " + quantity);
    const std::vector<double> values = csv_values(rows, attribute(open, "data-type"), test, line, quantity);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(attribute(open, "data-n"), std::to_string(values.size()));
    if (kind == "histogram") {
      ++histograms;
      int total = 0;
      // A bin is its element with data-count; its red part on top, if it
      // has one besides, only names how many of them are outside.
      const std::regex bar("<rect class=\"bar[^\"]*\" data-from[^>]*>");
      for (auto b = std::sregex_iterator(whole.begin(), whole.end(), bar); b != std::sregex_iterator(); ++b) {
        const std::string e = (*b)[0];
        const double from = std::stod(attribute(e, "data-from")), to = std::stod(attribute(e, "data-to"));
        int expected = 0;
        for (const double v : values) expected += v >= from && v < to;
        EXPECT_EQ(std::stoi(attribute(e, "data-count")), expected) << e;
        total += std::stoi(attribute(e, "data-count"));
      }
      EXPECT_EQ(total, static_cast<int>(values.size()));
    } else {
      ++runs;
      std::vector<double> drawn;
      const std::regex point("<circle class=\"point[^\"]*\"[^>]*>");
      for (auto p = std::sregex_iterator(whole.begin(), whole.end(), point); p != std::sregex_iterator(); ++p)
        drawn.push_back(std::stod(attribute((*p)[0], "data-value")));
      EXPECT_EQ(drawn, values);
    }
  }
  // Lines 1..17 of a D board without 3 and 12 (capacitance), 1..18 without
  // them (resistance), and the three high-voltage quantities.
  EXPECT_EQ(histograms, 15 + 16 + 3);
  EXPECT_EQ(runs, histograms);
  // The drift shows: the run chart of line 4 rises from board 1 to board 24.
  const std::vector<double> line4 = csv_values(rows, "D", "Cx-Test", "4", "tol");
  EXPECT_LT(line4.front(), line4.back());
}

TEST_F(Html, ThePageLoadsAndRunsNothingAndEscapesTheDirectorysName) {
  EXPECT_EQ(page.out.find("<script"), std::string::npos);
  EXPECT_EQ(page.out.find("http://"), std::string::npos);
  EXPECT_EQ(page.out.find("https://"), std::string::npos);
  EXPECT_NE(page.out.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.out.find("<3>"), std::string::npos);
  EXPECT_NE(page.out.find("line &lt;3&gt; &amp; &quot;B&quot;"), std::string::npos);
  // The yield rows are the yield command's figures.
  const ReportRun yield = run_report("yield '" + results.string() + "'");
  const std::regex row("<g class=\"yield-row\"[^>]*>");
  int n = 0;
  for (auto it = std::sregex_iterator(page.out.begin(), page.out.end(), row); it != std::sregex_iterator(); ++it) {
    ++n;
    const std::string e = (*it)[0];
    EXPECT_NE(yield.out.find(attribute(e, "data-first-pass") + " %"), std::string::npos) << e << yield.out;
    EXPECT_NE(yield.out.find(attribute(e, "data-final") + " %"), std::string::npos) << e << yield.out;
  }
  EXPECT_EQ(n, 3);
}

TEST_F(Html, TheCsvsBlockVerdictsGiveTheYieldsFirstPassAndFinalFigures) {
  // Per connector (test, board, socket): its first run's verdict and whether any run passed.
  struct Connector {
    int first_block = 1 << 30;
    bool first_passed = false, any_passed = false;
  };
  std::map<std::tuple<std::string, std::string, std::string>, Connector> connectors;
  for (const CsvRow& r : read_csv(csv.out)) {
    const auto& f = r.field;
    Connector& c = connectors[{f.at("test"), f.at("board"), f.at("socket")}];
    const int block = std::stoi(f.at("block"));
    const bool passed = f.at("block_verdict") == "pass";
    if (block < c.first_block) c.first_block = block, c.first_passed = passed;
    c.any_passed = c.any_passed || passed;
  }
  const ReportRun yield = run_report("yield '" + results.string() + "'");
  for (const char* test : {"Cx-Test", "HV-Test", "Rx-Test"}) {
    SCOPED_TRACE(test);
    int n = 0, first = 0, final_ = 0;
    for (const auto& [key, c] : connectors)
      if (std::get<0>(key) == test) ++n, first += c.first_passed, final_ += c.any_passed;
    char figures[64];
    std::snprintf(figures, sizeof figures, "%6d/%-6d %5.1f %%  %6d/%-6d %5.1f %%", first, n, 100.0 * first / n, final_, n,
                  100.0 * final_ / n);
    EXPECT_NE(yield.out.find(figures), std::string::npos) << figures << "\n" << yield.out;
  }
}

TEST_F(Html, HeadlessChromiumRendersThePage) {
  const std::string binary = chromium::find();
  if (binary.empty()) GTEST_SKIP() << "Debian's chromium is not installed; the page is not rendered";
  const fs::path png = scratch.path() / "report.png";
  std::string log;
  ASSERT_TRUE(chromium::screenshot(binary, page.out, scratch.path(), 1280, 2400, png, log)) << log;
  const std::string image = slurp(png.string());
  ASSERT_GT(image.size(), 24u);
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(chromium::big_endian(image, 16), 1280u);
  EXPECT_EQ(chromium::big_endian(image, 20), 2400u);
  // A blank page of that size compresses to a few kilobytes; bars, points,
  // axes and labels do not.
  EXPECT_GT(image.size(), 60000u);
}

// The failing values of each chart by the CSV's long form: (type, test,
// line, quantity) to the count whose verdict is fail; the high-voltage
// charts show the 5 s averages.
std::map<std::string, int> csv_failing(const std::string& long_csv) {
  std::map<std::string, int> out;
  for (const CsvRow& r : read_csv(long_csv)) {
    const auto& f = r.field;
    if (f.at("verdict").empty() || (f.at("test") == "HV-Test" && f.at("name") != "5s average")) continue;
    out[f.at("pcb_type") + " " + f.at("test") + " " + f.at("line") + " " + f.at("quantity")] += f.at("verdict") == "fail";
  }
  return out;
}

// Runs in the rendered page (a copy of it that allows this one script) and
// leaves what it found, after layout, in an element of its own.
const char* layout_check = R"JS(
const found = {charts: 0, histograms: 0, empty: [], overflow: [], colour: [], failing: {}};
const red = 'rgb(192, 57, 43)';
for (const svg of document.querySelectorAll('svg')) {
  found.charts++;
  const d = svg.dataset;
  const key = [d.type, d.test, d.line || '', d.quantity].join(' ');
  const box = svg.getBoundingClientRect();
  let marks = 0;
  for (const m of svg.querySelectorAll('rect.bar, circle.point, path.range, rect.final, rect.first-pass, circle.fpy')) {
    const b = m.getBoundingClientRect();
    if (b.width > 0 && b.height > 0) marks++;
  }
  if (box.width < 200 || box.height < 60 || marks === 0) found.empty.push(svg.getAttribute('class') + ' ' + key);
  for (const t of svg.querySelectorAll('text')) {
    const b = t.getBoundingClientRect();
    if (b.left < box.left - 0.5 || b.right > box.right + 0.5 || b.top < box.top - 0.5 || b.bottom > box.bottom + 0.5)
      found.overflow.push(key + ': "' + t.textContent + '"');
  }
  if (!svg.classList.contains('histogram')) continue;
  found.histograms++;
  let failing = 0;
  for (const r of svg.querySelectorAll('rect.bar')) {
    const shownRed = getComputedStyle(r).fill === red;
    if (r.classList.contains('bad') !== shownRed) found.colour.push(key + ' ' + r.outerHTML.slice(0, 120));
    if (r.classList.contains('bad')) failing += Number(r.dataset.failCount);
  }
  found.failing[key] = failing;
}
)JS";

TEST_F(Html, AfterLayoutEveryChartIsDrawnNoTextLeavesItAndTheRedBinsAreTheCsvsFailures) {
  const std::string binary = chromium::find();
  if (binary.empty()) GTEST_SKIP() << "Debian's chromium is not installed; the page is not rendered";
  nlohmann::json found;
  std::string why;
  ASSERT_TRUE(chromium::layout(binary, page.out, layout_check, scratch.path(), 1280, 2400, found, why)) << why;
  // The yield, the first-pass yield per day, then a histogram and a run chart each.
  EXPECT_EQ(found["charts"], 2 + 2 * (15 + 16 + 3));
  EXPECT_EQ(found["histograms"], 15 + 16 + 3);
  EXPECT_TRUE(found["empty"].empty()) << found["empty"].dump();
  EXPECT_TRUE(found["overflow"].empty()) << found["overflow"].dump();
  EXPECT_TRUE(found["colour"].empty()) << found["colour"].dump();
  // The red counts are the CSV's failures, chart by chart, and some are not 0.
  const std::map<std::string, int> expected = csv_failing(run_report("csv --long '" + results.string() + "'").out);
  int red_total = 0;
  for (const auto& [key, count] : found["failing"].items()) {
    ASSERT_TRUE(expected.count(key)) << key;
    EXPECT_EQ(count.get<int>(), expected.at(key)) << key;
    red_total += count.get<int>();
  }
  EXPECT_EQ(found["failing"]["D Rx-Test 5 rx_ohm"], 5);      // 16 ohm, and 0.506 on boards 5, 10, 15, 20
  EXPECT_EQ(found["failing"]["D HV-Test  ignd_na"], 3);      // boards 7, 14, 21
  EXPECT_EQ(found["failing"]["D Cx-Test 4 tol"], 3);         // boards 8, 16, 24
  EXPECT_GT(red_total, 0);
}

}  // namespace

namespace {

// A large directory: 150 D boards of eight sockets, their resistance runs
// dated one day a board, the last board first; line 5 of the first socket
// of twelve boards at 0.65 ohm (its limit 0.505), every other run at 0.03.
void write_many_runs(const fs::path& dir) {
  fs::create_directories(dir);
  for (int board = 1; board <= 150; ++board) {
    char date[16], name[16];
    std::snprintf(date, sizeof date, "%02d/%02d/26", 1 + (150 - board) / 28, 1 + (150 - board) % 28);
    std::string file;
    for (int socket = 1; socket <= 8; ++socket)
      file += rx_block_with_line5(board, 0.03, socket == 1 && board % 12 == 0 ? 0.65 : 0.03, socket, date);
    std::snprintf(name, sizeof name, "ZK4D%04d.TST", board);
    fx::write_file((dir / name).string(), file);
  }
}

// The red marks of line 5's histogram after layout, and their labels.
const char* red_marks = R"JS(
const found = {red: [], labels: [], width: 0};
const svg = document.querySelector('svg.histogram[data-test="Rx-Test"][data-line="5"]');
const box = svg.getBoundingClientRect();
found.width = box.width;
for (const r of svg.querySelectorAll('rect.bar.bad')) {
  const b = r.getBoundingClientRect();
  found.red.push({count: Number(r.dataset.failCount), width: b.width, height: b.height,
                  inside: b.left >= box.left && b.right <= box.right && b.top >= box.top && b.bottom <= box.bottom});
}
for (const t of svg.querySelectorAll('text.fail-count')) {
  const b = t.getBoundingClientRect();
  found.labels.push({text: t.textContent, shown: b.width > 0 && b.left >= box.left && b.right <= box.right});
}
)JS";

}  // namespace

// Twelve of 1200 values outside the limits are a red mark one sees, not a
// stub of a few pixels at the histogram's edge, with their count over it.
TEST(HtmlManyRuns, AFewValuesOutsideTheLimitsAreAMarkOfTheirOwn) {
  testing_support::ScratchDir scratch;
  write_many_runs("results");
  const ReportRun page = run_report("html results");
  ASSERT_EQ(page.status, 0) << page.err;
  const std::string binary = chromium::find();
  if (binary.empty()) GTEST_SKIP() << "Debian's chromium is not installed; the page is not rendered";
  for (const int width : {1280, 900}) {
    SCOPED_TRACE(width);
    nlohmann::json found;
    std::string why;
    ASSERT_TRUE(chromium::layout(binary, page.out, red_marks, scratch.path(), width, 1600, found, why)) << why;
    int red = 0;
    for (const auto& r : found["red"]) {
      red += r["count"].get<int>();
      EXPECT_GE(r["height"].get<double>(), 6.0) << r.dump();
      EXPECT_GE(r["width"].get<double>(), 6.0) << r.dump();
      EXPECT_TRUE(r["inside"].get<bool>()) << r.dump();
    }
    EXPECT_EQ(red, 12) << found.dump();
    ASSERT_FALSE(found["labels"].empty()) << found.dump();
    for (const auto& l : found["labels"]) {
      EXPECT_EQ(l["text"], "12");
      EXPECT_TRUE(l["shown"].get<bool>()) << l.dump();
    }
  }
}

// The run charts in the order the runs ran, and the first-pass yield per
// day the yield command's figures, day by day.
TEST(HtmlManyRuns, RunChartsInTimeOrderAndTheFirstPassYieldPerDay) {
  testing_support::ScratchDir scratch;
  write_many_runs("results");
  const ReportRun page = run_report("html results");
  ASSERT_EQ(page.status, 0) << page.err;
  const size_t at = page.out.find("<svg class=\"run\" data-type=\"D\" data-test=\"Rx-Test\" data-line=\"1\"");
  ASSERT_NE(at, std::string::npos);
  const std::string chart = page.out.substr(at, page.out.find("</svg>", at) - at);
  // 1200 runs are drawn as ranges: the labels under the axis are days, the
  // first the earliest.
  std::vector<std::string> days;
  const std::regex label("<text x=\"[^\"]*\" y=\"[^\"]*\" text-anchor=\"[a-z]*\">(\\d{4}-\\d\\d-\\d\\d)</text>");
  for (auto it = std::sregex_iterator(chart.begin(), chart.end(), label); it != std::sregex_iterator(); ++it)
    days.push_back((*it)[1]);
  ASSERT_EQ(days.size(), 5u) << chart.substr(0, 300);
  EXPECT_EQ(days.front(), "2026-01-01");
  EXPECT_EQ(days.back(), "2026-06-10");
  EXPECT_TRUE(std::is_sorted(days.begin(), days.end()));
  // Each day one board's eight connectors, its first socket failing on
  // every twelfth board.
  const size_t trend = page.out.find("<svg class=\"yield-trend\"");
  ASSERT_NE(trend, std::string::npos);
  const std::string yields = page.out.substr(trend, page.out.find("</svg>", trend) - trend);
  int connectors = 0, first = 0, points = 0;
  const std::regex mark("<circle class=\"fpy rx\"[^>]*data-connectors=\"(\\d+)\" data-first-passed=\"(\\d+)\"");
  for (auto it = std::sregex_iterator(yields.begin(), yields.end(), mark); it != std::sregex_iterator(); ++it)
    ++points, connectors += std::stoi((*it)[1]), first += std::stoi((*it)[2]);
  EXPECT_EQ(points, 150);
  EXPECT_EQ(connectors, 1200);
  EXPECT_EQ(first, 1200 - 12);
  const ReportRun yield = run_report("yield results");
  EXPECT_NE(yield.out.find("1188/1200"), std::string::npos) << yield.out;
}
