// The operator of the faults runner: answers the whole station on the rig
// as a person at the station would, on the virtual clock, and notes every
// message the station shows on the way.
//
// One session: the start-up (every message acknowledged), the PCB type,
// then one test of board 0042 on one connector (board, connector, plug,
// Enter, every message of the test acknowledged), then ESC. During a test
// the operator presses a key when the screen has stood still for ten
// seconds (a station waiting for a card that never answers), or at a given
// moment.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace faults {

// The board every session tests.
inline constexpr int board = 42;

struct SessionPlan {
  char type = 'B';
  int test = 0;  // 2, 3 or 4 (F2, F3, F4); 0: no test, only the start-up
  int socket = 1;
  // Seconds into the test at which the operator presses a key.
  std::optional<double> key_at_s;
};

// What the operator saw.
struct SessionSeen {
  // The texts of the message row (and the Delta-T card's status or a key
  // stop's unmeasured line on a line's row) during the start-up and during
  // the test, in order.
  std::vector<std::string> start_up;
  std::vector<std::string> test;
  // The message row's conclusion of the hardware test at start-up and of
  // the test ("PASS : ...", "FAIL : ...", "NO VERDICT : ..."), as last shown.
  std::string start_up_conclusion;
  std::string conclusion;
  // The station ended before its first key read.
  bool ended_at_start_up = false;
  // The station came back to the menu after the test and ended with ESC.
  bool finished = false;
  // What went wrong with the session itself (the station asked for what no
  // operator of this plan would answer, or never came back); empty if
  // nothing did.
  std::string trouble;
  // Keys the operator pressed because the screen stood still.
  int keys_for_still_screen = 0;
};

// Runs station_main on the port backend in force (the caller has set it up)
// in the current directory, and returns what was seen.
SessionSeen run_session(const SessionPlan& plan);

}  // namespace faults
