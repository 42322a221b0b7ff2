#include "platform/coverage.h"

#include <atomic>

// Present only in a build with --coverage (the coverage script links it in).
extern "C" void __gcov_dump() __attribute__((weak));

namespace platform {

// Once a process: a handler that comes while the counts are being written
// (the bound on a guardian's work, an alarm over the shutdown) must not
// write them again on top, which would wait for ever on the first writing.
void coverage_write_out() {
  static std::atomic<bool> written{false};
  if (!__gcov_dump || written.exchange(true)) return;
  __gcov_dump();
}

}  // namespace platform
