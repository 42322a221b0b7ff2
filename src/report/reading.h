// The walk over a results directory that every command shares: the
// station's files in board order, each result file read and parsed, what
// does not fit reported on stderr with its file and line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "report/diagnostics.h"
#include "report/directory.h"
#include "report/result_file.h"

namespace report {

// Which blocks a command looks at: a window of dates (both ends included;
// a block without a readable date line cannot be placed and is kept, and
// counted) and the PCB type, board and test.
struct Filter {
  std::string since;  // "YYYY-MM-DD"; empty: from the first
  std::string until;  // "YYYY-MM-DD"; empty: to the last
  char pcb_type = 0;  // 'B', 'F', 'D'; 0 any
  int board = -1;     // 0..9999; -1 any
  int test = 0;       // test index 1..3; 0 any

  bool in_scope(const Entry& entry) const {
    return (!pcb_type || entry.pcb_type == pcb_type) && (board < 0 || entry.board == board);
  }
  bool in_scope(const Block& block) const {
    return (!pcb_type || block.pcb_type == pcb_type) && (board < 0 || block.board == board) &&
           (!test || static_cast<int>(block.test) == test);
  }
  bool in_window(const Block& block) const {
    if (block.date.empty()) return true;
    return (since.empty() || block.date >= since) && (until.empty() || block.date <= until);
  }
  bool dated() const { return !since.empty() || !until.empty(); }
  // "runs from 2026-05-01 to 2026-05-07, type D, board 0042, F3 HV-Test"; empty for no filter.
  std::string describe() const;
};

// Whether text is a date of the calendar written as YYYY-MM-DD (2026-02-30 is not).
bool valid_date(const std::string& text);

// Reads each result file among `entries` and hands it, parsed, to `use`.
// Unreadable files and malformed lines are reported through `diagnostics`.
void read_result_files(const ResultsDir& dir, const std::vector<Entry>& entries, Diagnostics& diagnostics,
                       const std::function<void(const Entry&, const ParsedFile&)>& use);

// Reports a parsed file's problems, and a last block that ends early in a
// file not written for a day: it was cut (a power cut, a crash) and will
// never be finished.
void report_problems(const Entry& entry, const ParsedFile& parsed, Diagnostics& diagnostics);

}  // namespace report
