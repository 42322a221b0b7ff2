// What the report tells on standard error: text that could not be read,
// with the file and line, and, on a terminal, the progress of a long run.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace report {

class Diagnostics {
 public:
  explicit Diagnostics(std::FILE* out = stderr);

  // "pptest-report: FILE:LINE: message"; line 0 leaves the line out. A
  // malformed text counts towards the exit status; a note does not.
  void report(std::string_view file, int line, std::string_view message, bool malformed = true);
  int malformed() const { return malformed_; }

  // Progress over `total` files, shown only when the output is a terminal
  // and at most a few times a second.
  void progress_start(const char* what, size_t total);
  void progress(size_t done);
  void progress_end();

 private:
  void clear_progress();

  std::FILE* out_;
  bool terminal_;
  int malformed_ = 0;
  const char* what_ = "";
  size_t total_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace report
