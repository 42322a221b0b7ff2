// The file list (F5): not built yet.
#include "records/file_list.h"

char file_page[file_page_rows][file_name_size];

void clear_file_page() {
  for (auto& entry : file_page) entry[0] = '\0';
}

void file_list_loop(char name[file_name_size]) { name[0] = '\0'; }
