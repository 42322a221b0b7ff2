#include "report/reading.h"

namespace report {

bool valid_date(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int month = (text[5] - '0') * 10 + (text[6] - '0');
  const int day = (text[8] - '0') * 10 + (text[9] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

void report_problems(const Entry& entry, const ParsedFile& parsed, Diagnostics& diagnostics) {
  for (const Problem& p : parsed.problems) diagnostics.report(entry.name, p.file_line, p.message, p.malformed);
}

void read_result_files(const ResultsDir& dir, const std::vector<Entry>& entries, Diagnostics& diagnostics,
                       const std::function<void(const Entry&, const ParsedFile&)>& use) {
  size_t total = 0;
  for (const Entry& e : entries) total += e.kind == FileKind::result;
  diagnostics.progress_start("reading", total);
  std::string bytes;
  std::string error;
  size_t done = 0;
  for (const Entry& e : entries) {
    if (e.kind != FileKind::result) continue;
    diagnostics.progress(++done);
    if (!dir.read(e, bytes, error)) {
      diagnostics.report(e.name, 0, "cannot be read: " + error);
      continue;
    }
    const ParsedFile parsed = parse_result_file(bytes, e.pcb_type, e.board);
    report_problems(e, parsed, diagnostics);
    use(e, parsed);
  }
  diagnostics.progress_end();
}

}  // namespace report
