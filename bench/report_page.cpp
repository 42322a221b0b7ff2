// The page of a database (pptest-report html --postgres) on a factory's
// year: fifty stations, every day of 2026, three result files a station a
// day (one board of each type, a capacitance, a high-voltage and a
// resistance run each; the tests' generator, with its noise, drift and
// faults), loaded by the loader into a PostgreSQL server of the
// benchmark's own. A real factory tests many more boards a day; the page
// reads only the views' rows per station, day and line, and of those this
// year has as many as a real one (50 stations x 365 days x 210 lines).
// Prints the load's time, and the time and size of the page of every
// station and of one station.
//
// Targets (the benchmark fails when it misses one): the page of every
// station within 60 s and 10 MB, the page of one station within 10 s.
//
// usage: bench_report_page [STATIONS [DAYS]]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "commands.h"
#include "support/postgres_server.h"
#include "support/report_generator.h"

namespace {

namespace fs = std::filesystem;

double seconds_of(const std::string& command) { return bench::seconds_of("bench_report_page", command); }

}  // namespace

int main(int argc, char** argv) {
  const int stations = argc > 1 ? std::atoi(argv[1]) : 50;
  const int days = argc > 2 ? std::atoi(argv[2]) : 365;
  const fs::path dir = fs::temp_directory_path() / ("bench-report-page-" + std::to_string(getpid()));
  report_generator::Options options;
  options.stations.clear();
  options.files.clear();
  for (int s = 1; s <= stations; ++s) {
    options.stations.push_back("line-" + std::to_string(s));
    options.files.push_back(3 * days);
  }
  options.first_year = 2026, options.first_month = 1, options.first_day = 1;
  options.days = days;
  report_generator::Generator generator(options);
  generator.write(dir);
  std::printf("%d stations x %d days, %d result files, %ld rows\n", stations, days, stations * 3 * days,
              generator.rows());

  testing_support::PostgresServer server;
  std::string why;
  if (!server.start(why)) {
    std::printf("  not measured: %s\n", why.c_str());
    fs::remove_all(dir);
    return 0;
  }
  const std::string report = std::string(PPTEST_REPORT) + " ";
  seconds_of("psql -q '" + server.conninfo("postgres") + "' -c 'CREATE DATABASE factory' >/dev/null");
  const std::string db = " '" + server.conninfo("factory") + "'";
  double load = 0;
  for (const std::string& station : options.stations)
    load += seconds_of(report + "postgres --station " + station + " --zone Europe/Berlin" + db + " '" +
                       (dir / station).string() + "' >/dev/null");
  seconds_of("psql -q" + db + " -c 'ANALYZE' >/dev/null");
  const fs::path page = dir / "factory.html", one = dir / "station.html";
  const double all = seconds_of(report + "html --postgres" + db + " >'" + page.string() + "'");
  const double single = seconds_of(report + "html --postgres" + db + " --station line-1 >'" + one.string() + "'");
  const double all_mb = static_cast<double>(fs::file_size(page)) / 1e6;
  const double one_mb = static_cast<double>(fs::file_size(one)) / 1e6;
  auto charts = [](const fs::path& p) {
    std::ifstream in(p);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string open = "<svg class=\"control\"";
    size_t n = 0;
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) ++n;
    return n;
  };
  std::printf("  load     %7.1f s  (%d loads, a station each)\n", load, stations);
  std::printf("  page     %7.1f s  %6.1f MB  %zu control charts  every station (at most 60 s, 10 MB)\n", all, all_mb,
              charts(page));
  std::printf("  page     %7.1f s  %6.1f MB  %zu control charts  --station line-1 (at most 10 s)\n", single, one_mb,
              charts(one));
  server.stop();
  fs::remove_all(dir);
  const bool missed = all > 60 || all_mb > 10 || single > 10;
  if (missed) std::printf("bench_report_page: a target missed\n");
  return missed ? 1 : 0;
}
