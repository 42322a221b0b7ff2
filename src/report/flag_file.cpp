/*
 * Turns a fixed-width flag line into a board number and a table of verdicts by test and socket,
 * and tells from that table whether a board is done. Parsing settles the line's length first,
 * because verdicts are then read at fixed columns.
 */
#include "report/flag_file.h"

namespace report {

namespace {
// Where the flags of tests 1, 2 and 3 begin; socket s is 2 (s - 1) further.
constexpr int group_offset[3] = {6, 25, 44};
}  // namespace

int connectors_of(char pcb_type) { return pcb_type == 'F' ? 3 : pcb_type == 'D' ? 9 : 6; }

// A verdict of none fails the check just as failed does; sockets beyond the type's count are
// ignored, so F looks at 1 to 3.
bool Flags::complete(char pcb_type) const {
  for (const auto& group : verdict)
    for (int s = 0; s < connectors_of(pcb_type); ++s)
      if (group[static_cast<size_t>(s)] != Verdict::passed) return false;
  return true;
}

bool parse_flag_line(std::string_view bytes, Flags& flags, std::string& reason) {
  // The line has no line end; a file edited by hand may have one.
  const size_t end = bytes.find_first_of("\r\n");
  std::string_view line = bytes.substr(0, end);
  if (line.size() > flag_line_length) line = line.substr(0, flag_line_length);
  if (line.empty()) {
    reason = "empty flag file";
    return false;
  }
  if (line.size() < flag_line_length) {
    reason = "flag line of " + std::to_string(line.size()) + " characters, not " + std::to_string(flag_line_length);
    return false;
  }
  size_t i = 0;
  while (i < line.size() && line[i] == ' ') ++i;
  const size_t digits_at = i;
  // Five digits at most keep the number within 99999.
  int board = 0;
  while (i < line.size() && i < digits_at + 5 && line[i] >= '0' && line[i] <= '9') board = board * 10 + (line[i++] - '0');
  if (i == digits_at) {
    reason = "flag line does not begin with the board number";
    return false;
  }
  // From here flags is written in place, so a false return below leaves it partly filled.
  flags.board = board;
  for (int t = 0; t < 3; ++t) {
    for (int s = 0; s < socket_count; ++s) {
      // The last column read is 44 + 2 * 8 = 60, the end of a 61-character line.
      const char c = line[static_cast<size_t>(group_offset[t] + 2 * s)];
      Verdict& v = flags.verdict[static_cast<size_t>(t)][static_cast<size_t>(s)];
      if (c == '1')
        v = Verdict::passed;
      else if (c == '0')
        v = Verdict::failed;
      else if (c == '.')
        v = Verdict::none;
      else {
        reason = std::string("flag line holds '") + (c >= 0x20 && c < 0x7F ? std::string(1, c) : "?") +
                 "' where a verdict belongs";
        return false;
      }
    }
  }
  return true;
}

}  // namespace report
