// pptest-report: every measurement of a results directory, read without
// changing it, as CSV, JSON Lines, board status, yield statistics, an
// SQLite database and a page of charts.
//
// Exit status: 0 done; 1 done, but some of the directory could not be read
// (each place reported on stderr), or the board asked for is not there;
// 2 a bad command line, or the directory or the database cannot be used.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/database.h"
#include "report/sql.h"
#include "report/diagnostics.h"
#include "report/directory.h"
#include "report/factory_page.h"
#include "report/html.h"
#include "report/reading.h"
#include "report/rows.h"
#include "report/settings.h"
#include "report/stations.h"
#include "report/status.h"
#include "report/yield.h"

#ifndef PPTEST_VERSION
// A build may define PPTEST_VERSION as a string literal; --version prints it.
#define PPTEST_VERSION "0"
#endif

namespace {

using namespace report;

constexpr int exit_ok = 0;
constexpr int exit_unreadable = 1;
constexpr int exit_usage = 2;

// What main has parsed and checked, handed unchanged to the command's function. Operands keep the
// order of the command line, so their meaning depends on the command.
struct Arguments {
  std::vector<std::string> operands;
  Filter filter;
  RowForm form = RowForm::wide;
  std::string station;  // --station; empty: this machine's host name
  std::string zone;     // --zone; empty: TZ, or the system's
  // html --postgres CONNINFO or --sqlite DB: the page of the database.
  std::string postgres, sqlite;
};

// A board number as the station writes it: one to four digits.
bool board_number(const std::string& b, int& board) {
  // The length is tested before std::stoi, so the number cannot overflow: "0042" gives 42, while
  // "" and "12345" are refused. On false, `board` keeps its old value.
  if (b.empty() || b.size() > 4 || b.find_first_not_of("0123456789") != std::string::npos) return false;
  board = std::stoi(b);
  return true;
}

// Output goes out in large pieces.
class Output {
 public:
  // Whatever is still in the buffer is written when the object goes, so a caller that wants
  // nothing written has to clear text() first, as rows_command does.
  ~Output() { flush(); }
  std::string& text() { return buffer_; }
  void maybe_flush() {
    // The mark is 1 MiB (1048576 bytes). It is tested only when a caller asks, so the buffer can
    // run past it by the rows appended since the last call.
    if (buffer_.size() > (1 << 20)) flush();
  }
  void flush() {
    // The result is not looked at here: a failed write leaves the error flag of stdout set, and
    // finish reads that flag at the end.
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

 private:
  std::string buffer_;
};

// Declared ahead because factory_command calls it before its definition below.
int bad_usage(const std::string& message);

// Turns the end of a command into its exit status. stdout is buffered, so a full disk may show
// only at this flush; a failed write (2) outranks malformed input (1). Call it after the last
// output.
int finish(const Diagnostics& diagnostics) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "pptest-report: cannot write the output: %s\n", std::strerror(errno));
    return exit_usage;
  }
  return diagnostics.malformed() > 0 ? exit_unreadable : exit_ok;
}

// Prints the reason itself, so a caller only has to return its exit status.
bool open_dir(ResultsDir& dir, const std::string& path) {
  std::string error;
  if (dir.open(path, error)) return true;
  std::fprintf(stderr, "pptest-report: %s\n", error.c_str());
  return false;
}

// The station and the resolved directory that every row names.
Source source_of(const Arguments& a) {
  Source s;
  s.station = a.station;
  if (s.station.empty()) {
    // The array is zeroed and gethostname is told one byte less than its size, so the last byte
    // stays zero and even a name cut short is terminated.
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) s.station = host;
    if (s.station.empty()) s.station = "localhost";
  }
  char resolved[PATH_MAX];
  // With links and ".." resolved, two spellings of one directory give the same name in the rows.
  // If realpath fails, the path stands as it was given. Only operands[0] is read, so the directory
  // must be there.
  s.directory = realpath(a.operands[0].c_str(), resolved) ? resolved : a.operands[0];
  s.zone = a.zone.empty() ? process_zone() : a.zone;
  return s;
}

