// The page of a database as the loader fills it: a month of two stations
// from the tests' own generator (its capacitance lines drift), loaded into
// the PostgreSQL server of the test's own and into SQLite. The page's
// first-pass yield per day and its causes are what the generator wrote,
// counted here independently of the loader; the drifting lines are drawn
// with their rule breaks; both databases give the same page; in Chromium,
// after layout, no text leaves its chart and every mark of values outside
// the limits is one that can be seen.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "chromium.h"
#include "run_report.h"
#include "support/postgres_server.h"
#include "support/report_generator.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::string second_station = "Pr\xc3\xbc" "fplatz <2>";
const std::string second_escaped = "Pr\xc3\xbc" "fplatz &lt;2&gt;";

std::string attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  if (std::regex_search(element, m, std::regex(" " + name + "=\"([^\"]*)\""))) return m[1];
  return "";
}

std::string unescaped(std::string s) {
  const std::pair<const char*, const char*> entities[] = {{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, c] : entities)
    for (size_t q = s.find(entity); q != std::string::npos; q = s.find(entity, q + 1))
      s.replace(q, std::string(entity).size(), c);
  return s;
}

std::string comparable(std::string page) {
  const size_t from = page.find("<p>Database "), to = page.find("</p>", from);
  return page.erase(from, to - from);
}

// Where two pages first differ, with a little of each around it ("" when
// they are the same).
std::string first_difference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  if (at == a.size() && at == b.size()) return "";
  const size_t from = at > 200 ? at - 200 : 0;
  return "at " + std::to_string(at) + ":\n" + a.substr(from, 400) + "\n----\n" + b.substr(from, 400);
}

class LoadedPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = new fs::path(fs::temp_directory_path() / ("pptest-loaded-" + std::to_string(getpid())));
    report_generator::Options o;
    o.stations = {"line-1", second_station};
    o.files = {600, 150};
    generator = new report_generator::Generator(o);
    generator->write(*root);
    server.start();
    if (!server) return;
    if (geteuid() == 0) chmod(server->dir().c_str(), 0711);
    PGconn* c = PQconnectdb(server->conninfo("postgres").c_str());
    PQclear(PQexec(c, "CREATE DATABASE loaded"));
    PQfinish(c);
    for (const std::string& station : o.stations) {
      const std::string dir = "'" + (*root / station).string() + "'";
      const std::string name = " --station '" + station + "' --zone Europe/Berlin ";
      loads.push_back(run_report("postgres" + name + "'" + server->conninfo("loaded") + "' " + dir));
      loads.push_back(run_report("sqlite" + name + dir + " '" + (*root / "loaded.db").string() + "'"));
    }
  }
  static void TearDownTestSuite() {
    server.stop();
    delete generator;
    fs::remove_all(*root);
    delete root;
  }
  void SetUp() override {
    if (server.skip()) GTEST_SKIP() << server.why();
    ASSERT_TRUE(server) << server.why();
    for (const ReportRun& l : loads) ASSERT_EQ(l.status, 0) << l.err;
  }
  static ReportRun postgres_page(const std::string& options = "") {
    return run_report("html --postgres '" + server->conninfo("loaded") + "' " + options);
  }
  static inline fs::path* root = nullptr;
  static inline report_generator::Generator* generator = nullptr;
  static inline testing_support::SuiteServer server;
  static inline std::vector<ReportRun> loads;
  testing_support::ScratchDir scratch;
};

TEST_F(LoadedPage, TheYieldAndTheCausesAreWhatTheStationsWrote) {
  const ReportRun page = postgres_page();
  ASSERT_EQ(page.status, 0) << page.err;
  // Per station, day and test: connectors whose first run it was, and of
  // them the ones that passed, as the generator wrote them.
  std::map<std::tuple<std::string, std::string, std::string>, std::pair<int, int>> expected, drawn;
  std::map<std::string, int> causes;
  for (const auto& r : generator->runs()) {
    if (r.first_run) {
      auto& e = expected[{r.station, r.day, r.test}];
      ++e.first;
      e.second += r.verdict == "pass";
    }
    if (r.verdict == "fail")
      for (const auto& f : r.failures) ++causes[f.cause];
  }
  const std::string open = "<svg class=\"yield-trend\"";
  for (size_t at = page.out.find(open); at != std::string::npos; at = page.out.find(open, at + 1)) {
    const std::string chart = page.out.substr(at, page.out.find("</svg>", at) - at);
    std::string station = attribute(chart.substr(0, chart.find('>')), "data-station");
    if (station.empty()) continue;  // all stations
    if (station == second_escaped) station = second_station;
    const std::regex mark("<circle class=\"fpy [a-z]+\" data-test=\"([A-Za-z-]+)\" data-from=\"([0-9-]+)\"[^>]*"
                          "data-connectors=\"(\\d+)\" data-first-passed=\"(\\d+)\"");
    for (auto m = std::sregex_iterator(chart.begin(), chart.end(), mark); m != std::sregex_iterator(); ++m)
      drawn[{station, (*m)[2], (*m)[1]}] = {std::stoi((*m)[3]), std::stoi((*m)[4])};
  }
  EXPECT_EQ(drawn, expected);
  // The causes, the number taken out of each.
  const std::regex row("<tr data-cause=\"([^\"]*)\"><td class=\"text\">[^<]*</td><td class=\"text\">[^<]*</td><td>(\\d+)</td>");
  std::map<std::string, int> listed;
  for (auto m = std::sregex_iterator(page.out.begin(), page.out.end(), row); m != std::sregex_iterator(); ++m)
    listed[unescaped((*m)[1])] += std::stoi((*m)[2]);
  for (const char* cause : {">> WARNING : Line # : Cx out of tollerance !", "WARNING : Low output voltage : # V !"}) {
    EXPECT_GT(causes[cause], 0) << cause;
    EXPECT_EQ(listed[cause], causes[cause]) << cause;
  }
}

