// pptest-report: every measurement of a results directory, read without
// changing it, as CSV, JSON Lines, board status, yield statistics, an
// SQLite database and a page of charts.
//
// Exit status: 0 done; 1 done, but some of the directory could not be read
// (each place reported on stderr), or the board asked for is not there;
// 2 a bad command line, or the directory or the database cannot be used.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "report/database.h"
#include "report/diagnostics.h"
#include "report/directory.h"
#include "report/html.h"
#include "report/reading.h"
#include "report/rows.h"
#include "report/status.h"
#include "report/yield.h"

#ifndef PPTEST_VERSION
#define PPTEST_VERSION "0"
#endif

namespace {

using namespace report;

constexpr int exit_ok = 0;
constexpr int exit_unreadable = 1;
constexpr int exit_usage = 2;

struct Arguments {
  std::vector<std::string> operands;
  std::string since;
};

// Output goes out in large pieces.
class Output {
 public:
  ~Output() { flush(); }
  std::string& text() { return buffer_; }
  void maybe_flush() {
    if (buffer_.size() > (1 << 20)) flush();
  }
  void flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

int finish(const Diagnostics& diagnostics) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pptest-report: cannot write the output: %s\n", std::strerror(errno));
    return exit_usage;
  }
  return diagnostics.malformed() > 0 ? exit_unreadable : exit_ok;
}

bool open_dir(ResultsDir& dir, const std::string& path) {
  std::string error;
  if (dir.open(path, error)) return true;
  std::fprintf(stderr, "pptest-report: %s\n", error.c_str());
  return false;
}

// Hands each block of the directory that --since selects to `use`, with
// its file's entry. False when the directory cannot be opened.
bool walk_blocks(const Arguments& a, Diagnostics& diagnostics,
                 const std::function<void(const Entry&, const Block&)>& use) {
  ResultsDir dir;
  if (!open_dir(dir, a.operands[0])) return false;
  const Filter filter{a.since};
  read_result_files(dir, dir.list(diagnostics), diagnostics, [&](const Entry& e, const ParsedFile& parsed) {
    for (const Block& b : parsed.blocks)
      if (filter.selects(b)) use(e, b);
  });
  return true;
}

int rows_command(const Arguments& a, bool json) {
  Diagnostics diagnostics;
  Output out;
  if (!json) out.text() = csv_header();
  const bool opened = walk_blocks(a, diagnostics, [&](const Entry& e, const Block& b) {
    for (const Row& r : b.rows) {
      if (json)
        append_json_row(out.text(), e, b, r);
      else
        append_csv_row(out.text(), e, b, r);
    }
    out.maybe_flush();
  });
  if (!opened) {
    out.text().clear();  // no header for a directory that could not be read
    return exit_usage;
  }
  out.flush();
  return finish(diagnostics);
}

int csv_command(const Arguments& a) { return rows_command(a, false); }
int json_command(const Arguments& a) { return rows_command(a, true); }

int status_command(const Arguments& a) {
  int board = -1;
  if (a.operands.size() == 2) {
    const std::string& b = a.operands[1];
    if (b.empty() || b.size() > 4 || b.find_first_not_of("0123456789") != std::string::npos) {
      std::fprintf(stderr, "pptest-report: a board is a number from 0 to 9999, not \"%s\"\n", b.c_str());
      return exit_usage;
    }
    board = std::stoi(b);
  }
  ResultsDir dir;
  if (!open_dir(dir, a.operands[0])) return exit_usage;
  Diagnostics diagnostics;
  const std::vector<Entry> entries = dir.list(diagnostics);
  bool found = false;
  const std::string text = board_status(dir, entries, board, diagnostics, found);
  std::fputs(text.c_str(), stdout);
  if (!found) {
    if (board >= 0)
      std::fprintf(stderr, "pptest-report: no files of board %04d in %s\n", board, a.operands[0].c_str());
    else
      std::fprintf(stderr, "pptest-report: no result or flag files in %s\n", a.operands[0].c_str());
    if (board >= 0) return exit_unreadable;
  }
  return finish(diagnostics);
}

int yield_command(const Arguments& a) {
  Diagnostics diagnostics;
  YieldTally tally;
  if (!walk_blocks(a, diagnostics, [&](const Entry&, const Block& b) { tally.add(b); })) return exit_usage;
  std::fputs(yield_text(tally.figures(10), a.since).c_str(), stdout);
  return finish(diagnostics);
}

int html_command(const Arguments& a) {
  Diagnostics diagnostics;
  YieldTally tally;
  ChartData charts;
  const bool opened = walk_blocks(a, diagnostics, [&](const Entry&, const Block& b) {
    tally.add(b);
    if (b.status != BlockStatus::incomplete) charts.add(b);
  });
  if (!opened) return exit_usage;
  const std::string page = html_page(a.operands[0], charts, tally.figures(10), a.since);
  std::fwrite(page.data(), 1, page.size(), stdout);
  return finish(diagnostics);
}

