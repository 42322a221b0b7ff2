// The benchmarks of pptest-report time the program as an engineer runs it:
// a command of the shell, its seconds on the steady clock. A command that
// fails stops the benchmark, so that no figure is printed of a run that did
// not do its work.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `who` names the benchmark in the message of a command that failed.
inline double seconds_of(const char* who, const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double s = since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: \"%s\" failed\n", who, command.c_str());
    std::exit(1);
  }
  return s;
}

}  // namespace bench
