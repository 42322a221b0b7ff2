/*
 * Writes the status text of boards from the entries of a results directory. board_status() sorts
 * the entries into one set of files per board, and append_flag_file() turns each flag or
 * completion file into a summary, a table and the work left. Recorded passes are compared with the
 * runs in the board's result file; the doubtful ones are worked out once per flag file and given
 * to both the counts and the table, so the two agree. A chosen test narrows the table, the doubts
 * and the work left, but not the summary. Flag files that cannot be used are named in the text and
 * in the diagnostics.
 */
#include "report/status.h"

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "report/flag_file.h"
#include "report/result_file.h"

namespace report {

namespace {

// The pointers lead into the caller's vector of entries, which must not change while they are in
// use; null means the board has no such file.
struct BoardFiles {
  const Entry* result = nullptr;
  const Entry* flags = nullptr;
  const Entry* complete = nullptr;
};

// The recorded passes that no run in the result file bears out: runs of
// that test and socket are there, none passed and one has no verdict (a row
// missing or a write failed, a fault of the rig, a void run). [test index -
// 1][socket - 1]
using Doubtful = std::array<std::array<bool, socket_count>, 3>;

// Without a result file, or with one that cannot be read, nothing is doubtful and the flags stand
// as recorded. If a socket is flagged as passed and its two runs are one failed and one without a
// verdict, passed is 0 and incomplete is 1, so the pass is doubtful. With two failed runs
// incomplete is 0 and it is not.
Doubtful doubtful_passes(const ResultsDir& dir, const Entry* result, const Flags& f) {
  Doubtful out{};
  if (!result) return out;
  std::string bytes, error;
  if (!dir.read(*result, bytes, error)) return out;
  const ParsedFile parsed = parse_result_file(bytes, result->pcb_type, result->board);
  std::array<std::array<int, socket_count>, 3> passed{}, incomplete{};
  for (const Block& b : parsed.blocks) {
    // The socket comes from the file and becomes an array index below, so numbers out of range are
    // skipped.
    if (b.socket < 1 || b.socket > socket_count) continue;
    const size_t t = static_cast<size_t>(b.test) - 1, k = static_cast<size_t>(b.socket) - 1;
    passed[t][k] += block_passed(b);
    incomplete[t][k] += !block_judged(b);
  }
  for (size_t t = 0; t < 3; ++t)
    for (size_t k = 0; k < socket_count; ++k)
      out[t][k] = f.verdict[t][k] == Verdict::passed && passed[t][k] == 0 && incomplete[t][k] > 0;
  return out;
}

struct Count {
  int passed = 0, failed = 0, none = 0;
};

// The verdicts on the connectors the board's type has.
Count count(const Flags& f, char pcb_type, const Doubtful& doubtful) {
  // A doubtful pass goes into none of the three counts, so their sum can fall short of the total:
  // with 9 connectors, 26 passes and one doubtful pass make 26 of 27.
  Count c;
  for (size_t t = 0; t < 3; ++t)
    for (int s = 0; s < connectors_of(pcb_type); ++s) {
      const Verdict v = f.verdict[t][static_cast<size_t>(s)];
      if (v == Verdict::passed && doubtful[t][static_cast<size_t>(s)]) continue;  // counted as no pass
      if (v == Verdict::passed) ++c.passed;
      if (v == Verdict::failed) ++c.failed;
      if (v == Verdict::none) ++c.none;
    }
  return c;
}

// The verdicts of the connectors the board's type has.
void append_table(std::string& out, const Flags& f, char pcb_type, const Doubtful& doubtful, int only) {
  // Each cell is five characters wide, as is each one-digit heading, so the columns line up; the
  // last heading and the last dot go without trailing blanks. A value of 0 for only shows all
  // tests.
  const int sockets = connectors_of(pcb_type);
  out += "  socket      ";
  for (int s = 1; s <= sockets; ++s) out += "  " + std::to_string(s) + (s < sockets ? "  " : "");
  out += "\n";
  for (const Test t : all_tests) {
    if (only && static_cast<int>(t) != only) continue;
    char head[24];
    std::snprintf(head, sizeof head, "  %s %s  ", test_key(t), test_name(t));
    out += head;
    for (int s = 1; s <= sockets; ++s) {
      const Verdict v = f.at(t, s);
      if (v == Verdict::passed && doubtful[static_cast<size_t>(t) - 1][static_cast<size_t>(s) - 1])
        out += " inc?";
      else
        out += v == Verdict::passed ? " pass" : v == Verdict::failed ? " FAIL" : s < sockets ? "  .  " : "  .";
    }
    out += "\n";
  }
}

// "F2 failed on 3, not yet run on 6-9; F3 not yet run on 1-9"
std::string left_text(const Flags& f, char pcb_type, int only) {
  // Doubtful passes are not listed here, since their recorded verdict is a pass; the "inc?" lines
  // name them. A test with nothing left adds nothing, so the result can be empty.
  std::string out;
  for (const Test t : all_tests) {
    if (only && static_cast<int>(t) != only) continue;
    std::vector<int> failed, none;
    for (int s = 1; s <= connectors_of(pcb_type); ++s) {
      if (f.at(t, s) == Verdict::failed) failed.push_back(s);
      if (f.at(t, s) == Verdict::none) none.push_back(s);
    }
    if (failed.empty() && none.empty()) continue;
    if (!out.empty()) out += "; ";
    out += test_key(t);
    if (!failed.empty()) out += " failed on " + socket_ranges(failed);
    if (!failed.empty() && !none.empty()) out += ",";
    if (!none.empty()) out += " not yet run on " + socket_ranges(none);
  }
  return out;
}

std::optional<Flags> read_flags(const ResultsDir& dir, const Entry& e, Diagnostics& diagnostics, std::string& why) {
  std::string bytes, error;
  if (!dir.read(e, bytes, error)) {
    why = "cannot be read: " + error;
    diagnostics.report(e.name, 0, why);
    return std::nullopt;
  }
  Flags f;
  if (!parse_flag_line(bytes, f, why)) {
    diagnostics.report(e.name, 1, why);
    return std::nullopt;
  }
  return f;
}

void append_flag_file(std::string& out, const ResultsDir& dir, const Entry& e, const Entry* result,
                      const char* label, int only, Diagnostics& diagnostics) {
  std::string why;
  const std::optional<Flags> f = read_flags(dir, e, diagnostics, why);
  char head[96];
  std::snprintf(head, sizeof head, "%s %s: ", label, e.name.c_str());
  out += head;
  if (!f) {
    out += "unreadable (" + why + ")\n";
    return;
  }
  const Doubtful doubtful = doubtful_passes(dir, result, *f);
  const Count c = count(*f, e.pcb_type, doubtful);
  // Both conditions are needed: the flags may record every pass, but a single doubtful one lowers
  // c.passed and keeps the board "in progress".
  const bool complete = f->complete(e.pcb_type) && c.passed == 3 * connectors_of(e.pcb_type);
  char summary[128];
  std::snprintf(summary, sizeof summary, "%s, %d of %d passed, %d failed, %d not yet run\n",
                complete ? "complete" : "in progress", c.passed, 3 * connectors_of(e.pcb_type), c.failed, c.none);
  out += summary;
  if (f->board != e.board) {
    char note[128];
    std::snprintf(note, sizeof note,
                  "  note: its line is of board %04d, so the station leaves this file as it is\n", f->board);
    out += note;
  }
  append_table(out, *f, e.pcb_type, doubtful, only);
  std::vector<std::string> doubts;
  for (const Test t : all_tests) {
    if (only && static_cast<int>(t) != only) continue;
    std::vector<int> sockets;
    for (int s = 1; s <= socket_count; ++s)
      if (doubtful[static_cast<size_t>(t) - 1][static_cast<size_t>(s) - 1]) sockets.push_back(s);
    if (!sockets.empty()) doubts.push_back(std::string(test_key(t)) + " on " + socket_ranges(sockets));
  }
  // result is not null here: doubtful_passes() marks nothing without a result file, so doubts
  // would be empty.
  for (const std::string& d : doubts)
    out += "  inc?: " + d + " recorded as passed, but every run of it in " + result->name +
           " failed or has no verdict (a row missing or a write failed, a fault of the rig, a void run): not a pass\n";
  const std::string left = left_text(*f, e.pcb_type, only);
  // left is also empty when only doubtful passes hold the board open; the lines above then explain
  // why.
  if (!complete && !left.empty()) out += "  left: " + left + "\n";
}

}  // namespace

// Expects ascending numbers. For 1, 2, 3, 5 the inner loop moves j from 0 to 2 and gives "1-3",
// then 5 stands alone: "1-3, 5". A number that is not one above its predecessor starts a new
// range, and an empty list gives an empty string.
std::string socket_ranges(const std::vector<int>& sockets) {
  std::string out;
  for (size_t i = 0; i < sockets.size();) {
    size_t j = i;
    while (j + 1 < sockets.size() && sockets[j + 1] == sockets[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(sockets[i]);
    if (j > i) out += "-" + std::to_string(sockets[j]);
    i = j + 1;
  }
  return out;
}

std::string board_status(const ResultsDir& dir, const std::vector<Entry>& entries, int board, int test,
                         Diagnostics& diagnostics, bool& found) {
  // The key puts the boards in order of type, then number, whatever the order of the entries.
  std::map<std::pair<char, int>, BoardFiles> boards;
  for (const Entry& e : entries) {
    if (board >= 0 && e.board != board) continue;
    BoardFiles& b = boards[{e.pcb_type, e.board}];
    // Points at the member to fill; a kind that is neither result nor flags goes to complete.
    const Entry** slot = e.kind == FileKind::result ? &b.result : e.kind == FileKind::flags ? &b.flags : &b.complete;
    if (!*slot) *slot = &e;  // the first of names that differ only in letter case
  }
  found = !boards.empty();
  std::string out;
  for (const auto& [key, files] : boards) {
    if (!out.empty()) out += "\n";
    char head[64];
    std::snprintf(head, sizeof head, "Board %04d, type %c\n", key.second, key.first);
    out += head;
    // The completion file comes first; a flag file beside it is then labelled as testing after
    // completion. Both are compared with the same result file.
    if (files.complete) append_flag_file(out, dir, *files.complete, files.result, " ", test, diagnostics);
    if (files.flags)
      append_flag_file(out, dir, *files.flags, files.result,
                       files.complete ? "  tested again after completion," : " ", test, diagnostics);
    if (!files.complete && !files.flags)
      out += "  no verdict recorded yet (no flag file); left: all " + std::to_string(3 * connectors_of(key.first)) +
             " verdicts\n";
  }
  return out;
}

}  // namespace report
