// A board's progress flags: the one 61-character line of its .FLG file (or
// of the .OK file it becomes): the board number, then the verdicts of tests
// 1, 2 and 3 for sockets 1..9.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "report/result_file.h"

namespace report {

constexpr int socket_count = 9;
constexpr int flag_line_length = 61;

enum class Verdict { none, passed, failed };

struct Flags {
  int board = 0;
  // [test index - 1][socket - 1]
  std::array<std::array<Verdict, socket_count>, 3> verdict{};
  Verdict at(Test test, int socket) const { return verdict[static_cast<int>(test) - 1][socket - 1]; }
  // All three tests passed on every connector of the type: the rule by
  // which the station renames a board's flag file to its .OK file.
  bool complete(char pcb_type) const;
};

// The connectors (sockets) a board of the type has: F 3, D 9, B 6.
int connectors_of(char pcb_type);

// Reads a flag line. Returns false, with the reason, for a line the station
// would not take either (empty, too short, not starting with a number).
bool parse_flag_line(std::string_view bytes, Flags& flags, std::string& reason);

}  // namespace report
