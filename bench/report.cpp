// pptest-report on a results directory of 10 000 result files (one board
// each, a capacitance, a high-voltage and a resistance run of one socket,
// with noise, drift and a few faults): rows per second into CSV, JSON Lines
// and SQLite, the time of an SQLite re-run that finds nothing new, and the
// same into a PostgreSQL server of its own (where Debian's postgresql is
// installed): one loader, a re-run, and ten loaders of the directory at once.
//
// usage: bench_report [--keep DIR] [FILES]   (--keep leaves the directory there)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/postgres_server.h"
#include "support/report_fixtures.h"

namespace {

namespace fx = report_fixtures;
namespace fs = std::filesystem;

// A small deterministic generator: the same directory on every run.
struct Noise {
  uint64_t state = 88172645463325252ULL;
  double uniform() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  }
  double around(double centre, double spread) { return centre + (uniform() * 2 - 1) * spread; }
};

std::string board_file(char type, int board, Noise& noise, long& rows) {
  const int socket = board % 9 + 1;
  const double drift = board / 10000.0 * 8.0;  // percent over the whole production
  std::string s = fx::header("Cx-Test", board, socket) + fx::cx_heading();
  for (int i = 0; i <= cx_last_index(type); ++i) {
    if (line_is_skipped(type, i)) continue;
    const double cr = cx_reference_nf(type, i);
    const double tol = noise.uniform() < 0.002 ? -60 : noise.around(drift - 2, 3);
    s += fx::cx_row(i + 1, cr, cr * (1 + tol / 100), 0, static_cast<int>(tol));
    if (tol < -30) {
      char warning[64];
      std::snprintf(warning, sizeof warning, " >> WARNING : Line %2d : Cx out of tollerance !   ", i + 1);
      s += fx::line(warning);
    }
    ++rows;
  }
  s += fx::hv_block(board, socket, {noise.around(480, 5), noise.around(25, 3), noise.around(25, 3)},
                    {noise.around(480, 5), noise.around(25, 2), noise.around(25, 2)}, false, "05/09/96", "14:08:10");
  rows += 2;
  s += fx::header("Rx-Test", board, socket, "05/09/96", "14:09:02") + fx::rx_heading();
  for (int i = 0; i < line_count; ++i) {
    if (line_is_skipped(type, i)) continue;
    const double rx = noise.around(0.03, 0.01);
    s += fx::rx_row(i + 1, rx, static_cast<int>((rx / line_table[i].rmax_ohm - 1) * 100));
    ++rows;
  }
  return s;
}

double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_report: \"%s\" failed\n", command.c_str());
    std::exit(1);
  }
  return s;
}

double per_second(long rows, double seconds) { return static_cast<double>(rows) / seconds; }

}  // namespace

int main(int argc, char** argv) {
  int files = 10000;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--keep" && i + 1 < argc)
      keep = argv[++i];
    else
      files = std::atoi(argv[i]);
  }
  const fs::path dir = keep.empty() ? fs::temp_directory_path() / ("bench-report-" + std::to_string(getpid())) : fs::path(keep);
  const fs::path results = dir / "results";
  fs::create_directories(results);
  Noise noise;
  long rows = 0;
  const char types[] = {'B', 'F', 'D'};
  for (int i = 0; i < files; ++i) {
    const char type = types[i % 3];
    const int board = i / 3;
    char name[24];
    std::snprintf(name, sizeof name, "ZK4%c%04d.TST", type, board);
    fx::write_file((results / name).string(), board_file(type, board, noise, rows));
  }
  const std::string report = PPTEST_REPORT;
  const std::string in = " '" + results.string() + "'";
  const fs::path db = dir / "report.db";
  const double csv = seconds_of(report + " csv" + in + " >/dev/null");
  const double json = seconds_of(report + " json" + in + " >/dev/null");
  const double load = seconds_of(report + " sqlite" + in + " '" + db.string() + "' >/dev/null");
  const double again = seconds_of(report + " sqlite" + in + " '" + db.string() + "' >/dev/null");
  const double html = seconds_of(report + " html" + in + " >/dev/null");
  std::printf("%d result files, %ld rows\n", files, rows);
  std::printf("  csv      %6.2f s  %9.0f rows/s\n", csv, per_second(rows, csv));
  std::printf("  json     %6.2f s  %9.0f rows/s\n", json, per_second(rows, json));
  std::printf("  sqlite   %6.2f s  %9.0f rows/s (a new database)\n", load, per_second(rows, load));
  std::printf("  sqlite   %6.2f s  a re-run that finds nothing new\n", again);
  std::printf("  html     %6.2f s\n", html);

  testing_support::PostgresServer server;
  std::string why;
  if (!server.start(why)) {
    std::printf("  postgres: not measured: %s\n", why.c_str());
  } else {
    for (const char* name : {"one", "ten"})
      seconds_of("psql -q '" + server.conninfo("postgres") + "' -c 'CREATE DATABASE " + name + "' >/dev/null");
    const std::string one = " '" + server.conninfo("one") + "'";
    const double pg = seconds_of(report + " postgres" + one + in + " >/dev/null");
    const double pg_again = seconds_of(report + " postgres" + one + in + " >/dev/null");
    // Ten loaders of the same directory at once: each file is loaded once,
    // the others wait for it and find it stored.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> loaders;
    for (int i = 0; i < 10; ++i)
      loaders.emplace_back([&] { seconds_of(report + " postgres '" + server.conninfo("ten") + "'" + in + " >/dev/null"); });
    for (std::thread& t : loaders) t.join();
    const double ten = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("  postgres %6.2f s  %9.0f rows/s (a new database, one transaction a file)\n", pg,
                per_second(rows, pg));
    std::printf("  postgres %6.2f s  a re-run that finds nothing new\n", pg_again);
    std::printf("  postgres %6.2f s  ten loaders of the directory at once, into a new database\n", ten);
    server.stop();
  }
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
