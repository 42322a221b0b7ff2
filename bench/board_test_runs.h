// What the benchmarks of a board test share: a scratch directory for the
// result files, and the table of runs on the virtual clock.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace bench {

// A fresh directory, the current one for the object's lifetime.
class ScratchDirectory {
 public:
  ScratchDirectory()
      : dir_(std::filesystem::temp_directory_path() / ("pptest-bench-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  ~ScratchDirectory() {
    std::error_code ec;
    std::filesystem::current_path(dir_.parent_path(), ec);
    std::filesystem::remove_all(dir_, ec);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

 private:
  std::filesystem::path dir_;
};

// The best of five runs per PCB type on the virtual clock, as the tests run
// them. one_run(type, real_clock) returns a cost with wall_ms, virtual_ms
// and port_accesses.
template <class OneRun>
void print_virtual_clock_runs(OneRun one_run) {
  constexpr int runs = 5;
  std::printf("\nthe same on the virtual clock, as the tests run it (best of %d)\n", runs);
  std::printf("type  wall time   virtual time   port accesses\n");
  for (char type : {'B', 'F', 'D'}) {
    auto best = one_run(type, false);
    for (int i = 1; i < runs; ++i) {
      const auto c = one_run(type, false);
      if (c.wall_ms < best.wall_ms) best = c;
    }
    std::printf("  %c  %7.1f ms  %10.1f ms  %14llu\n", type, best.wall_ms, best.virtual_ms,
                static_cast<unsigned long long>(best.port_accesses));
  }
}

}  // namespace bench
