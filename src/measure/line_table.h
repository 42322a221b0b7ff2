// The table of patch-panel lines that the capacitance and resistance tests
// walk, with the rules by which the PCB type removes lines or changes how a
// line is reached.
#pragma once

#include <cstdint>

// One named line of a connector. Lines are numbered 1..18 for the operator;
// a line's index in line_table is its number minus one.
struct patch_line {
  char name[9];       // 8 characters, blank-padded
  uint16_t xcon_bit;  // the line's bit in the cross-connection word (lines 1..17)
  float cr_nf;        // reference capacitance (lines 1..17)
  int8_t cnn;         // connector contact, shown as C01..C17 (lines 1..17)
  float rmax_ohm;     // largest acceptable resistance (all 18 lines)
};

inline constexpr int line_count = 18;
extern const patch_line line_table[line_count];

// The type has no such line: no measurement, no row, no warning.
bool line_is_skipped(char type, int index);
// The last index the capacitance test measures: line 16 on B, line 17 on F and D.
int cx_last_index(char type);
// The selector the capacitance test gives the Cx-Test card for a line.
int cx_line_code(char type, int index);
// The reference capacitance the line is judged against (and printed with).
float cx_reference_nf(char type, int index);
// The Rx-Test card's input for a line.
int rx_select_code(int index);
