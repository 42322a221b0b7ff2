/*
 * Builds board file names from the current pcb_type and reads the number back from a result name.
 * The type's names share one helper, so a changed pcb_type shows in the next name formed. Flag and
 * .OK names clamp the board first; result names do not.
 */
#include "records/file_names.h"

#include <cstdio>
#include <cstring>

#include "station/station.h"

namespace {

void format_current_type_name(int board, const char* extension, char name[file_name_size]) {
  char prefix[5];
  format_file_prefix(prefix);
  format_board_file_name(prefix, board, extension, name);
}

}  // namespace

bool board_of_result_file_name(const char* name, int16_t& board) {
  // Checked first, the length keeps name + 8 and the four digits inside the string; the prefix is
  // not compared.
  if (std::strlen(name) != 12 || std::strcmp(name + 8, ".TST") != 0) return false;
  int value = 0;
  for (int i = 4; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  // At most 9999, so the cast loses nothing.
  board = static_cast<int16_t>(value);
  return true;
}

int16_t clamp_board_number(int16_t board) {
  if (board < 0) return 0;
  if (board > 9999) return 9999;
  return board;
}

void format_file_prefix(char prefix[5]) { std::snprintf(prefix, 5, "ZK4%c", pcb_type); }

void format_board_file_name(const char prefix[5], int board, const char* extension,
                            char name[file_name_size]) {
  // A board of five digits gives a longer name: it is cut to the buffer.
  char full[32];
  std::snprintf(full, sizeof full, "%.4s%04d%.4s", prefix, board, extension);
  // With prefix ZK4D, board 12345 gives ZK4D12345.TST, 13 characters, stored as ZK4D12345.TS.
  std::snprintf(name, file_name_size, "%.12s", full);
}

void format_result_file_name(int16_t board, char name[file_name_size]) {
  format_current_type_name(board, ".TST", name);
}

void format_flag_file_name(int16_t board, char name[file_name_size]) {
  format_current_type_name(clamp_board_number(board), ".FLG", name);
}

void format_ok_file_name(int16_t board, char name[file_name_size]) {
  format_current_type_name(clamp_board_number(board), ".OK", name);
}
