/*
 * Counts test runs per PCB type and test and prints yields and the most frequent warnings. add()
 * takes one block at a time, figures() turns the tallies into numbers, and yield_text() lays those
 * out as tables. Blocks must be added in the order they were run, those before the window
 * included, because a connector's first judged block settles its first-pass result.
 */
#include "report/yield.h"

#include "report/limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace report {

namespace {

// The high-voltage checks that the station shows on its screen only, at the
// end of the watch phase and on the 5 s average: named here so that a
// failed run says why.
void screen_only_warnings(const Row& row, std::vector<std::string>& out) {
  // Any failed judgement outside the bias column counts as leakage. Each flag adds its text once,
  // however many columns of the row failed.
  bool leakage = false, bias = false;
  for (const Judgement& j : judge_row(Test::hv, row)) {
    if (j.passed) continue;
    (j.column == hv_bias_v ? bias : leakage) = true;
  }
  if (leakage) out.push_back("WARNING : High leakage, > 100 nA ! (screen only)");
  if (bias) out.push_back("WARNING : Low output voltage (screen only)");
}

}  // namespace

// A block before the window adds no run, board or warning; it only marks its connector as judged
// and remembers a pass. A later run inside the window is then not taken for the connector's first,
// while the earlier pass still counts towards its final yield.
void YieldTally::add(const Block& block, bool in_window) {
  const bool judged = block_judged(block);
  if (!in_window) {
    // Only what the window needs of the connector's history.
    if (!judged) return;
    auto it = groups_.find({block.pcb_type, static_cast<int>(block.test)});
    Group& g = it != groups_.end() ? it->second : groups_[{block.pcb_type, static_cast<int>(block.test)}];
    Connector& c = g.connectors[{block.board, block.socket}];
    c.judged = true;
    c.any_passed = c.any_passed || block_passed(block);
    return;
  }
  Group& g = groups_[{block.pcb_type, static_cast<int>(block.test)}];
  // A block without a verdict is counted by its cause and goes no further: it touches no
  // connector, and its warnings are not counted.
  if (!judged) {
    ++(block.status == BlockStatus::equipment ? g.equipment : g.cut_short);
    return;
  }
  ++g.runs;
  g.boards.insert(block.board);
  Connector& c = g.connectors[{block.board, block.socket}];
  const bool passed = block_passed(block);
  // Must come before judged is set, or no first result would ever be recorded.
  if (!c.judged) c.first_passed = passed;
  c.judged = true;
  c.in_window = true;
  c.any_passed = c.any_passed || passed;
  for (const Row& r : block.rows) {
    for (const Message& w : r.warnings) ++g.warnings[{r.line, r.name, w.text}];
    if (block.test == Test::hv) {
      std::vector<std::string> more;
      screen_only_warnings(r, more);
      for (const std::string& text : more) ++g.warnings[{r.line, r.name, text}];
    }
  }
  for (const Message& n : block.notes) ++g.warnings[{0, "", n.text}];
}

std::vector<YieldFigures> YieldTally::figures(size_t top) const {
  std::vector<YieldFigures> out;
  for (const auto& [key, g] : groups_) {
    if (g.runs == 0 && g.cut_short == 0 && g.equipment == 0) continue;  // runs before the window only
    YieldFigures f;
    f.pcb_type = key.first;
    f.test = static_cast<Test>(key.second);
    f.boards = static_cast<int>(g.boards.size());
    f.runs = g.runs;
    f.cut_short = g.cut_short;
    f.equipment = g.equipment;
    for (const auto& [where, c] : g.connectors) {
      // Connectors known only from before the window are left out of both yields.
      if (!c.in_window) continue;
      ++f.connectors;
      // The flags add 0 or 1, so both passes are counted out of f.connectors.
      f.first_pass += c.first_passed;
      f.final_pass += c.any_passed;
    }
    for (const auto& [w, n] : g.warnings) f.warnings.push_back({std::get<0>(w), std::get<1>(w), std::get<2>(w), n});
    // A stable sort keeps warnings with equal counts in the order they had in the tally. Cutting
    // to top comes afterwards, so the most frequent ones remain.
    std::stable_sort(f.warnings.begin(), f.warnings.end(),
                     [](const WarningCount& a, const WarningCount& b) { return a.count > b.count; });
    if (f.warnings.size() > top) f.warnings.resize(top);
    out.push_back(std::move(f));
  }
  return out;
}

namespace {

// "    87/93     93.5 %", or a dash where no connector was judged: a yield
// of nothing is not 0 %.
std::string fraction(int part, int whole, double percent) {
  // Both forms are 21 characters wide (6 + 1 + 6 + 1 + 5 + 2), the width of the yield headings in
  // yield_text(); change them together.
  char text[48];
  if (whole == 0)
    std::snprintf(text, sizeof text, "%21s", "-");
  else
    std::snprintf(text, sizeof text, "%6d/%-6d %5.1f %%", part, whole, percent);
  return text;
}

}  // namespace

std::string yield_text(const std::vector<YieldFigures>& figures, const std::string& window) {
  std::string out = "Yield by PCB type and test";
  out += window.empty() ? "" : ", " + window;
  char line[200];
  // The two line feeds in front end the title line and leave an empty one before the headings.
  std::snprintf(line, sizeof line, "\n\n%-4s  %-10s  %6s  %10s  %5s  %9s  %9s  %21s  %21s\n", "type", "test",
                "boards", "connectors", "runs", "cut short", "rig fault", "first-pass yield", "final yield");
  out += line;
  for (const YieldFigures& f : figures) {
    std::snprintf(line, sizeof line, "%-4c  %s %s  %6d  %10d  %5d  %9d  %9d  %s  %s\n", f.pcb_type, test_key(f.test),
                  test_name(f.test), f.boards, f.connectors, f.runs, f.cut_short, f.equipment,
                  fraction(f.first_pass, f.connectors, f.first_pass_yield()).c_str(),
                  fraction(f.final_pass, f.connectors, f.final_yield()).c_str());
    out += line;
  }
  if (figures.empty()) out += "(no runs)\n";
  for (const YieldFigures& f : figures) {
    if (f.warnings.empty()) continue;
    std::snprintf(line, sizeof line, "\nMost frequent warnings, type %c, %s %s:\n", f.pcb_type, test_key(f.test),
                  test_name(f.test));
    out += line;
    for (const WarningCount& w : f.warnings) {
      // Both forms fill 16 characters, "line", the number and the name making 4 + 1 + 2 + 1 + 8,
      // so the warning texts start in one column unless a name is longer.
      char where[48];
      if (w.line > 0)
        std::snprintf(where, sizeof where, "line %2d %-8s", w.line, w.name.c_str());
      else
        std::snprintf(where, sizeof where, "%-16s", w.name.empty() ? "(block)" : w.name.c_str());
      std::snprintf(line, sizeof line, "  %6d  %s  %s\n", w.count, where, w.text.c_str());
      out += line;
    }
  }
  return out;
}

}  // namespace report
