// The file list (F5): the result files of the current PCB type in a
// scrolling box, and a viewer that shows a chosen file page by page.
//
// The list holds the non-empty files that match "ZK4" + the type letter +
// "*.TST", in the order of the directory search (by name, so by board
// number). The directory is read afresh for every count and every page
// fill, so files that appear or disappear between two keys show up at the
// next fill.
#pragma once

#include <cstdint>

#include "records/file_names.h"

// The names on the list's 15 rows (empty past the last file).
inline constexpr int file_page_rows = 15;
extern char file_page[file_page_rows][file_name_size];

// 1-based positions among the listed files: the file on the first row, the
// highlighted file, and the first row's file before the last key. They keep
// their values between the views of one F5 command.
extern int16_t list_top;
extern int16_t list_cursor;
extern int16_t list_prev_top;

// Every entry of file_page empty (start-up).
void clear_file_page();
// The list and the viewer, until the operator leaves the list; name is the
// caller's buffer for the chosen file's name.
void file_list_loop(char name[file_name_size]);

// The list box until Enter or ESC. reset non-zero starts at the top of the
// list. Returns 0 with the chosen name in name_out (Enter), -1 when there is
// no file to list, -2 after ESC; name_out is empty in the last two cases.
int16_t browse_result_files(char name_out[file_name_size], int reset);
// The number of non-empty files of the current type's pattern (ZK4D*.TST),
// whatever follows the prefix.
int16_t count_result_files();
// Entries 0..rows-1 of file_page: the listed files number first, first + 1,
// ... (1-based); the rest of the page empty. Returns the number of listed
// files the search passed over.
int16_t fill_file_page(int rows, int first);
// Draws entries 0..rows-1 on the list rows, entry cursor - top highlighted.
void draw_file_page(int rows, int top, int cursor);
// Moves top and cursor for one key of the list (arrows, PgUp, PgDn, Home,
// End; any other key changes nothing) and keeps both within the total.
void move_list_cursor(uint16_t key, int total, int rows, int16_t& top, int16_t& cursor);
// Shows the named file 19 rows a page from row 4, with a prompt on row 25
// after every full page (ESC there ends the view); then one more key.
void view_text_file(const char* name);
