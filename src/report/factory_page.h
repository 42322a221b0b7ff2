// The html command on a database (--postgres CONNINFO, --sqlite DB): one
// self-contained page of every station the loader has filled it with,
// drawn from the views it keeps per station, day and line (never from the
// single readings), so that the page stays the same size and takes the
// same time however many runs lie behind it: a year of fifty stations is
// fifty stations of 365 days, not a billion readings.
//
// The page holds the stations with their zones and directories; the
// first-pass yield per day as a trend chart, of all stations and of each
// one (days gathered into weeks or longer where a chart would hold more
// than a few hundred points); the Pareto of causes (the measured value
// taken out of each, its range beside it); the equipment faults; and per
// station the lines that need a look: a control chart of the line's daily
// means in time order, with its centre line and 3-sigma control limits
// from the baseline days, the test's own limits, every rule break marked on
// its day and every day with a value outside the test's limits marked by a
// red triangle of a fixed size that names how many (a few failing values
// among thousands of good ones are never a stub of a few pixels). A line
// needs a look when some value lay outside its limits, a control rule broke
// or its Cpk is below 1.33; with --station every line of that station is
// drawn. Every mark carries its numbers in data- attributes and a tooltip,
// and every text from the database is escaped.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "report/sql.h"

namespace report {

struct FactoryFilter {
  std::string station;        // empty: every station
  std::string since, until;   // YYYY-MM-DD; empty: the database's first or last day
  char pcb_type = 0;          // 'B', 'F', 'D'; 0: all
  std::string test;           // "Cx-Test", "HV-Test", "Rx-Test"; empty: all
};

struct StationRow {
  std::string name, zone;
  std::vector<std::string> directories;
};

// One day of first-pass yield of one test, the PCB types summed.
struct YieldDay {
  std::string day, test;
  long long connectors = 0, first_passed = 0;  // connectors whose first run was that day
  long long runs = 0, passed = 0;              // judged runs, retests too
  long long unjudged = 0;                      // incomplete, equipment faults, no verdict
};

// One charted quantity of one line of one station: Tol30 of a capacitance
// line, Rx of a resistance line, a 5 s average of the high-voltage test.
struct LineKey {
  std::string station;
  char pcb_type = 'D';
  std::string test;
  int line = 0;  // 0 for the high-voltage test
  std::string name, quantity;
  bool operator<(const LineKey& o) const;
};

struct LineFigures {
  LineKey key;
  std::string unit;
  long long n = 0, outside = 0;
  double mean = 0, sd = 0, min = 0, max = 0, low_limit = 0, high_limit = 0, cp = 0, cpk = 0;  // NaN: none
  int breaks = 0;  // rule breaks in the window
  std::string last_break;
  bool needs_look() const;
};

struct ControlDay {
  std::string day;
  long long n = 0, outside = 0;
  double mean = 0, min = 0, max = 0;
  bool baseline = false;
  std::string rules;  // the rule breaks of the day, " | " between them
};

struct ControlSeries {
  LineFigures figures;
  double centre = 0, sigma = 0, lower = 0, upper = 0;  // NaN while the baseline gives none
  std::vector<ControlDay> days;
};

// A cause of failure of one test (the measured value taken out), over the
// lines it struck.
struct Cause {
  std::string test, cause, unit;
  long long failures = 0;
  double value_min = 0, value_max = 0, value_mean = 0;  // NaN: no value
  std::vector<std::pair<std::string, long long>> lines;  // "4 VccSense", most failures first
};

struct FaultRow {
  std::string station, card, message, first_day, last_day;
  long long faults = 0, runs = 0;
};

struct FactoryData {
  FactoryFilter filter;
  std::string since, until;  // the window drawn
  std::vector<StationRow> stations;
  std::map<std::string, std::vector<YieldDay>> yields;  // by station; "" for all stations
  std::vector<LineFigures> lines;                       // the lines the page lists
  int lines_in_control = 0;                             // lines the page leaves out, needing no look
  std::vector<ControlSeries> charts;
  std::map<std::string, int> charts_left_out;           // by station: lines needing a look, not drawn
  std::vector<Cause> causes;
  std::vector<FaultRow> faults;
};

// The page of every station draws about this many control charts, at
// least 2 and at most 12 a station (the rest are listed); --station draws
// all of that station's.
constexpr int charts_on_a_page = 48;
constexpr int least_charts_per_station = 2;
constexpr int most_charts_per_station = 12;

// Reads what the page shows. False with the reason when the database
// cannot be used or holds no such station (`missing` then true).
bool read_factory(Sql& db, const FactoryFilter& filter, FactoryData& data, bool& missing, std::string& error);

// The first-pass yield of each test per day (or per group of days, over
// more than 180) from `since` to `until` as a trend chart, the connectors
// as grey bars under it; the directory's page draws it too.
void yield_trend_chart(std::string& out, const std::string& station, const std::vector<YieldDay>& days,
                       const std::string& since, const std::string& until);

// `database` names the database for the page (a password never in it).
std::string factory_page(const FactoryData& data, const std::string& database);

}  // namespace report
