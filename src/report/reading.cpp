/*
 * Checks dates, puts a filter into words, and walks the result files of a directory. For each
 * result file the walk reads the bytes, parses them, reports the problems found and then hands the
 * parsed file to the caller's function. A file that cannot be read is reported and skipped, so one
 * bad file does not end the walk.
 */
#include "report/reading.h"

#include <ctime>

namespace report {

bool valid_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Checked before std::stoi, which throws on text that is no number.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int year = std::stoi(text.substr(0, 4));
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  if (month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not, so 2024-02-29 passes and 1900-02-29 fails.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= days[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string Filter::describe() const {
  std::string out;
  // Puts the comma before every part but the first, so no part needs to know which others are set.
  auto add = [&](const std::string& s) { out += (out.empty() ? "" : ", ") + s; };
  if (!since.empty() && !until.empty())
    add("runs from " + since + " to " + until);
  else if (!since.empty())
    add("runs since " + since);
  else if (!until.empty())
    add("runs until " + until);
  if (pcb_type) add(std::string("type ") + pcb_type);
  if (board >= 0) {
    char text[24];
    std::snprintf(text, sizeof text, "board %04d", board);
    add(text);
  }
  if (test) add(std::string(test_key(static_cast<Test>(test))) + " " + test_name(static_cast<Test>(test)));
  return out;
}

void report_problems(const Entry& entry, const ParsedFile& parsed, Diagnostics& diagnostics) {
  for (const Problem& p : parsed.problems) diagnostics.report(entry.name, p.file_line, p.message, p.malformed);
  constexpr int64_t day_ns = 24LL * 3600 * 1000000000;
  const int64_t now_ns = static_cast<int64_t>(std::time(nullptr)) * 1000000000;
  // A younger file may still be growing, so its unfinished last block is no problem yet.
  if (parsed.ends_unfinished && !parsed.blocks.empty() && now_ns - entry.mtime_ns > day_ns) {
    const Block& b = parsed.blocks.back();
    diagnostics.report(entry.name, b.file_line,
                       std::string(test_name(b.test)) + " block of socket " + std::to_string(b.socket) +
                           " ends early and the file was last written more than a day ago: it was cut short "
                           "and will not be finished (incomplete)",
                       false);
  }
}

void read_result_files(const ResultsDir& dir, const std::vector<Entry>& entries, Diagnostics& diagnostics,
                       const std::function<void(const Entry&, const ParsedFile&)>& use) {
  size_t total = 0;
  // Adds 1 for a result file and 0 for any other, the same choice the loop below makes.
  for (const Entry& e : entries) total += e.kind == FileKind::result;
  diagnostics.progress_start("reading", total);
  std::string bytes;
  std::string error;
  size_t done = 0;
  for (const Entry& e : entries) {
    if (e.kind != FileKind::result) continue;
    // Counted before reading, so that unreadable files move the progress on too and it ends at the
    // total.
    diagnostics.progress(++done);
    if (!dir.read(e, bytes, error)) {
      diagnostics.report(e.name, 0, "cannot be read: " + error);
      continue;
    }
    const ParsedFile parsed = parse_result_file(bytes, e.pcb_type, e.board);
    report_problems(e, parsed, diagnostics);
    // The parsed file lives only until this turn of the loop ends; the function must copy what it
    // wants to keep.
    use(e, parsed);
  }
  diagnostics.progress_end();
}

}  // namespace report
