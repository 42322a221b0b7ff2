// Runs the pptest-report binary as an engineer would, and reads what it
// left: its exit status, standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

struct ReportRun {
  int status;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// args is given to the shell as it stands: quote what needs quoting.
inline ReportRun run_report(const std::string& args) {
  const std::string base = std::filesystem::temp_directory_path() / ("pptest-report-run-" + std::to_string(getpid()));
  const std::string command = std::string(PPTEST_REPORT) + " " + args + " >" + base + ".out 2>" + base + ".err";
  const int raw = std::system(command.c_str());
  ReportRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base + ".out"), slurp(base + ".err")};
  std::filesystem::remove(base + ".out");
  std::filesystem::remove(base + ".err");
  return r;
}

// Everything a directory holds: name to bytes and last-write time, to show
// that the report changed nothing.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::error_code ignored;
    const auto when = std::filesystem::last_write_time(e.path(), ignored).time_since_epoch().count();
    out[e.path().filename().string()] =
        std::to_string(when) + ":" + (e.is_regular_file() ? slurp(e.path().string()) : std::string("(not a file)"));
  }
  return out;
}
