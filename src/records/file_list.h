// The file list (F5): the result files of the current PCB type in a
// scrolling box, and a viewer that shows a chosen file page by page.
#pragma once

#include "records/file_names.h"

// The names on the list's 15 rows (empty past the last file).
inline constexpr int file_page_rows = 15;
extern char file_page[file_page_rows][file_name_size];

// Every entry of file_page empty (start-up).
void clear_file_page();
// The list and the viewer, until the operator leaves the list; name is the
// caller's buffer for the chosen file's name.
void file_list_loop(char name[file_name_size]);
