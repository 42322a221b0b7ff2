// The names of a board's files in the current directory: the result file
// ZK4D0042.TST, the progress flag file ZK4D0042.FLG and, once the board is
// complete, ZK4D0042.OK. Every name begins with the file prefix: "ZK4" and
// the PCB type letter.
#pragma once

#include <cstdint>

// Name buffers: an 8.3 name and its terminator.
inline constexpr int file_name_size = 13;

// "ZK4" and the current PCB type letter, formed afresh from pcb_type.
void format_file_prefix(char prefix[5]);
// prefix, the board as four digits ("%04d", not clamped), extension
// (".TST", ".FLG", ".OK"), cut to the 12 characters of the buffer.
void format_board_file_name(const char prefix[5], int board, const char* extension,
                            char name[file_name_size]);

// ZK4D0042.TST for board 42 of the current type (board not clamped: a
// number of five digits gives no 8.3 name, and such a file cannot be opened).
void format_result_file_name(int16_t board, char name[file_name_size]);
// The board of a result file name: the four digits after the prefix
// (ZK4D0042.TST gives 42). False for any other name, such as ZK4D-003.TST,
// ZK4D42.TST or NOTES.TST: a board number comes only from four digits, so
// such a file is no board's result file.
bool board_of_result_file_name(const char* name, int16_t& board);

// The board number of a flag file name: clamped to 0..9999.
int16_t clamp_board_number(int16_t board);
// ZK4D0042.FLG and ZK4D0042.OK, the board clamped to 0..9999.
void format_flag_file_name(int16_t board, char name[file_name_size]);
void format_ok_file_name(int16_t board, char name[file_name_size]);
