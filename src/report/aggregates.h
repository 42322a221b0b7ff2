// What a run adds to the figures a database keeps per station and day: the
// values of its lines (as sums of deviations from a reference value of the
// line, their least and greatest), its verdict and whether it is its
// connector's first judged run, the causes of its failure with the measured
// value taken out of the text, and the messages of the rig's cards. The
// loader adds a run's part once; a run stored while it was still being
// written has its part taken back when its whole block takes its place.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "report/result_file.h"

namespace report {

// The columns whose statistics are kept: what each test measures (not the
// references Cr and Rmax, nor the joined line).
bool aggregated(Column column);

// Whether a run's values go into the statistics: its block is complete and
// judged (its verdict 'pass' or 'fail').
bool in_statistics(const Block& block, std::string_view verdict);

// A cause of failure: the station's words with the varying number taken
// out ('#', blanks collapsed; a limit after < or > stays), and the measured
// value that goes with it (NaN for none) in its unit.
struct FailureCause {
  std::string text;
  double value = NAN;
  std::string unit;
};
// A warning under a row (row may be null: a note of the whole block).
FailureCause cause_of(Test test, const Row* row, std::string_view warning);

// One failure of a failed run: the row it stands under (-1: the block) and its cause.
struct Failure {
  int row;
  FailureCause cause;
};
// The failures of a block whose verdict is 'fail': each warning, each note
// (a key stop), and for a row without a warning each check the station
// shows on its screen only that it fails (high leakage, low bias).
std::vector<Failure> failures_of(const Block& block);

// The card a message of the rig names ("Delta-T", "Cx-Test", "HV-Test",
// "Rx-Test"); a converter's message is the card of the run's test.
std::string card_of(Test test, std::string_view message);

// The line a value belongs to, across stations and days: PCB type, test,
// line (0 for the HV-Test's rows), name, column.
using LineGroup = std::tuple<char, int, int, std::string, int>;
LineGroup line_group(const Block& block, const Row& row, Column column);

struct LineReference {
  long long id = 0;  // in line_references
  double reference = 0;
  double low = NAN;
  double high = NAN;
};
using References = std::map<LineGroup, LineReference>;

// The values of a block that go into the statistics, by line group
// (for choosing the references of groups not seen before).
void statistics_values(const Block& block, std::string_view verdict, std::map<LineGroup, std::vector<double>>& out);
// The lower median: a value of the set, so that a line that reads the same
// every time has no deviation at all from its reference.
double lower_median(std::vector<double> values);

// The figures of one batch of runs, to be added to the stored ones.
struct LineSums {
  long long n = 0;
  double sum_dev = 0, sum_dev2 = 0;
  double min = NAN, max = NAN;
  long long outside = 0;
  bool taken_back = false;  // values were taken away: least and greatest must be found again
};
struct RunCounts {
  long long runs = 0, passed = 0, first_runs = 0, first_passed = 0, incomplete = 0, equipment = 0, no_verdict = 0;
};
struct CauseSums {
  std::string unit;
  long long failures = 0, value_n = 0;
  double value_sum = 0, min = NAN, max = NAN;
  bool taken_back = false;
};
struct FaultCounts {
  long long faults = 0, runs = 0;
};

// (station id, day, line reference id)
using LineDayKey = std::tuple<long long, std::string, long long>;
// (station id, day, PCB type, test)
using RunKey = std::tuple<long long, std::string, char, int>;
// (station id, day, PCB type, test, line, name, cause)
using CauseKey = std::tuple<long long, std::string, char, int, int, std::string, std::string>;
// (station id, day, card, message)
using FaultKey = std::tuple<long long, std::string, std::string, std::string>;

struct Tally {
  std::map<LineDayKey, LineSums> lines;
  std::map<RunKey, RunCounts> runs;
  std::map<CauseKey, CauseSums> causes;
  std::map<FaultKey, FaultCounts> faults;

  // A run's part, added (sign +1) or taken back (-1). A block without a
  // date line is on no day and adds nothing. `verdict` is block_verdict's
  // (or, for a stored run, the one stored); every line group of its values
  // must have its reference.
  void add_block(long long station, const Block& block, std::string_view verdict, bool first_run, int sign,
                 const References& references);
  // The first-run mark moving to or from a stored run.
  void add_first_run(long long station, const std::string& day, char pcb_type, Test test, bool passed, int sign);
  bool empty() const { return lines.empty() && runs.empty() && causes.empty() && faults.empty(); }
};

}  // namespace report