// Hands each block of the directory that the filter's type, board and test
// select to `use`, with its file's entry and whether it lies in the
// filter's window of dates. False when the directory cannot be opened.
bool walk_blocks(const Arguments& a, Diagnostics& diagnostics,
                 const std::function<void(const Entry&, const Block&, bool)>& use) {
  ResultsDir dir;
  if (!open_dir(dir, a.operands[0])) return false;
  const Filter& filter = a.filter;
  std::vector<Entry> entries = dir.list(diagnostics);
  // Entries outside the type, board and test asked for are dropped before anything is read; the
  // blocks inside the remaining files are tested once more below.
  std::erase_if(entries, [&](const Entry& e) { return !filter.in_scope(e); });
  long undated = 0;
  read_result_files(dir, entries, diagnostics, [&](const Entry& e, const ParsedFile& parsed) {
    for (const Block& b : parsed.blocks) {
      if (!filter.in_scope(b)) continue;
      // The bool adds 0 or 1. It comes after the scope test, so blocks that the filter leaves out
      // do not swell the number reported.
      undated += b.date.empty();
      // A block outside the window is handed on too, with false, because the first-pass figures
      // need runs from before it. A caller that wants only the window must test the flag.
      use(e, b, filter.in_window(b));
    }
  });
  // One message with the total, after the walk, and only when dates were asked for: without them a
  // block that has no date is no question.
  if (filter.dated() && undated > 0)
    diagnostics.report(a.operands[0], 0,
                       std::to_string(undated) + " block(s) without a date line cannot be placed in the dates "
                                                 "asked for and are kept",
                       false);
  return true;
}

// CSV and JSON share the walk and the buffering and differ only in the header and in the function
// that appends a row.
int rows_command(const Arguments& a, bool json) {
  Diagnostics diagnostics;
  Output out;
  // The header waits in the buffer until the walk has opened the directory. Nothing is flushed
  // before that, so it can still be taken back below.
  if (!json) out.text() = csv_header(a.form);
  const Source source = source_of(a);
  const bool opened = walk_blocks(a, diagnostics, [&](const Entry& e, const Block& b, bool in_window) {
    if (!in_window) return;
    for (const Row& r : b.rows) {
      if (json)
        append_json_row(out.text(), a.form, source, e, b, r);
      else
        append_csv_row(out.text(), a.form, source, e, b, r);
    }
    out.maybe_flush();
  });
  if (!opened) {
    out.text().clear();  // no header for a directory that could not be read
    return exit_usage;
  }
  // Flushed here and not left to the destructor, which runs only after finish has settled the
  // status: an error in the last piece would then go unnoticed.
  out.flush();
  return finish(diagnostics);
}

int csv_command(const Arguments& a) { return rows_command(a, false); }
int json_command(const Arguments& a) { return rows_command(a, true); }

int status_command(const Arguments& a) {
  // -1 means that no single board was asked for; 0 would not do, as it is a board number.
  int board = -1;
  if (a.operands.size() == 2 && !board_number(a.operands[1], board)) {
    std::fprintf(stderr, "pptest-report: a board is a number from 0 to 9999, not \"%s\"\n", a.operands[1].c_str());
    return exit_usage;
  }
  // The operand and --board may both be given when they agree. They are compared as numbers, so
  // "7" and "0007" are the same board.
  if (a.filter.board >= 0) {
    if (board >= 0 && board != a.filter.board) {
      std::fprintf(stderr, "pptest-report: board %04d and --board %04d differ\n", board, a.filter.board);
      return exit_usage;
    }
    board = a.filter.board;
  }
  ResultsDir dir;
  if (!open_dir(dir, a.operands[0])) return exit_usage;
  Diagnostics diagnostics;
  std::vector<Entry> entries = dir.list(diagnostics);
  std::erase_if(entries, [&](const Entry& e) { return !a.filter.in_scope(e); });
  bool found = false;
  // board_status sets `found`, from which both the message and the status for a single board
  // follow. The text is printed either way.
  const std::string text = board_status(dir, entries, board, a.filter.test, diagnostics, found);
  std::fputs(text.c_str(), stdout);
  if (!found) {
    if (board >= 0)
      std::fprintf(stderr, "pptest-report: no files of board %04d in %s\n", board, a.operands[0].c_str());
    else
      std::fprintf(stderr, "pptest-report: no result or flag files in %s\n", a.operands[0].c_str());
  }
  // Asked for one board, the status tells whether it was found, whatever
  // else the directory holds (what could not be read is on stderr).
  if (board >= 0) {
    // finish still has to run, to flush stdout and test it, but only its 2 is kept. A board that
    // was found beside a malformed file makes finish return 1, and the command still exits with 0.
    const int written = finish(diagnostics);
    return written == exit_usage ? exit_usage : found ? exit_ok : exit_unreadable;
  }
  return finish(diagnostics);
}

