// The page of a database (html --sqlite, html --postgres) on a database of
// the loader's views' shape with known contents (factory_fixture.h): which
// lines it draws, that its marks carry the database's numbers, that every
// name from the database is escaped, that SQLite and PostgreSQL give the
// same page, and in headless Chromium, after layout, that a day with 12
// failing values among 400 is a red mark of a fixed size inside its chart,
// every rule break sits on its day's mean, the means run in time order and
// no text leaves its chart.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "chromium.h"
#include "factory_fixture.h"
#include "report/sql.h"
#include "run_report.h"
#include "support/postgres_server.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace fx = factory_fixture;

std::string attribute(const std::string& element, const std::string& name) {
  std::smatch m;
  if (std::regex_search(element, m, std::regex(" " + name + "=\"([^\"]*)\""))) return m[1];
  return "";
}

// Every element of the page that opens with `open` (up to its '>').
std::vector<std::string> elements(const std::string& page, const std::string& open) {
  std::vector<std::string> out;
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1))
    out.push_back(page.substr(at, page.find('>', at) + 1 - at));
  return out;
}

// The whole of each <svg class="CLASS" ...>...</svg>.
std::vector<std::string> charts(const std::string& page, const std::string& cls) {
  std::vector<std::string> out;
  const std::string open = "<svg class=\"" + cls + "\"";
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1))
    out.push_back(page.substr(at, page.find("</svg>", at) - at));
  return out;
}

// The page without what differs from one run or database to another.
std::string comparable(std::string page) {
  const size_t from = page.find("<p>Database "), to = page.find("</p>", from);
  return page.erase(from, to - from);
}

class FactoryPage : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = report::open_sqlite(database.string());
    fx::fill(*db);
  }
  ReportRun html(const std::string& options = "") {
    return run_report("html --sqlite '" + database.string() + "' " + options);
  }
  testing_support::ScratchDir scratch;
  fs::path database = scratch.path() / "factory.db";
};

TEST_F(FactoryPage, EveryStationAndTheLinesThatNeedALook) {
  const ReportRun r = html();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& page = r.out;
  // Both stations, in the table, the navigation and a section each.
  EXPECT_EQ(elements(page, "<tr data-station=\"line-1\">").size(), 1u);
  EXPECT_NE(page.find("<h2 id=\"station-1\">Station Pr\xc3\xbc" "fplatz &lt;3&gt; &amp; &quot;2&quot;</h2>"),
            std::string::npos);
  EXPECT_NE(page.find("Europe/Berlin"), std::string::npos);
  EXPECT_NE(page.find("Asia/Tokyo"), std::string::npos);
  // Drawn: the drifting line of the second station, the line of the first
  // with 12 values outside its limit; the steady lines are not.
  std::set<std::string> drawn;
  for (const std::string& c : charts(page, "control"))
    drawn.insert(attribute(c, "data-station") + " " + attribute(c, "data-line") + " " + attribute(c, "data-quantity"));
  EXPECT_EQ(drawn, (std::set<std::string>{"line-1 5 rx_ohm", "Pr\xc3\xbc" "fplatz &lt;3&gt; &amp; &quot;2&quot; 2 tol"}));
  EXPECT_NE(page.find(">26 lines of the stations are within their limits"), std::string::npos);
  // The 12 values at 0.65 ohm on their day, and the drift's rule breaks,
  // each on a day after the baseline's 20.
  const std::vector<std::string> outside = elements(page, "<path class=\"outside\"");
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_EQ(attribute(outside[0], "data-day"), fx::day(fx::outside_day));
  EXPECT_EQ(attribute(outside[0], "data-outside"), "12");
  EXPECT_NEAR(std::stod(attribute(outside[0], "data-value")), 0.65, 0.005);
  int drift_breaks = 0;
  for (const std::string& c : charts(page, "control")) {
    if (attribute(c, "data-line") != "2") continue;
    for (const std::string& b : elements(c, "<circle class=\"break\"")) {
      ++drift_breaks;
      EXPECT_GE(attribute(b, "data-day"), fx::day(20)) << b;
    }
  }
  EXPECT_GT(drift_breaks, 5);
  // The yield of all stations, day by day: the first day's capacitance
  // connectors are the two stations' 20 and 21, of which 40 passed first.
  const std::vector<std::string> trends = charts(page, "yield-trend");
  ASSERT_EQ(trends.size(), 3u);  // all stations, then each
  EXPECT_EQ(attribute(trends[0], "data-station"), "");
  const std::vector<std::string> cx = elements(trends[0], "<circle class=\"fpy cx\" data-test");
  ASSERT_EQ(cx.size(), static_cast<size_t>(fx::days));
  EXPECT_EQ(attribute(cx[0], "data-from"), fx::day(0));
  EXPECT_EQ(attribute(cx[0], "data-connectors"), "41");
  EXPECT_EQ(attribute(cx[0], "data-first-passed"), "40");
  // The Pareto: the causes without their values, the value beside them.
  EXPECT_NE(page.find("data-cause=\"WARNING : Low output voltage : # V !\""), std::string::npos);
  EXPECT_NE(page.find("432.4 to 447.1 V"), std::string::npos);
}

