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
std::string rx_block_with_line5(int board, double rx, double line5) {
  std::string s = fx::header("Rx-Test", board, 1) + fx::rx_heading();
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
    if (kind == "yield") continue;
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
  const fs::path html = scratch.path() / "report.html";
  const fs::path png = scratch.path() / "report.png";
  fx::write_file(html.string(), page.out);
  std::string log;
  ASSERT_TRUE(chromium::run(binary, html, scratch.path(), "--screenshot=" + png.string(), 1280, 2400,
                            scratch.path() / "screenshot.out", log))
      << log;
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
<script>
const found = {charts: 0, histograms: 0, empty: [], overflow: [], colour: [], failing: {}};
const red = 'rgb(192, 57, 43)';
for (const svg of document.querySelectorAll('svg')) {
  found.charts++;
  const d = svg.dataset;
  const key = [d.type, d.test, d.line || '', d.quantity].join(' ');
  const box = svg.getBoundingClientRect();
  let marks = 0;
  for (const m of svg.querySelectorAll('rect.bar, circle.point, path.range, rect.final, rect.first-pass')) {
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
const pre = document.createElement('pre');
pre.id = 'layout-check';
pre.textContent = JSON.stringify(found);
document.body.appendChild(pre);
</script>
)JS";

TEST_F(Html, AfterLayoutEveryChartIsDrawnNoTextLeavesItAndTheRedBinsAreTheCsvsFailures) {
  const std::string binary = chromium::find();
  if (binary.empty()) GTEST_SKIP() << "Debian's chromium is not installed; the page is not rendered";
  nlohmann::json found;
  std::string why;
  ASSERT_TRUE(chromium::layout(binary, page.out, layout_check, scratch.path(), 1280, 2400, found, why)) << why;
  EXPECT_EQ(found["charts"], 1 + 2 * (15 + 16 + 3));  // the yield, then a histogram and a run chart each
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