int yield_command(const Arguments& a) {
  Diagnostics diagnostics;
  YieldTally tally;
  // Every block in scope goes to the tally with its flag, those outside the window too, so that a
  // connector's first run is known even when it lies before --since.
  if (!walk_blocks(a, diagnostics, [&](const Entry&, const Block& b, bool in_window) { tally.add(b, in_window); }))
    return exit_usage;
  std::fputs(yield_text(tally.figures(10), a.filter.describe()).c_str(), stdout);
  return finish(diagnostics);
}

// The page of a database the loader keeps: every station (or the one of
// --station) over the days of --since and --until.
int factory_command(const Arguments& a) {
  // main lets only one of the two names be set, so an empty `postgres` means that `sqlite` holds
  // the target.
  const bool postgres = !a.postgres.empty();
  const std::string& target = postgres ? a.postgres : a.sqlite;
  // Messages and the page name the database by this text, never by the raw connection string.
  const std::string shown = postgres ? conninfo_for_display(target) : target;
  // Tested here because the table in main can only say that html takes --board, not that this
  // depends on where the page comes from.
  if (a.filter.board >= 0) return bad_usage("the page of a database has no boards: --board applies to a directory");
  struct stat st;
  if (!postgres && stat(target.c_str(), &st) != 0) {
    // Never an empty database made where the engineer mistyped a name.
    std::fprintf(stderr, "pptest-report: %s: %s\n", target.c_str(), std::strerror(errno));
    return exit_usage;
  }
  FactoryFilter filter;
  filter.station = a.station;
  filter.since = a.filter.since;
  filter.until = a.filter.until;
  filter.pcb_type = a.filter.pcb_type;
  // 0 means that --test was not given, and no test is then set in the filter. The cast relies on
  // the numbers of test_of (1, 2, 3) being the values of Test.
  if (a.filter.test) filter.test = test_name(static_cast<Test>(a.filter.test));
  FactoryData data;
  bool missing = false;
  std::string error;
  // A DbError from opening or from reading ends in the same message and status. The page is built
  // only after this block, so a failure leaves stdout empty.
  try {
    std::unique_ptr<Sql> db = postgres ? open_postgres(target) : open_sqlite(target);
    if (!read_factory(*db, filter, data, missing, error)) {
      std::fprintf(stderr, "pptest-report: %s: %s\n", shown.c_str(), error.c_str());
      // A failed read has two outcomes: 1 when read_factory reports something as missing, 2 for
      // any other failure.
      return missing ? exit_unreadable : exit_usage;
    }
  } catch (const DbError& e) {
    std::fprintf(stderr, "pptest-report: %s: %s\n", shown.c_str(), e.what());
    return exit_usage;
  }
  const std::string html = factory_page(data, shown);
  std::fwrite(html.data(), 1, html.size(), stdout);
  // No results directory was read, so the fresh Diagnostics has nothing to report and only a
  // failed write can change the status.
  return finish(Diagnostics());
}

// A page of a database takes another path altogether; from here on operands[0] is a directory,
// which main has made sure of.
int html_command(const Arguments& a) {
  if (!a.postgres.empty() || !a.sqlite.empty()) return factory_command(a);
  Diagnostics diagnostics;
  YieldTally tally;
  ChartData charts;
  const bool opened = walk_blocks(a, diagnostics, [&](const Entry&, const Block& b, bool in_window) {
    // The three calls see different blocks: the tally sees each one, count_first_run the judged
    // ones even outside the window, and add only the judged ones inside it. Moving the window test
    // up would count a later run as a connector's first.
    tally.add(b, in_window);
    const bool judged = block_judged(b);
    if (judged) charts.count_first_run(b, in_window);
    if (in_window && judged) charts.add(b);
  });
  if (!opened) return exit_usage;
  // The page is made only after the whole walk, since its figures cover all runs; it is held in
  // memory as one string.
  const std::string page = html_page(source_of(a), charts, tally.figures(10), a.filter.describe());
  std::fwrite(page.data(), 1, page.size(), stdout);
  return finish(diagnostics);
}