TEST_F(FactoryPage, NothingFromTheDatabaseIsTakenAsMarkup) {
  const ReportRun r = html();
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* raw : {"<script", "/srv/results/<b>", "<b>Cx", "Drift<line>", "<3>", "\"tollerance\""})
    EXPECT_EQ(r.out.find(raw), std::string::npos) << raw;
  EXPECT_NE(r.out.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(r.out.find("/srv/results/&lt;b&gt;"), std::string::npos);
  EXPECT_NE(r.out.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(r.out.find("http://"), std::string::npos);
  EXPECT_EQ(r.out.find("https://"), std::string::npos);
}

TEST_F(FactoryPage, OneStationDaysAndLongWindows) {
  // One station: every line of it drawn, no all-stations chart.
  const ReportRun one = html("--station line-1");
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(charts(one.out, "control").size(), fx::series().size());
  EXPECT_EQ(charts(one.out, "yield-trend").size(), 1u);
  EXPECT_EQ(one.out.find(fx::second_station.substr(0, 9)), std::string::npos);
  // A window of ten days before the 12 failing values: nothing to look at.
  const ReportRun days = html("--station line-1 --since " + fx::day(9) + " --until " + fx::day(18));
  ASSERT_EQ(days.status, 0) << days.err;
  const std::vector<std::string> cx = elements(days.out, "<circle class=\"fpy cx\" data-test");
  ASSERT_EQ(cx.size(), 10u);
  EXPECT_EQ(attribute(cx.front(), "data-from"), fx::day(9));
  EXPECT_EQ(attribute(cx.back(), "data-to"), fx::day(18));
  EXPECT_TRUE(elements(days.out, "<path class=\"outside\"").empty());
  // A long window gathers the days into weeks, and loses no connector.
  const ReportRun year = html("--since 2026-01-01 --until 2026-12-31");
  ASSERT_EQ(year.status, 0) << year.err;
  const std::string all = charts(year.out, "yield-trend").at(0);
  EXPECT_EQ(attribute(all, "data-group-days"), "7");
  long long connectors = 0, expected = 0;
  for (const std::string& c : elements(all, "<circle class=\"fpy cx\" data-test")) connectors += std::stoll(attribute(c, "data-connectors"));
  for (const std::string& c : elements(charts(html().out, "yield-trend").at(0), "<circle class=\"fpy cx\" data-test"))
    expected += std::stoll(attribute(c, "data-connectors"));
  EXPECT_EQ(connectors, expected);
  EXPECT_LE(elements(all, "<circle class=\"fpy cx\" data-test").size(), 53u);
}

TEST_F(FactoryPage, WhatTheCommandLineRefuses) {
  struct Case {
    std::string args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"html --sqlite '" + database.string() + "' --station nobody", 1, "no station \"nobody\" in the database"},
      {"html --sqlite '" + database.string() + "' --board 42", 2, "--board applies to a directory"},
      {"html --sqlite '" + database.string() + "' results", 2, "takes no DIR"},
      {"html --sqlite '" + database.string() + "' --postgres dbname=x", 2, "one database a page"},
      {"html --sqlite missing.db", 2, "missing.db: No such file or directory"},
      {"csv --sqlite '" + database.string() + "' results", 2, "--sqlite does not apply to csv"},
  };
  for (const Case& c : cases) {
    const ReportRun r = run_report(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  EXPECT_FALSE(fs::exists("missing.db"));
}

// Runs in the rendered page and leaves what it found after layout.
const char* layout_check = R"JS(
const found = {svgs: 0, small: [], overflow: [], controls: [], trends: [], pareto: []};
const screen = (svg, p) => { const m = svg.getScreenCTM(); return [p.x * m.a + p.y * m.c + m.e, p.x * m.b + p.y * m.d + m.f]; };
for (const svg of document.querySelectorAll('svg')) {
  found.svgs++;
  const box = svg.getBoundingClientRect();
  if (box.width < 600 || box.height < 60) found.small.push(svg.getAttribute('class'));
  for (const t of svg.querySelectorAll('text')) {
    const b = t.getBoundingClientRect();
    if (b.left < box.left - 0.5 || b.right > box.right + 0.5 || b.top < box.top - 0.5 || b.bottom > box.bottom + 0.5)
      found.overflow.push(svg.getAttribute('class') + ': "' + t.textContent + '"');
  }
  if (svg.classList.contains('control')) {
    const c = {line: svg.dataset.line || '', quantity: svg.dataset.quantity, outside: [], breaks: [], ordered: true};
    const poly = svg.querySelector('polyline.means');
    const vertices = poly ? Array.from(poly.points, p => screen(svg, p)) : [];
    c.vertices = vertices.length;
    for (let i = 1; i < vertices.length; i++) if (!(vertices[i][0] > vertices[i - 1][0])) c.ordered = false;
    for (const o of svg.querySelectorAll('path.outside')) {
      const b = o.getBoundingClientRect();
      const label = o.nextElementSibling;
      const l = label.getBoundingClientRect();
      c.outside.push({count: Number(o.dataset.outside), width: b.width, height: b.height,
                      inside: b.left >= box.left && b.right <= box.right && b.top >= box.top && b.bottom <= box.bottom,
                      red: getComputedStyle(o).fill === 'rgb(192, 57, 43)', label: label.textContent,
                      labelShown: l.width > 0 && l.height > 0, labelNear: Math.abs(l.left - b.right) < 20});
    }
    let lastX = -1;
    for (const r of Array.from(svg.querySelectorAll('circle.break')).sort((a, b) => a.dataset.day < b.dataset.day ? -1 : 1)) {
      const b = r.getBoundingClientRect();
      const x = b.left + b.width / 2, y = b.top + b.height / 2;
      let nearest = 1e9;
      for (const v of vertices) nearest = Math.min(nearest, Math.hypot(v[0] - x, v[1] - y));
      c.breaks.push({day: r.dataset.day, nearest: nearest, width: b.width, later: x > lastX});
      lastX = x;
    }
    found.controls.push(c);
  }
  if (svg.classList.contains('yield-trend')) {
    // The higher the yield, the higher its point.
    let wrong = 0, points = 0;
    const marks = Array.from(svg.querySelectorAll('circle.fpy[data-yield]'));
    for (const a of marks) {
      points++;
      for (const b of marks) {
        const ya = a.getBoundingClientRect().top, yb = b.getBoundingClientRect().top;
        if (Number(a.dataset.yield) > Number(b.dataset.yield) + 0.01 && !(ya < yb)) wrong++;
      }
    }
    found.trends.push({points: points, wrong: wrong});
  }
  if (svg.classList.contains('pareto'))
    for (const b of svg.querySelectorAll('rect.pareto-bar')) found.pareto.push(b.getBoundingClientRect().width);
}
)JS";

TEST_F(FactoryPage, AfterLayoutTheMarksThatMatterAreWhereAndHowLargeTheyMustBe) {
  const std::string binary = chromium::find();
  if (binary.empty()) GTEST_SKIP() << "Debian's chromium is not installed; the page is not rendered";
  const ReportRun r = html();
  ASSERT_EQ(r.status, 0) << r.err;
  // A window narrower than the charts were drawn for shows the marks smaller.
  for (const int width : {1280, 800}) {
    SCOPED_TRACE(width);
    nlohmann::json found;
    std::string why;
    ASSERT_TRUE(chromium::layout(binary, r.out, layout_check, scratch.path(), width, 3000, found, why)) << why;
    EXPECT_EQ(found["svgs"], 3 + 1 + 2);  // three yield trends, the Pareto, two control charts
    EXPECT_TRUE(found["small"].empty()) << found["small"].dump();
    EXPECT_TRUE(found["overflow"].empty()) << found["overflow"].dump();
    ASSERT_EQ(found["controls"].size(), 2u);
    for (const auto& c : found["controls"]) {
      EXPECT_TRUE(c["ordered"].get<bool>()) << c.dump();
      EXPECT_EQ(c["vertices"], fx::days);
      for (const auto& b : c["breaks"]) {
        EXPECT_LT(b["nearest"].get<double>(), 1.0) << b.dump();
        EXPECT_GE(b["width"].get<double>(), 7.0) << b.dump();
        EXPECT_TRUE(b["later"].get<bool>()) << b.dump();
      }
      if (c["quantity"] != "rx_ohm") continue;
      // 12 of 400 values, 0.65 ohm far beyond the drawn range: a red mark
      // at the chart's edge, never a stub, its count beside it.
      ASSERT_EQ(c["outside"].size(), 1u) << c.dump();
      const auto& o = c["outside"][0];
      EXPECT_EQ(o["count"], 12);
      EXPECT_GE(o["width"].get<double>(), 7.0) << o.dump();
      EXPECT_GE(o["height"].get<double>(), 6.0) << o.dump();
      EXPECT_TRUE(o["inside"].get<bool>()) << o.dump();
      EXPECT_TRUE(o["red"].get<bool>()) << o.dump();
      EXPECT_EQ(o["label"], "12");
      EXPECT_TRUE(o["labelShown"].get<bool>()) << o.dump();
      EXPECT_TRUE(o["labelNear"].get<bool>()) << o.dump();
    }
    ASSERT_EQ(found["trends"].size(), 3u);
    for (const auto& t : found["trends"]) {
      EXPECT_EQ(t["points"], 3 * fx::days);
      EXPECT_EQ(t["wrong"], 0);
    }
    for (const auto& w : found["pareto"]) EXPECT_GE(w.get<double>(), 3.0);
  }
  // And a screenshot to look at.
  const fs::path png = scratch.path() / "factory.png";
  std::string log;
  ASSERT_TRUE(chromium::screenshot(binary, r.out, scratch.path(), 1280, 3000, png, log)) << log;
  const std::string image = slurp(png.string());
  ASSERT_GT(image.size(), 60000u);
  EXPECT_EQ(chromium::big_endian(image, 16), 1280u);
  if (const char* keep = std::getenv("PPTEST_KEEP_SCREENSHOT")) fs::copy_file(png, keep, fs::copy_options::overwrite_existing);
}

// The same database in PostgreSQL gives the same page.
TEST_F(FactoryPage, PostgresAndSqliteGiveTheSamePage) {
  testing_support::SuiteServer server;
  server.start();
  if (server.skip()) GTEST_SKIP() << server.why();
  ASSERT_TRUE(server) << server.why();
  {
    PGconn* c = PQconnectdb(server->conninfo("postgres").c_str());
    PQclear(PQexec(c, "CREATE DATABASE factory"));
    PQfinish(c);
    auto db = report::open_postgres(server->conninfo("factory"));
    fx::fill(*db);
  }
  if (geteuid() == 0) chmod(server->dir().c_str(), 0711);
  const std::string conninfo = server->conninfo("factory") + " password=Sesame-4711";
  for (const std::string options : {"", "--station line-1 --since 2026-11-05 --until 2026-12-02"}) {
    SCOPED_TRACE(options);
    const ReportRun pg = run_report("html --postgres '" + conninfo + "' " + options);
    ASSERT_EQ(pg.status, 0) << pg.err;
    EXPECT_EQ(pg.out.find("Sesame-4711"), std::string::npos);
    EXPECT_NE(pg.out.find("password=***"), std::string::npos);
    const ReportRun lite = html(options);
    ASSERT_EQ(lite.status, 0) << lite.err;
    EXPECT_EQ(comparable(pg.out), comparable(lite.out));
  }
  // Days are days whatever the session's style and zone.
  const ReportRun tokyo =
      run_report("html --postgres \"" + conninfo + " options='-cTimeZone=Asia/Tokyo -cDateStyle=German'\"");
  ASSERT_EQ(tokyo.status, 0) << tokyo.err;
  EXPECT_EQ(comparable(tokyo.out), comparable(html().out));
  server.stop();
}

}  // namespace
