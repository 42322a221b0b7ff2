#include "report/status.h"

#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "report/flag_file.h"

namespace report {

namespace {

// The connectors the station offers for a PCB type.
int connectors_of(char pcb_type) { return pcb_type == 'F' ? 3 : pcb_type == 'D' ? 9 : 6; }

struct BoardFiles {
  const Entry* result = nullptr;
  const Entry* flags = nullptr;
  const Entry* complete = nullptr;
};

struct Count {
  int passed = 0, failed = 0, none = 0;
};

Count count(const Flags& f) {
  Count c;
  for (const auto& group : f.verdict)
    for (const Verdict v : group) {
      if (v == Verdict::passed) ++c.passed;
      if (v == Verdict::failed) ++c.failed;
      if (v == Verdict::none) ++c.none;
    }
  return c;
}

void append_table(std::string& out, const Flags& f) {
  out += "  socket      ";
  for (int s = 1; s <= socket_count; ++s) out += "  " + std::to_string(s) + (s < socket_count ? "  " : "");
  out += "\n";
  for (const Test t : all_tests) {
    char head[24];
    std::snprintf(head, sizeof head, "  %s %s  ", test_key(t), test_name(t));
    out += head;
    for (int s = 1; s <= socket_count; ++s) {
      const Verdict v = f.at(t, s);
      out += v == Verdict::passed ? " pass" : v == Verdict::failed ? " FAIL" : s < socket_count ? "  .  " : "  .";
    }
    out += "\n";
  }
}

// "F2 failed on 3, not yet run on 6-9; F3 not yet run on 1-9"
std::string left_text(const Flags& f) {
  std::string out;
  for (const Test t : all_tests) {
    std::vector<int> failed, none;
    for (int s = 1; s <= socket_count; ++s) {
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

// Whether a verdict the board still needs lies on a socket the station
// cannot test on this PCB type.
bool needs_unreachable_socket(const Flags& f, char pcb_type) {
  for (const Test t : all_tests)
    for (int s = connectors_of(pcb_type) + 1; s <= socket_count; ++s)
      if (f.at(t, s) != Verdict::passed) return true;
  return false;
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
  const Count c = count(*f);
  char summary[128];
  std::snprintf(summary, sizeof summary, "%s, %d of 27 passed, %d failed, %d not yet run\n",
                f->complete() ? "complete" : "in progress", c.passed, c.failed, c.none);
  out += summary;
  if (f->board != e.board) {
    char note[128];
    std::snprintf(note, sizeof note,
                  "  note: its line is of board %04d, so the station leaves this file as it is\n", f->board);
    out += note;
  }
  append_table(out, *f);
  if (!f->complete()) {
    out += "  left: " + left_text(*f) + "\n";
    if (needs_unreachable_socket(*f, e.pcb_type)) {
      const int n = connectors_of(e.pcb_type);
      char note[200];
      std::snprintf(note, sizeof note,
                    "  note: the station offers connectors 1-%d for type %c, so sockets %d-9 cannot be tested "
                    "there and this board cannot become complete\n",
                    n, e.pcb_type, n + 1);
      out += note;
    }
  }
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
      out += "  no verdict recorded yet (no flag file); left: all 27 verdicts\n";
  }
  return out;
}

}  // namespace report
