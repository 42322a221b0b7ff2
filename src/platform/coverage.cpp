#include "platform/coverage.h"

// Present only in a build with --coverage (the coverage script links it in).
extern "C" void __gcov_dump() __attribute__((weak));

namespace platform {

void coverage_write_out() {
  if (__gcov_dump) __gcov_dump();
}

}  // namespace platform