// Whether a file would land in the results directory or below it (the
// database must never change the results directory), with every link of
// its path resolved first, the file's own included.
bool inside_directory(const ResultsDir& dir, const std::string& file, std::string& why) {
  std::string resolved;
  char buffer[PATH_MAX];
  struct stat st;
  // realpath succeeds only for a file that exists, and then follows the file's own link as well as
  // those in its path.
  if (realpath(file.c_str(), buffer)) {
    resolved = buffer;
  } else if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    why = "a symbolic link that leads nowhere (its target would be created)";
    return true;
  } else {
    // The file does not exist yet, so only its parent can be resolved: "out/a.db" gives "out",
    // "a.db" gives "." and "/a.db" gives "/".
    const size_t slash = file.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    if (!realpath(parent.c_str(), buffer)) return false;  // the database's own error will say why
    resolved = std::string(buffer) + "/" + file.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  struct stat d;
  if (fstat(dir.fd(), &d) != 0) return false;
  // Climbs from the file's parent to the root, comparing device and inode instead of names, so a
  // directory reached by another path is still recognised. For "/data/r/a.db" it tries "/data/r",
  // "/data" and "/".
  for (std::string at = resolved; !at.empty();) {
    const size_t slash = at.rfind('/');
    // The root needs its own case: "/data" must become "/" and not an empty string, and "/" must
    // become empty, or the loop would never end.
    at = slash == 0 ? (at == "/" ? "" : "/") : at.substr(0, slash);
    if (!at.empty() && stat(at.c_str(), &st) == 0 && st.st_dev == d.st_dev && st.st_ino == d.st_ino) {
      why = "it lies in the results directory (" + resolved + "), which is never changed";
      return true;
    }
  }
  return false;
}

// Loads one or more directories in turn over one database connection. The operands come as DIR DB
// for SQLite but as CONNINFO DIR... for PostgreSQL, hence the two ways to pick them apart.
int load_command(const Arguments& a, bool postgres) {
  const std::string& target = postgres ? a.operands[0] : a.operands[1];
  const std::string shown = postgres ? conninfo_for_display(target) : target;
  // PostgreSQL takes all operands after the first; SQLite takes the first alone, as the second is
  // the database.
  const std::vector<std::string> dirs(a.operands.begin() + (postgres ? 1 : 0),
                                      postgres ? a.operands.end() : a.operands.begin() + 1);
  std::unique_ptr<Sql> db;
  // Held by pointer, so that a growing vector never moves an open ResultsDir. They stay open until
  // the load is over.
  std::vector<std::unique_ptr<ResultsDir>> opened;
  // All directories are opened and checked against the target before the database is opened,
  // because opening may already create the file that must not lie there.
  for (const std::string& path : dirs) {
    opened.push_back(std::make_unique<ResultsDir>());
    if (!open_dir(*opened.back(), path)) return exit_usage;
    std::string why;
    if (!postgres && inside_directory(*opened.back(), target, why)) {
      std::fprintf(stderr, "pptest-report: %s: the database may not be here: %s\n", target.c_str(), why.c_str());
      return exit_usage;
    }
  }
  try {
    db = postgres ? open_postgres(target) : open_sqlite(target);
  } catch (const DbError& e) {
    std::fprintf(stderr, "pptest-report: %s: %s\n", shown.c_str(), e.what());
    return exit_usage;
  }
  Diagnostics diagnostics;
  for (size_t i = 0; i < dirs.size(); ++i) {
    // source_of reads operands[0], which is the connection string for PostgreSQL, so each
    // directory gets a copy of the arguments with itself as the only operand.
    Arguments one = a;
    one.operands = {dirs[i]};
    // The zone the runs' times are taken in is stored with the station: it must be one.
    const std::string zone_why = zone_problem(source_of(one).zone);
    if (!zone_why.empty()) {
      std::fprintf(stderr, "pptest-report: the station's time zone: %s (give --zone)\n", zone_why.c_str());
      return exit_usage;
    }
    LoadCounts counts;
    std::string error;
    // Lets load_database ask for a further PostgreSQL connection beside `db`; for SQLite it hands
    // back nullptr.
    const auto connect = [&]() -> std::unique_ptr<Sql> { return postgres ? open_postgres(target) : nullptr; };
    if (!load_database(*db, connect, *opened[i], opened[i]->list(diagnostics), source_of(one), a.filter, diagnostics,
                       counts, error)) {
      // The first failure ends the command: directories further on are not loaded, while the lines
      // of the earlier ones are already printed.
      std::fprintf(stderr, "pptest-report: %s: %s\n", shown.c_str(), error.c_str());
      return exit_usage;
    }
    // `counts` starts anew in each turn, so the line speaks of this directory alone.
    std::printf("%s: %d files read, %d unchanged; %d blocks added, %d completed; %ld rows added\n", dirs[i].c_str(),
                counts.files_read, counts.files_unchanged, counts.blocks_added, counts.blocks_completed,
                counts.rows_added);
  }
  return finish(diagnostics);
}

