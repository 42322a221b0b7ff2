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

// Which blocks a command looks at.
struct Filter {
  std::string since;  // "YYYY-MM-DD": blocks of that day and later; empty: all
  bool selects(const Block& block) const { return since.empty() || (!block.date.empty() && block.date >= since); }
};

// Whether text is a date the way --since takes it (YYYY-MM-DD).
bool valid_date(const std::string& text);

// Reads each result file among `entries` and hands it, parsed, to `use`.
// Unreadable files and malformed lines are reported through `diagnostics`.
void read_result_files(const ResultsDir& dir, const std::vector<Entry>& entries, Diagnostics& diagnostics,
                       const std::function<void(const Entry&, const ParsedFile&)>& use);

// Reports a parsed file's problems.
void report_problems(const Entry& entry, const ParsedFile& parsed, Diagnostics& diagnostics);

}  // namespace report
