#include "report/status.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "report/flag_file.h"

namespace report {

namespace {

struct BoardFiles {
  const Entry* result = nullptr;
  const Entry* flags = nullptr;
  const Entry* complete = nullptr;
};

struct Count {
  int passed = 0, failed = 0, none = 0;
};

// The verdicts on the connectors the board's type has.
Count count(const Flags& f, char pcb_type) {
  Count c;
  for (const auto& group : f.verdict)
    for (int s = 0; s < connectors_of(pcb_type); ++s) {
      const Verdict v = group[static_cast<size_t>(s)];
      if (v == Verdict::passed) ++c.passed;
      if (v == Verdict::failed) ++c.failed;
      if (v == Verdict::none) ++c.none;
    }
  return c;
}

// The verdicts of the connectors the board's type has.
void append_table(std::string& out, const Flags& f, char pcb_type) {
  const int sockets = connectors_of(pcb_type);
  out += "  socket      ";
  for (int s = 1; s <= sockets; ++s) out += "  " + std::to_string(s) + (s < sockets ? "  " : "");
  out += "\n";
  for (const Test t : all_tests) {
    char head[24];
    std::snprintf(head, sizeof head, "  %s %s  ", test_key(t), test_name(t));
    out += head;
    for (int s = 1; s <= sockets; ++s) {
      const Verdict v = f.at(t, s);
      out += v == Verdict::passed ? " pass" : v == Verdict::failed ? " FAIL" : s < sockets ? "  .  " : "  .";
    }
    out += "\n";
  }
}

// "F2 failed on 3, not yet run on 6-9; F3 not yet run on 1-9"
std::string left_text(const Flags& f, char pcb_type) {
  std::string out;
  for (const Test t : all_tests) {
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

void append_flag_file(std::string& out, const ResultsDir& dir, const Entry& e, const char* label,
                      Diagnostics& diagnostics) {
  std::string why;
  const std::optional<Flags> f = read_flags(dir, e, diagnostics, why);
  char head[96];
  std::snprintf(head, sizeof head, "%s %s: ", label, e.name.c_str());
  out += head;
  if (!f) {
    out += "unreadable (" + why + ")\n";
    return;
  }
  const Count c = count(*f, e.pcb_type);
  const bool complete = f->complete(e.pcb_type);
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
  append_table(out, *f, e.pcb_type);
  if (!complete) out += "  left: " + left_text(*f, e.pcb_type) + "\n";
}

}  // namespace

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

std::string board_status(const ResultsDir& dir, const std::vector<Entry>& entries, int board,
                         Diagnostics& diagnostics, bool& found) {
  std::map<std::pair<char, int>, BoardFiles> boards;
  for (const Entry& e : entries) {
    if (board >= 0 && e.board != board) continue;
    BoardFiles& b = boards[{e.pcb_type, e.board}];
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
    if (files.complete) append_flag_file(out, dir, *files.complete, " ", diagnostics);
    if (files.flags)
      append_flag_file(out, dir, *files.flags, files.complete ? "  tested again after completion," : " ",
                       diagnostics);
    if (!files.complete && !files.flags)
      out += "  no verdict recorded yet (no flag file); left: all " + std::to_string(3 * connectors_of(key.first)) +
             " verdicts\n";
  }
  return out;
}

}  // namespace report
