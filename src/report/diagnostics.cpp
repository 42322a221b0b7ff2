/*
 * Writes messages and a progress line to one stream without mixing them: each message first erases
 * the progress line, and a later progress call draws it again below.
 */
#include "report/diagnostics.h"

#include <unistd.h>

#include "report/text.h"

namespace report {

Diagnostics::Diagnostics(std::FILE* out) : out_(out), terminal_(isatty(fileno(out)) == 1) {}

void Diagnostics::report(std::string_view file, int line, std::string_view message, bool malformed) {
  if (malformed) ++malformed_;
  clear_progress();
  std::string text = "pptest-report: ";
  text += printable(file);
  if (line > 0) text += ":" + std::to_string(line);
  text += ": ";
  text += message;  // already made printable by whoever quotes a file's text
  text += '\n';
  std::fputs(text.c_str(), out_);
}

void Diagnostics::progress_start(const char* what, size_t total) {
  // The pointer is kept and the text is not copied, so it must outlive the progress calls.
  what_ = what;
  total_ = total;
  // Starting the clock here means a run that ends within 200 ms draws nothing.
  last_ = std::chrono::steady_clock::now();
}

void Diagnostics::progress(size_t done) {
  if (!terminal_) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(200)) return;
  last_ = now;
  std::fprintf(out_, "\rpptest-report: %s %zu of %zu files", what_, done, total_);
  std::fflush(out_);
  shown_ = true;
}

void Diagnostics::progress_end() { clear_progress(); }

void Diagnostics::clear_progress() {
  if (!shown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  shown_ = false;
}

}  // namespace report