// Thin wrappers that give the table below functions of one signature. main also compares against
// postgres_command to decide whether --config applies.
int sqlite_command(const Arguments& a) { return load_command(a, false); }
int postgres_command(const Arguments& a) { return load_command(a, true); }

// Which options a command takes.
enum Takes : unsigned {
  // Each option group has a bit of its own, so that a command's groups can be joined with | and
  // tested with &. html has 1 + 16 + 2 + 8 + 32 = 59, and 59 & 64 is 0, so it refuses --zone.
  dates = 1,
  scope = 2,
  long_form = 4,
  station = 8,
  tests = 16,
  database = 32,
  zone = 64,
  filters = dates | tests
};

// One entry serves both sides: usage prints the texts, and main checks the options and the number
// of operands against it before it calls `run`.
struct Command {
  const char* name;
  const char* operands;
  size_t min_operands, max_operands;
  unsigned takes;
  const char* what;
  int (*run)(const Arguments&);
};

// Stands for no upper bound on the operands.
constexpr size_t many = 1000000;

// The commands, as --help lists them (and the manual page in the same order).
const Command commands[] = {
    {"csv", "DIR", 1, 1, filters | scope | long_form | station | zone,
     "every measured row of every block as CSV (RFC 4180, UTF-8), with verdicts and limits", csv_command},
    {"json", "DIR", 1, 1, filters | scope | long_form | station | zone, "the same rows as JSON Lines, one object a line",
     json_command},
    {"status", "DIR [BOARD]", 1, 2, scope | tests,
     "each board's progress table (3 tests x its type's connectors) and what is left before it is complete",
     status_command},
    {"yield", "DIR", 1, 1, filters | scope,
     "per PCB type and test: boards, connectors, first-pass and final yield, the most frequent warnings",
     yield_command},
    {"sqlite", "DIR DB", 2, 2, filters | scope | station | zone,
     "load everything into the SQLite database DB; run again, it adds only what is new", sqlite_command},
    {"postgres", "CONNINFO DIR...", 2, many, filters | scope | station | zone,
     "the same into PostgreSQL (a libpq connection string or URI), one transaction a file", postgres_command},
    {"html", "DIR", 1, 1, filters | scope | station | database,
     "one self-contained page of charts on standard output (of a database: --postgres, --sqlite)", html_command},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: pptest-report COMMAND [OPTIONS] ARGUMENTS\n\n"
                    "Reads results directories of the pptest stations without changing them.\n\nCommands:\n");
  // The commands are listed from the table, so a new one appears by itself. The options below are
  // plain text and have to be kept in step with the table in main by hand.
  for (const Command& c : commands) std::fprintf(out, "  %-8s %-16s %s\n", c.name, c.operands, c.what);
  std::fprintf(out, "\nOptions:\n"
                    "  --since DATE    every command but status: only the runs of DATE (YYYY-MM-DD) and later\n"
                    "  --until DATE    every command but status: only the runs of DATE and earlier\n"
                    "  --type TYPE     every command: only PCB type B, F or D\n"
                    "  --board BOARD   every command: only board number BOARD (0..9999)\n"
                    "  --test TEST     every command: only test F2 (Cx), F3 (HV) or F4 (Rx)\n"
                    "  --long          csv, json: one measured value a row, with its unit, limits and verdict\n"
                    "  --station NAME  csv, json, html, sqlite, postgres: the station's name (default: the host name);\n"
                    "                  html of a database: only that station\n"
                    "  --postgres CONNINFO\n"
                    "                  html: the page of every station in the PostgreSQL database, from its views\n"
                    "  --sqlite DB     html: the same of the SQLite database DB\n"
                    "  --config FILE   postgres: the connection, the directories, the station and its zone from\n"
                    "                  the loader's settings file (as the service loads), instead of CONNINFO DIR...\n"
                    "  --zone ZONE     csv, json, sqlite, postgres: the station's time zone (default: TZ, or the\n"
                    "                  system's), in which its local times are taken\n"
                    "  --help          this text\n"
                    "  --version       the version\n"
                    "\nExit status: 0 done; 1 done, but some of the directory could not be read (reported on\n"
                    "stderr), or the board asked for is not there; 2 a bad command line, or the directory or the\n"
                    "database cannot be used.\n");
}