// Whether a file would land in the directory itself (the database must
// never change the results directory).
bool inside_directory(const ResultsDir& dir, const std::string& file) {
  const size_t slash = file.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  struct stat p, d;
  return stat(parent.c_str(), &p) == 0 && fstat(dir.fd(), &d) == 0 && p.st_dev == d.st_dev && p.st_ino == d.st_ino;
}

int sqlite_command(const Arguments& a) {
  ResultsDir dir;
  if (!open_dir(dir, a.operands[0])) return exit_usage;
  if (inside_directory(dir, a.operands[1])) {
    std::fprintf(stderr, "pptest-report: %s: the database may not be in the results directory, which is never changed\n",
                 a.operands[1].c_str());
    return exit_usage;
  }
  Diagnostics diagnostics;
  LoadCounts counts;
  std::string error;
  if (!load_database(dir, dir.list(diagnostics), a.operands[1], diagnostics, counts, error)) {
    std::fprintf(stderr, "pptest-report: %s\n", error.c_str());
    return exit_usage;
  }
  std::printf("%s: %d files read, %d unchanged; %d blocks added, %d replaced; %ld rows added\n",
              a.operands[1].c_str(), counts.files_read, counts.files_unchanged, counts.blocks_added,
              counts.blocks_replaced, counts.rows_added);
  return finish(diagnostics);
}

struct Command {
  const char* name;
  const char* operands;
  size_t min_operands, max_operands;
  bool takes_since;
  const char* what;
  int (*run)(const Arguments&);
};

// The commands, as --help lists them (and the manual page in the same order).
const Command commands[] = {
    {"csv", "DIR", 1, 1, true, "every measured row of every block as CSV (RFC 4180, UTF-8)", csv_command},
    {"json", "DIR", 1, 1, true, "the same rows as JSON Lines, one object a line", json_command},
    {"status", "DIR [BOARD]", 1, 2, false,
     "each board's 3 x 9 progress table from its flag file, and what is left before it is complete", status_command},
    {"yield", "DIR", 1, 1, true,
     "per PCB type and test: boards, connectors, first-pass and final yield, the most frequent warnings",
     yield_command},
    {"sqlite", "DIR DB", 2, 2, false, "load everything into the SQLite database DB; run again, it adds only what is new",
     sqlite_command},
    {"html", "DIR", 1, 1, true, "one self-contained page of charts on standard output", html_command},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: pptest-report COMMAND [OPTIONS] ARGUMENTS\n\n"
                    "Reads a results directory of the pptest stations without changing it.\n\nCommands:\n");
  for (const Command& c : commands) std::fprintf(out, "  %-6s %-12s %s\n", c.name, c.operands, c.what);
  std::fprintf(out, "\nOptions:\n"
                    "  --since DATE   csv, json, yield, html: only the runs of DATE (YYYY-MM-DD) and later\n"
                    "  --help         this text\n"
                    "  --version      the version\n"
                    "\nExit status: 0 done; 1 done, but some of the directory could not be read (reported on\n"
                    "stderr) or the board is not there; 2 a bad command line, or the directory or the\n"
                    "database cannot be used.\n");
}

int bad_usage(const std::string& message) {
  std::fprintf(stderr, "pptest-report: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'pptest-report --help'.\n");
  return exit_usage;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return exit_ok;
    }
    if (a == "--version") {
      std::printf("pptest-report %s\n", PPTEST_VERSION);
      return exit_ok;
    }
  }
  if (args.empty()) return bad_usage("a command is needed");
  const Command* command = nullptr;
  for (const Command& c : commands)
    if (args[0] == c.name) command = &c;
  if (!command) return bad_usage("unknown command \"" + args[0] + "\"");

  Arguments parsed;
  bool options_end = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!options_end && a == "--") {
      options_end = true;
    } else if (!options_end && (a == "--since" || a.rfind("--since=", 0) == 0)) {
      if (!command->takes_since) return bad_usage(std::string("--since does not apply to ") + command->name);
      std::string value;
      if (a == "--since") {
        if (i + 1 >= args.size()) return bad_usage("--since needs a date (YYYY-MM-DD)");
        value = args[++i];
      } else {
        value = a.substr(8);
      }
      if (!valid_date(value)) return bad_usage("--since takes a date as YYYY-MM-DD, not \"" + value + "\"");
      parsed.since = value;
    } else if (!options_end && a.size() > 1 && a[0] == '-') {
      return bad_usage("unknown option \"" + a + "\"");
    } else {
      parsed.operands.push_back(a);
    }
  }
  if (parsed.operands.size() < command->min_operands || parsed.operands.size() > command->max_operands)
    return bad_usage(std::string("usage: pptest-report ") + command->name + " " + command->operands);
  return command->run(parsed);
}
