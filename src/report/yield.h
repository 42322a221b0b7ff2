// Yield statistics per PCB type and test. A connector (one socket of one
// board) is tested by runs, one block each; a run passes when its block
// shows a pass (block_passed). First-pass yield: connectors whose first run
// passed; final yield: connectors with a passing run (a recorded pass
// stands for good). Runs cut short (incomplete) and runs stopped by a fault
// of the rig are counted apart and judge nothing. Within a window of dates
// the first run is still the connector's first ever: a retest in the
// window after a failure before it is no first pass.
#pragma once

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "report/result_file.h"

namespace report {

struct WarningCount {
  int line;          // 0 for the high-voltage rows
  std::string name;  // the line's name, or the high-voltage row's
  std::string text;
  int count;
};

struct YieldFigures {
  char pcb_type;
  Test test;
  int boards = 0;
  int connectors = 0;
  int runs = 0;        // judged runs
  int cut_short = 0;   // incomplete blocks
  int equipment = 0;   // blocks of a rig fault: not tested
  int first_pass = 0;  // connectors whose first judged run passed
  int final_pass = 0;  // connectors with a passing run
  std::vector<WarningCount> warnings;  // most frequent first
  double first_pass_yield() const { return connectors ? 100.0 * first_pass / connectors : 0.0; }
  double final_yield() const { return connectors ? 100.0 * final_pass / connectors : 0.0; }
};

class YieldTally {
 public:
  // Blocks of one connector must come in run order (as a result file
  // holds them), those before the window (in_window false) included.
  void add(const Block& block, bool in_window = true);
  // Per PCB type and test, in that order; `top` warnings each.
  std::vector<YieldFigures> figures(size_t top) const;

 private:
  struct Connector {
    bool judged = false;  // a judged run, before or in the window
    bool in_window = false;  // a judged run in the window
    bool first_passed = false;
    bool any_passed = false;
  };
  struct Group {
    std::set<int> boards;
    std::map<std::pair<int, int>, Connector> connectors;  // (board, socket)
    int runs = 0;
    int cut_short = 0;
    int equipment = 0;
    std::map<std::tuple<int, std::string, std::string>, int> warnings;
  };
  std::map<std::pair<char, int>, Group> groups_;  // (PCB type, test index)
};

// The yield command's text.
// `window` describes the filter ("runs since 2026-05-01"), empty for none.
std::string yield_text(const std::vector<YieldFigures>& figures, const std::string& window);

}  // namespace report
