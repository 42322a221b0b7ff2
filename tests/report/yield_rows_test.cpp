// Yield statistics over runs, and the flat rows of CSV and JSON Lines.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "report/result_file.h"
#include "report/rows.h"
#include "report/yield.h"
#include "support/report_fixtures.h"

namespace {

using namespace report;
namespace fx = report_fixtures;

Block only_block(const std::string& text, char type, int board) {
  ParsedFile p = parse_result_file(text, type, board);
  EXPECT_EQ(p.blocks.size(), 1u);
  return p.blocks.at(0);
}

// A D board's capacitance block whose line 4 is out of tolerance.
std::string cx_failing(int board, int socket) {
  std::string s = fx::header("Cx-Test", board, socket) + fx::cx_heading();
  for (int i = 0; i <= 16; ++i) {
    if (i == 2 || i == 11) continue;
    const double cr = cx_reference_nf('D', i);
    s += i == 3 ? fx::cx_row(4, 100, 47.44, 0, -52) + fx::line(" >> WARNING : Line  4 : Cx out of tollerance !   ")
                : fx::cx_row(i + 1, cr, cr, 0, 0);
  }
  return s;
}

TEST(Yield, FirstPassAndFinalYieldPerConnector) {
  YieldTally tally;
  // Board 1: socket 1 fails, then passes; socket 2 passes at once.
  tally.add(only_block(cx_failing(1, 1), 'D', 1));
  tally.add(only_block(fx::cx_block('D', 1, 1), 'D', 1));
  tally.add(only_block(fx::cx_block('D', 1, 2), 'D', 1));
  // Board 2: socket 1 fails twice; a run cut short judges nothing.
  tally.add(only_block(cx_failing(2, 1), 'D', 2));
  tally.add(only_block(cx_failing(2, 1), 'D', 2));
  tally.add(only_block(fx::header("Cx-Test", 2, 3) + fx::cx_heading() + fx::cx_row(1, 15, 15, 0, 0), 'D', 2));
  // An HV run that fails on a check the station shows on screen only.
  tally.add(only_block(fx::hv_block(1, 1, {480, 25, 25}, {480, 25, 150}), 'D', 1));

  const std::vector<YieldFigures> f = tally.figures(5);
  ASSERT_EQ(f.size(), 2u);
  const YieldFigures& cx = f[0];
  EXPECT_EQ(cx.test, report::Test::cx);
  EXPECT_EQ(cx.boards, 2);
  EXPECT_EQ(cx.connectors, 3);
  EXPECT_EQ(cx.runs, 5);
  EXPECT_EQ(cx.cut_short, 1);
  EXPECT_EQ(cx.first_pass, 1);
  EXPECT_EQ(cx.final_pass, 2);
  EXPECT_NEAR(cx.first_pass_yield(), 33.33, 0.01);
  EXPECT_NEAR(cx.final_yield(), 66.67, 0.01);
  ASSERT_EQ(cx.warnings.size(), 1u);
  EXPECT_EQ(cx.warnings[0].line, 4);
  EXPECT_EQ(cx.warnings[0].name, "VccSense");
  EXPECT_EQ(cx.warnings[0].count, 3);
  const YieldFigures& hv = f[1];
  EXPECT_EQ(hv.final_pass, 0);
  ASSERT_EQ(hv.warnings.size(), 1u);
  EXPECT_EQ(hv.warnings[0].name, "5s average");
  EXPECT_NE(hv.warnings[0].text.find("High leakage"), std::string::npos);

  const std::string text = yield_text(f, "");
  EXPECT_NE(text.find("D     F2 Cx-Test       2           3      5          1       1/3       33.3 %       2/3"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("       3  line  4 VccSense  >> WARNING : Line  4 : Cx out of tollerance !"), std::string::npos)
      << text;
}

TEST(Rows, CsvQuotesWhatNeedsItAndLeavesOtherColumnsEmpty) {
  Entry e{"ZK4D0042.TST", FileKind::result, 'D', 42, 0, 0};
  Block b = only_block(fx::hv_block(42, 3, {480, 25, 25}, {480.2, -0.04, 24.9}), 'D', 42);
  b.rows[1].warnings.push_back({9, "a, \"quoted\" text"});
  std::string csv;
  append_csv_row(csv, e, b, b.rows[1]);
  EXPECT_EQ(csv,
            "ZK4D0042.TST,1,8,42,D,3,HV-Test,1996-05-09,14:08:10,complete,,5s average,,,,,,,480.2,-0.0,24.9,,"
            "\"a, \"\"quoted\"\" text\"\r\n");
  const std::string header = csv_header();

  std::string json;
  append_json_row(json, e, b, b.rows[1]);
  ASSERT_EQ(json.back(), '\n');
  const nlohmann::json j = nlohmann::json::parse(json);
  EXPECT_TRUE(j["line"].is_null());
  EXPECT_TRUE(j["tol"].is_null());
  EXPECT_DOUBLE_EQ(j["hv_bias_v"].get<double>(), 480.2);
  EXPECT_EQ(j["warnings"][0], "a, \"quoted\" text");
  // Every CSV column is a JSON key, in the same order.
  std::string keys;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(json);
  for (auto it = ordered.begin(); it != ordered.end(); ++it) keys += (keys.empty() ? "" : ",") + it.key();
  EXPECT_EQ(keys + "\r\n", header);
}

}  // namespace
