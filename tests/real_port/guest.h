// What the checks in the QEMU guest share: the time, a file's text and
// size, and the wait for a station's start-up to be over.
#pragma once

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace guest {

inline double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline std::string file_text(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline long file_size(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// A station's start-up is over when its trace has been quiet for two
// seconds (or two minutes have gone by).
inline void wait_until_quiet(const char* trace) {
  long size = -1;
  double quiet_since = now_s();
  const double give_up = now_s() + 120;
  while (now_s() < give_up && now_s() - quiet_since < 2.0) {
    usleep(100000);
    const long s = file_size(trace);
    if (s != size) {
      size = s;
      quiet_since = now_s();
    }
  }
}

}  // namespace guest
