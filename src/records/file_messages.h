// The seven file messages: what the station tells the operator when a
// result or flag file lets it down. Below the result files and the progress
// flags, which both report through it.
#pragma once

#include <cstdint>

// The message of code 1..7 into text_line, shown with the bell and a key
// wait; a code outside 1..7 shows text_line as it stands.
//  1 ">> Can't open input file !"          5 ">> Can't write to file !"
//  2 ">> Can't open output file !"         6 ">> DISK ERROR : Can't close file !"
//  3 ">> Error processing file !"          7 ">> Can't rename file !"
//  4 ">> Can't read file !"
void report_file_error(int16_t code);
