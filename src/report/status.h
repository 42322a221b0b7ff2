// The status command: each board's progress table (the three tests on the
// connectors of its type) from its flag file
// (or its .OK file), and what is left before the board is complete.
#pragma once

#include <string>
#include <vector>

#include "report/diagnostics.h"
#include "report/directory.h"

namespace report {

// The status text of the boards among `entries`; board < 0 means every
// board, otherwise only that number (of any PCB type); test 1..3 shows that
// test's row alone, 0 all three. `found` tells whether any board was listed.
std::string board_status(const ResultsDir& dir, const std::vector<Entry>& entries, int board, int test,
                         Diagnostics& diagnostics, bool& found);

// "1-3, 5, 7-9"
std::string socket_ranges(const std::vector<int>& sockets);

}  // namespace report
