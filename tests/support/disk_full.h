// A full disk for the duration of a test: a file-size limit of 0 bytes makes
// every write that would grow a file fail (EFBIG), as on a disk with no free
// block left, while a file can still be written within its present size.
// The signal that comes with such a write is ignored, as the station does.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testing_support {

class DiskFull {
 public:
  // bytes: the size a file may still grow to (0: none at all).
  explicit DiskFull(rlim_t bytes = 0) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved_;
    full.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~DiskFull() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};

}  // namespace testing_support