// Returns the exit status, so that a caller can write `return bad_usage(...)`.
int bad_usage(const std::string& message) {
  std::fprintf(stderr, "pptest-report: %s\n", message.c_str());
  std::fprintf(stderr, "Try 'pptest-report --help'.\n");
  return exit_usage;
}

// "F3", "hv", "HV-Test" (any letter case): the test index; 0 for none.
int test_of(const std::string& text) {
  std::string t;
  // The cast matters: std::tolower is undefined for a negative char, which a byte of UTF-8 can be.
  for (const char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "f2" || t == "cx" || t == "cx-test") return 1;
  if (t == "f3" || t == "hv" || t == "hv-test") return 2;
  if (t == "f4" || t == "rx" || t == "rx-test") return 3;
  return 0;
}

}  // namespace

// Goes over the arguments in passes: first --help and --version, then the command's name, then
// --config, which is replaced by what its file says, and then the other options and operands. Only
// when all of them hold together does the command run.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    // What follows "--" is an operand, even if it reads "--help".
    if (a == "--") break;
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
  // `command` points into the static table and stays valid to the end of the program.
  for (const Command& c : commands)
    if (args[0] == c.name) command = &c;
  if (!command) return bad_usage("unknown command \"" + args[0] + "\"");

  // postgres --config FILE: what the service loads, from its settings file,
  // so that a connection with a password never stands on a command line
  // (where ps shows it). The file's station comes first, so that a
  // --station on the command line is checked the same way and wins.
  LoaderSettings settings;
  bool from_settings = false;
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    // rfind from position 0 can match only at the start, so this is a test for the prefix.
    const bool joined = args[i].rfind("--config=", 0) == 0;
    if (args[i] != "--config" && !joined) continue;
    if (command->run != postgres_command) return bad_usage(std::string("--config does not apply to ") + command->name);
    if (from_settings) return bad_usage("--config is given twice");
    if (!joined && i + 1 >= args.size()) return bad_usage("--config needs a value");
    // substr(9) skips the nine characters of "--config=". The path is copied here because the
    // erase below shifts the arguments.
    const std::string path = joined ? args[i].substr(9) : args[i + 1];
    // One argument goes for the joined form, two for the separate one. It must go, as the option
    // loop below does not know --config and would refuse it.
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i + (joined ? 1 : 2)));
    std::string error;
    if (!read_loader_settings(path, settings, error)) {
      std::fprintf(stderr, "pptest-report: %s\n", error.c_str());
      return exit_usage;
    }
    from_settings = true;
    if (!settings.station.empty()) args.insert(args.begin() + 1, {"--station", settings.station});
    // Inserted right behind the command's name, the settings stand before any "--" and before the
    // options typed by the user, whose later values overwrite them.
    if (!settings.zone.empty()) args.insert(args.begin() + 1, {"--zone", settings.zone});
    break;
  }

  Arguments parsed;
  bool options_end = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty argument count as operands, as does everything after "--".
    if (options_end || a.size() < 2 || a[0] != '-') {
      parsed.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // --name VALUE or --name=VALUE
    const size_t eq = a.find('=');
    // Only the first "=" splits: "--postgres=host=db" gives the name "--postgres" and the value
    // "host=db". Without one, eq is npos and substr takes the whole argument.
    const std::string name = a.substr(0, eq);
    // Pairs each option with the bit a command must have to take it, and with whether a value
    // follows. A new option needs an entry here and a branch below.
    static const struct {
      const char* name;
      unsigned needs;
      bool value;
    } options[] = {{"--since", dates, true}, {"--until", dates, true}, {"--type", scope, true},
                   {"--board", scope, true},  {"--test", tests, true},  {"--long", long_form, false},
                   {"--station", station, true}, {"--postgres", database, true}, {"--sqlite", database, true},
                   {"--zone", zone, true}};
    const auto* option = std::find_if(std::begin(options), std::end(options),
                                      [&](const auto& o) { return name == o.name; });
    if (option == std::end(options)) return bad_usage("unknown option \"" + a + "\"");
    if (!(command->takes & option->needs)) return bad_usage(name + " does not apply to " + command->name);
    std::string value;
    if (option->value) {
      // The joined form may give an empty value, as in "--since="; it is left to the checks of the
      // single options.
      if (eq != std::string::npos)
        value = a.substr(eq + 1);
      else if (i + 1 < args.size())
        value = args[++i];
      else
        return bad_usage(name + " needs a value");
    } else if (eq != std::string::npos) {
      return bad_usage(name + " takes no value");
    }
    Filter& f = parsed.filter;
    if (name == "--since" || name == "--until") {
      if (!valid_date(value)) return bad_usage(name + " takes a date of the calendar as YYYY-MM-DD, not \"" + value + "\"");
      (name == "--since" ? f.since : f.until) = value;
    } else if (name == "--type") {
      if (value.size() != 1 || std::string("BFDbfd").find(value[0]) == std::string::npos)
        return bad_usage("--type takes B, F or D, not \"" + value + "\"");
      // Lower case is accepted but stored as upper case, so the filter only ever holds B, F or D.
      f.pcb_type = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
    } else if (name == "--board") {
      if (!board_number(value, f.board)) return bad_usage("--board takes a number from 0 to 9999, not \"" + value + "\"");
    } else if (name == "--test") {
      f.test = test_of(value);
      if (!f.test) return bad_usage("--test takes F2, F3 or F4 (or cx, hv, rx), not \"" + value + "\"");
    } else if (name == "--long") {
      parsed.form = RowForm::long_form;
    } else if (name == "--postgres" || name == "--sqlite") {
      // Refuses a second database of either kind, whereas a repeated --since or --station simply
      // replaces the earlier value. It also lets factory_command rely on one name being set.
      if (!parsed.postgres.empty() || !parsed.sqlite.empty()) return bad_usage("one database a page: --postgres or --sqlite");
      if (value.empty()) return bad_usage(name + " needs a value");
      (name == "--postgres" ? parsed.postgres : parsed.sqlite) = value;
    } else if (name == "--station") {
      const std::string why = station_name_problem(value);
      if (!why.empty())
        return bad_usage("--station takes a name of 1 to 64 characters of UTF-8, none a control character: " + why);
      parsed.station = value;
    } else if (name == "--zone") {
      const std::string why = zone_problem(value);
      if (!why.empty()) return bad_usage("--zone: " + why);
      parsed.zone = value;
    }
  }
  // Dates of the form YYYY-MM-DD sort as text just as they do in the calendar, so comparing
  // strings is enough. Equal dates are allowed and mean a single day.
  if (!parsed.filter.since.empty() && !parsed.filter.until.empty() && parsed.filter.since > parsed.filter.until)
    return bad_usage("--since " + parsed.filter.since + " lies after --until " + parsed.filter.until);
  if (from_settings) {
    if (!parsed.operands.empty()) return bad_usage("postgres --config takes no CONNINFO or DIR: the file names them");
    // Builds the list that a command line would have given, CONNINFO first and then the
    // directories, so that the count below and load_command need no case of their own. A file
    // without directories leaves one operand and fails the minimum of two.
    parsed.operands.push_back(settings.connection);
    parsed.operands.insert(parsed.operands.end(), settings.directories.begin(), settings.directories.end());
  }
  if (!parsed.postgres.empty() || !parsed.sqlite.empty()) {
    // Returns before the count of operands is checked, since the table demands one DIR of html and
    // a page of a database has none.
    if (!parsed.operands.empty()) return bad_usage("html of a database takes no DIR: the database holds the stations");
    return command->run(parsed);
  }
  if (parsed.operands.size() < command->min_operands || parsed.operands.size() > command->max_operands)
    return bad_usage(std::string("usage: pptest-report ") + command->name + " " + command->operands);
  // Every time the command makes is of the station's zone.
  if (!parsed.zone.empty()) use_zone(parsed.zone);
  return command->run(parsed);
}