TEST_F(LoadedPage, TheDriftingLinesAreDrawnWithTheirRuleBreaks) {
  const ReportRun page = postgres_page("--station line-1");
  ASSERT_EQ(page.status, 0) << page.err;
  int drifting = 0, cx = 0;
  const std::string open = "<svg class=\"control\"";
  for (size_t at = page.out.find(open); at != std::string::npos; at = page.out.find(open, at + 1)) {
    const std::string chart = page.out.substr(at, page.out.find("</svg>", at) - at);
    if (attribute(chart.substr(0, chart.find('>')), "data-test") != "Cx-Test") continue;
    ++cx;
    // A line that drifts 6 % over the month breaks its rules in the month's second half.
    int late = 0;
    const std::regex ring("<circle class=\"break\" data-day=\"([0-9-]+)\"");
    for (auto m = std::sregex_iterator(chart.begin(), chart.end(), ring); m != std::sregex_iterator(); ++m)
      late += (*m)[1].str() >= generator->iso_day(20);
    drifting += late > 0;
  }
  EXPECT_GT(cx, 30);  // every capacitance line of the three types
  EXPECT_EQ(drifting, cx);
}

TEST_F(LoadedPage, PostgresAndSqliteGiveTheSamePageAndNamesAreEscaped) {
  const ReportRun pg = postgres_page();
  const ReportRun lite = run_report("html --sqlite '" + (*root / "loaded.db").string() + "'");
  ASSERT_EQ(pg.status, 0) << pg.err;
  ASSERT_EQ(lite.status, 0) << lite.err;
  EXPECT_EQ(first_difference(comparable(pg.out), comparable(lite.out)), "");
  EXPECT_EQ(pg.out.find(second_station), std::string::npos);
  EXPECT_NE(pg.out.find(second_escaped), std::string::npos);
}

const char* layout_check = R"JS(
const found = {overflow: [], small: [], outside: 0};
for (const svg of document.querySelectorAll('svg')) {
  const box = svg.getBoundingClientRect();
  for (const t of svg.querySelectorAll('text')) {
    const b = t.getBoundingClientRect();
    if (b.left < box.left - 0.5 || b.right > box.right + 0.5 || b.top < box.top - 0.5 || b.bottom > box.bottom + 0.5)
      found.overflow.push(svg.getAttribute('class') + ': "' + t.textContent + '"');
  }
  for (const o of svg.querySelectorAll('path.outside')) {
    found.outside++;
    const b = o.getBoundingClientRect();
    if (b.width < 7 || b.height < 6 || b.top < box.top || b.bottom > box.bottom) found.small.push(o.outerHTML.slice(0, 160));
  }
}
)JS";

TEST_F(LoadedPage, AfterLayoutNoTextLeavesItsChartAndNoMarkIsAStub) {
  const std::string binary = chromium::find();
  if (binary.empty()) GTEST_SKIP() << "Debian's chromium is not installed; the page is not rendered";
  const ReportRun page = postgres_page();
  ASSERT_EQ(page.status, 0) << page.err;
  nlohmann::json found;
  std::string why;
  ASSERT_TRUE(chromium::layout(binary, page.out, layout_check, scratch.path(), 1280, 4000, found, why)) << why;
  EXPECT_TRUE(found["overflow"].empty()) << found["overflow"].dump();
  EXPECT_GT(found["outside"].get<int>(), 0);
  EXPECT_TRUE(found["small"].empty()) << found["small"].dump();
}

}  // namespace
