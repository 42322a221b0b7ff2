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

// EXPECT_EQ records a wrong block count but carries on, since an ASSERT cannot be used in a
// function that returns a value. With several blocks the first is returned; with none, at(0)
// throws and ends the test.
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

// The order of the add() calls is the order of the runs: the first complete run of a connector
// decides its first pass, and a later pass can still count as final.
TEST(Yield, FirstPassAndFinalYieldPerConnector) {
  YieldTally tally;
  // Board 1: socket 1 fails, then passes; socket 2 passes at once.
  tally.add(only_block(cx_failing(1, 1), 'D', 1));
  // This pass after the failure lifts board 1, socket 1 into final_pass but not first_pass.
  tally.add(only_block(fx::cx_block('D', 1, 1), 'D', 1));
  tally.add(only_block(fx::cx_block('D', 1, 2), 'D', 1));
  // Board 2: socket 1 fails twice; a run cut short judges nothing.
  tally.add(only_block(cx_failing(2, 1), 'D', 2));
  tally.add(only_block(cx_failing(2, 1), 'D', 2));
  // One row alone leaves the run incomplete, so it adds to cut_short but not to runs, and socket 3
  // does not become a fourth connector.
  tally.add(only_block(fx::header("Cx-Test", 2, 3) + fx::cx_heading() + fx::cx_row(1, 15, 15, 0, 0), 'D', 2));
  // An HV run that fails on a check the station shows on screen only.
  tally.add(only_block(fx::hv_block(1, 1, {480, 25, 25}, {480, 25, 150}), 'D', 1));

  const std::vector<YieldFigures> f = tally.figures(5);
  // A fatal check, because f[0] and f[1] are read below.
  ASSERT_EQ(f.size(), 2u);
  const YieldFigures& cx = f[0];
  EXPECT_EQ(cx.test, report::Test::cx);
  EXPECT_EQ(cx.boards, 2);
  EXPECT_EQ(cx.connectors, 3);
  EXPECT_EQ(cx.runs, 5);
  EXPECT_EQ(cx.cut_short, 1);
  EXPECT_EQ(cx.first_pass, 1);
  EXPECT_EQ(cx.final_pass, 2);
  // One connector of three passed at first and two of three in the end; yields are percentages of
  // connectors, not of runs.
  EXPECT_NEAR(cx.first_pass_yield(), 33.33, 0.01);
  EXPECT_NEAR(cx.final_yield(), 66.67, 0.01);
  ASSERT_EQ(cx.warnings.size(), 1u);
  EXPECT_EQ(cx.warnings[0].line, 4);
  EXPECT_EQ(cx.warnings[0].name, "VccSense");
  // Warnings count once per failing run: one on board 1 and two on board 2, although only two
  // connectors are involved.
  EXPECT_EQ(cx.warnings[0].count, 3);
  const YieldFigures& hv = f[1];
  EXPECT_EQ(hv.final_pass, 0);
  ASSERT_EQ(hv.warnings.size(), 1u);
  EXPECT_EQ(hv.warnings[0].name, "5s average");
  EXPECT_NE(hv.warnings[0].text.find("High leakage"), std::string::npos);

  const std::string text = yield_text(f, "");
  // The whole line is compared, spacing included, so a changed column width fails here too.
  EXPECT_NE(text.find("D     F2 Cx-Test       2           3      5          1          0       1/3       33.3 %       2/3"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("       3  line  4 VccSense  >> WARNING : Line  4 : Cx out of tollerance !"), std::string::npos)
      << text;
}

TEST(Rows, CsvQuotesWhatNeedsItAndLeavesOtherColumnsEmpty) {
  setenv("TZ", "UTC", 1);
  // The C library takes up the new TZ here. The setting belongs to the whole process and stays for
  // later tests.
  tzset();
  const Source source{"st-1", "/srv/results", "UTC"};
  Entry e{"ZK4D0042.TST", FileKind::result, 'D', 42, 0, 0};
  Block b = only_block(fx::hv_block(42, 3, {480, 25, 25}, {480.2, -0.04, 24.9}), 'D', 42);
  // The row's values are within its limits (480.2 over 450, 24.9 under 100), so this added warning
  // alone turns it to fail. Its comma and quotes exercise the CSV quoting.
  b.rows[1].warnings.push_back({9, "a, \"quoted\" text"});
  std::string csv;
  append_csv_row(csv, RowForm::wide, source, e, b, b.rows[1]);
  // A number keeps its sign (-0.0), the limits stand in their own columns,
  // and the warning fails the row and the block.
  EXPECT_EQ(csv,
            "st-1,/srv/results,ZK4D0042.TST,1,8,42,D,3,HV-Test,1996-05-09T14:08:10+00:00,1996-05-09,14:08:10,"
            "complete,fail,,5s average,,,,,,,480.2,-0.0,24.9,,fail,,,,450.0,100.0,\"a, \"\"quoted\"\" text\"\r\n");

  std::string json;
  append_json_row(json, RowForm::wide, source, e, b, b.rows[1]);
  ASSERT_EQ(json.back(), '\n');
  const nlohmann::json j = nlohmann::json::parse(json);
  // An empty CSV column must be a null in JSON, not a missing key: j is const, and operator[] on a
  // const object requires the key to exist.
  EXPECT_TRUE(j["line"].is_null());
  EXPECT_TRUE(j["tol"].is_null());
  EXPECT_DOUBLE_EQ(j["hv_bias_v"].get<double>(), 480.2);
  EXPECT_EQ(j["warnings"][0], "a, \"quoted\" text");
  EXPECT_EQ(j["started"], "1996-05-09T14:08:10+00:00");
  // Every CSV column is a JSON key, in the same order, in both forms.
  for (const RowForm form : {RowForm::wide, RowForm::long_form}) {
    std::string one;
    append_json_row(one, form, source, e, b, b.rows[1]);
    std::string keys;
    // ordered_json keeps the keys as written, where plain json would sort them. The long form
    // writes several lines for one row, so only the first is parsed.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(one.substr(0, one.find('\n')));
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys += (keys.empty() ? "" : ",") + it.key();
    EXPECT_EQ(keys + "\r\n", csv_header(form));
  }
}

TEST(Rows, TheLongFormHasOneValueARowWithItsUnitLimitsAndVerdict) {
  setenv("TZ", "UTC", 1);
  tzset();
  const Source source{"st-1", "/srv/results", "UTC"};
  Entry e{"ZK4B0007.TST", FileKind::result, 'B', 7, 0, 0};
  std::string file = fx::header("Rx-Test", 7, 2) + fx::rx_heading();
  for (int line = 1; line <= 18; ++line)
    if (line != 12) file += line == 5 ? fx::rx_row(5, 0.506, 1) + fx::rx_warning(5, false) : fx::rx_row(line, 0.02, -96);
  const Block b = only_block(file, 'B', 7);
  std::string csv;
  append_csv_row(csv, RowForm::long_form, source, e, b, b.rows[4]);
  const std::string front = "st-1,/srv/results,ZK4B0007.TST,1,9,7,B,2,Rx-Test,1996-05-09T14:07:33+00:00,1996-05-09,"
                            "14:07:33,complete,fail,5,AgndSens,,";
  const std::string warning = ",Warning :  Line   5 out of tollerance !\r\n";
  // One measured row becomes three, each repeating the front columns and the warning. The
  // reference 0.500 has no limit or verdict; 0.506 exceeds 0.5050, and its tolerance of 1 %
  // exceeds 0.0.
  EXPECT_EQ(csv, front + "rmax_ohm,0.500,ohm,,," + warning + front + "rx_ohm,0.506,ohm,,0.5050,fail" + warning +
                     front + "tol,1,%,,0.0,fail" + warning);
  std::string pass;
  append_csv_row(pass, RowForm::long_form, source, e, b, b.rows[0]);
  // Without a warning the last column stays empty, and -96 is under the upper limit of 0.0.
  EXPECT_NE(pass.find(",tol,-96,%,,0.0,pass,\r\n"), std::string::npos) << pass;
}

TEST(Rows, ACellASpreadsheetWouldRunIsMadeInertAndNumbersStayNumbers) {
  // Text starting with =, +, -, @, a tab or a carriage return gets an apostrophe and quotes; a
  // comma alone brings quotes only, and other text passes unchanged.
  struct Case {
    std::string text, cell;
  } const cases[] = {
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1+2", "\"'+1+2\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"Reset", "Reset"},
      {"a, b", "\"a, b\""},
      {">> Warning : Line  10 disconnected ???", ">> Warning : Line  10 disconnected ???"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_csv_text(out, c.text);
    EXPECT_EQ(out, c.cell) << c.text;
  }
  // A line name from a file that begins like a formula, and a negative number beside it.
  std::string row = fx::cx_row(1, 15, 14.88, 0, -1);
  // Both strings are 8 characters long, so the columns after the name keep their positions for the
  // parser.
  row.replace(row.find("HV-Bias "), 8, "=cmd|'  ");
  const std::string file = fx::header("Cx-Test", 7, 2) + fx::cx_heading() + row;
  const Block b = only_block(file, 'F', 7);
  ASSERT_EQ(b.rows.size(), 1u);
  std::string csv;
  append_csv_row(csv, RowForm::wide, {"st", "/d", "UTC"}, {"ZK4F0007.TST", FileKind::result, 'F', 7, 0, 0}, b, b.rows[0]);
  // The name's padding is gone and it is escaped as text, while -1 stays bare because it is
  // written as a number.
  EXPECT_NE(csv.find(",\"'=cmd|'\",C13,15,14.88,0,,,,,,-1,pass,"), std::string::npos) << csv;
}

}  // namespace
