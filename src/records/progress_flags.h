// Board progress flags: one 61-character line per board that records the
// verdict of every test on every socket, renamed to the board's .OK name once
// all 27 verdicts are passes.
#pragma once

#include <cstdint>

// The one line of a progress flag file: the board's four digits, then the
// flags of tests 1, 2 and 3 for sockets 1..9 ('.' none yet, '1' passed, '0'
// failed), no line end.
inline constexpr int flag_line_length = 61;

// Test indices in the flag line.
inline constexpr int16_t test_capacitance = 1;
inline constexpr int16_t test_high_voltage = 2;
inline constexpr int16_t test_resistance = 3;

// Record a verdict: test 1 capacitance, 2 high voltage, 3 resistance; socket
// 1..9; passed non-zero for a pass. A recorded pass is never overwritten;
// when all 27 flags are passes the file becomes the board's .OK file.
// Returns 0 when the update (or the rename) succeeded or there was nothing to
// change, else the code of the file error it reported.
int update_progress_flags(int16_t board, int16_t test, int16_t socket, int16_t passed);
