// pptest-report on a generated month of two stations: 10 000 result files
// of one (a board each, a capacitance, a high-voltage and a resistance run
// of one connector, with noise, drift, faults and retests) and 300 of a
// second. Rows per second into CSV, JSON Lines, SQLite and a PostgreSQL
// server of its own (where Debian's postgresql is installed): a new
// database, a re-run that finds nothing new, ten loaders at once; and the
// time of every view in both databases.
//
// Targets (the benchmark fails when it misses one): the PostgreSQL load of
// the 10 000 files within 4 x the time of their CSV export, a re-run within
// 1 s, each view within 250 ms.
//
// usage: bench_report [--keep DIR] [FILES]   (--keep leaves the directory there)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "report/sql.h"
#include "commands.h"
#include "support/postgres_server.h"
#include "support/report_generator.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::since;

double seconds_of(const std::string& command) { return bench::seconds_of("bench_report", command); }

const char* const views[] = {
    "SELECT * FROM line_statistics",
    "SELECT * FROM line_statistics WHERE days = 30 AND station IS NULL",
    "SELECT * FROM line_statistics_daily",
    "SELECT * FROM first_pass_yield",
    "SELECT * FROM daily_yield",
    "SELECT * FROM failure_pareto",
    "SELECT * FROM failure_pareto_daily",
    "SELECT * FROM equipment_faults",
    "SELECT * FROM control_limits",
    "SELECT * FROM control_chart",
    "SELECT * FROM line_control",
};

// Each view read to its last row, the best of three: milliseconds; the worst view's.
double time_views(report::Sql& db, const char* what) {
  double worst = 0;
  for (const char* sql : views) {
    double best = 1e9;
    long rows = 0;
    for (int i = 0; i < 3; ++i) {
      const auto start = Clock::now();
      auto q = db.prepare(sql);
      rows = 0;
      while (q->step()) ++rows;
      best = std::min(best, since(start) * 1000);
    }
    std::printf("  %-8s %7.1f ms  %6ld rows  %s\n", what, best, rows, sql);
    worst = std::max(worst, best);
  }
  return worst;
}

double per_second(long rows, double seconds) { return static_cast<double>(rows) / seconds; }

long count(report::Sql& db, const std::string& sql) {
  auto q = db.prepare(sql);
  long n = q->step() ? q->integer(0) : -1;
  q->run();
  return n;
}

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
  report_generator::Options options;
  options.stations = {"line-1", "line-2"};
  options.files = {files, 300};
  report_generator::Generator generator(options);
  const auto& runs = generator.write(dir);
  long readings = 0, rows_1 = 0;
  for (const auto& r : runs) {
    for (const auto& row : r.rows) readings += static_cast<long>(row.values.size());
    if (r.station == "line-1") rows_1 += static_cast<long>(r.rows.size());
  }
  std::printf("%d + 300 result files, %zu blocks, %ld rows (%ld of line-1), %.1f MB\n", files, runs.size(),
              generator.rows(), rows_1, static_cast<double>(generator.bytes()) / 1e6);

  const std::string report = std::string(PPTEST_REPORT) + " ";
  const std::string one = " '" + (dir / "line-1").string() + "'", two = " '" + (dir / "line-2").string() + "'";
  const std::string zone = " --zone Europe/Berlin";
  const fs::path db = dir / "report.db";
  const double csv = seconds_of(report + "csv" + one + " >/dev/null");
  const double json = seconds_of(report + "json" + one + " >/dev/null");
  const double load = seconds_of(report + "sqlite --station line-1" + zone + one + " '" + db.string() + "' >/dev/null");
  seconds_of(report + "sqlite --station line-2" + zone + two + " '" + db.string() + "' >/dev/null");
  const double again = seconds_of(report + "sqlite --station line-1" + zone + one + " '" + db.string() + "' >/dev/null");
  const double html = seconds_of(report + "html" + one + " >/dev/null");
  std::printf("  csv      %6.2f s  %9.0f rows/s\n", csv, per_second(rows_1, csv));
  std::printf("  json     %6.2f s  %9.0f rows/s\n", json, per_second(rows_1, json));
  std::printf("  sqlite   %6.2f s  %9.0f rows/s (a new database)\n", load, per_second(rows_1, load));
  std::printf("  sqlite   %6.2f s  a re-run that finds nothing new\n", again);
  std::printf("  html     %6.2f s\n", html);
  bool missed = false;
  {
    auto sqlite = report::open_sqlite(db.string());
    std::printf("  sqlite: %ld readings\n", count(*sqlite, "SELECT count(*) FROM readings"));
    time_views(*sqlite, "sqlite");
  }

  testing_support::PostgresServer server;
  std::string why;
  if (!server.start(why)) {
    std::printf("  postgres: not measured: %s\n", why.c_str());
  } else {
    for (const char* name : {"one", "ten"})
      seconds_of("psql -q '" + server.conninfo("postgres") + "' -c 'CREATE DATABASE " + name + "' >/dev/null");
    const std::string pg_one = " '" + server.conninfo("one") + "'";
    const double pg = seconds_of(report + "postgres --station line-1" + zone + pg_one + one + " >/dev/null");
    seconds_of(report + "postgres --station line-2" + zone + pg_one + two + " >/dev/null");
    const double pg_again = seconds_of(report + "postgres --station line-1" + zone + pg_one + one + " >/dev/null");
    // Ten loaders of the same directory at once: each file is loaded once,
    // the others wait for it and find it stored.
    const auto start = Clock::now();
    std::vector<std::thread> loaders;
    for (int i = 0; i < 10; ++i)
      loaders.emplace_back([&] {
        seconds_of(report + "postgres --station line-1" + zone + " '" + server.conninfo("ten") + "'" + one +
                   " >/dev/null");
      });
    for (std::thread& t : loaders) t.join();
    const double ten = since(start);
    std::printf("  postgres %6.2f s  %9.0f rows/s (a new database), %.1f x the csv export (at most 4)\n", pg,
                per_second(rows_1, pg), pg / csv);
    std::printf("  postgres %6.2f s  a re-run that finds nothing new (at most 1)\n", pg_again);
    std::printf("  postgres %6.2f s  ten loaders of the directory at once, into a new database\n", ten);
    auto one_db = report::open_postgres(server.conninfo("one"));
    auto ten_db = report::open_postgres(server.conninfo("ten"));
    const long readings_one = count(*one_db, "SELECT count(*) FROM readings");
    std::printf("  postgres: %ld readings; ten loaders stored %ld blocks of line-1's %ld\n", readings_one,
                count(*ten_db, "SELECT count(*) FROM blocks"),
                count(*one_db, "SELECT count(*) FROM blocks b JOIN stations s ON s.id = b.station_id WHERE s.name = "
                               "'line-1'"));
    const double worst = time_views(*one_db, "postgres");
    missed = pg > 4 * csv || pg_again > 1 || worst > 250;
    one_db.reset();
    ten_db.reset();
    server.stop();
  }
  if (keep.empty()) fs::remove_all(dir);
  if (missed) std::printf("bench_report: a target missed\n");
  return missed ? 1 : 0;
}
