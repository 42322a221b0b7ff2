// The last-file report: which board was tested last, by the highest number
// in the result file names (F6) or by the latest write (F7 and start-up),
// and how many .TST files the directory holds with their total size.
#include "records/last_file.h"

#include <cstdio>

#include "platform/dos_file.h"
#include "records/file_names.h"
#include "station/station.h"

namespace {

using namespace platform;

// The file chosen so far.
struct Best {
  int16_t board = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t size = 0;
  char prefix[5] = "";
};

void take(Best& best, const DosFindData& entry, int16_t board) {
  best.board = board;
  best.date = entry.date;
  best.time = entry.time;
  best.size = entry.size;
  // Every name of the search holds at least 5 characters (X.TST).
  std::snprintf(best.prefix, sizeof best.prefix, "ZK4%c", entry.name[3]);
}

bool later(const DosFindData& entry, const Best& best) {
  return entry.date > best.date || (entry.date == best.date && entry.time > best.time);
}

// Row 6: the directory entry of the name formed again from the prefix and
// the number; when that name does not exist (the chosen file has another
// prefix), the chosen file's own entry.
void show_chosen_file(const Best& best) {
  char name[file_name_size];
  format_board_file_name(best.prefix, best.board, ".TST", name);
  DosFindData shown;
  uint16_t date = best.date;
  uint16_t time = best.time;
  uint32_t size = best.size;
  if (dos_findfirst(name, shown, dos_attr_all) == 0) {
    date = shown.date;
    time = shown.time;
    size = shown.size;
  }
  char date_text[11];
  char time_text[6];
  format_dos_date(date, date_text);
  format_dos_time(time, time_text);
  std::snprintf(text_line, sizeof text_line, "%s%04d.TST   %11s  %5s        % 8lld", best.prefix, best.board,
                date_text, time_text, static_cast<long long>(size));
  show_line(6, 1);
}

}  // namespace

char* format_dos_date(uint16_t date, char text[11]) {
  std::snprintf(text, 11, "%4d-%02d-%02d", (date >> 9) + 1980, (date >> 5) & 0x0F, date & 0x1F);
  return text;
}

char* format_dos_time(uint16_t time, char text[6]) {
  std::snprintf(text, 6, "%02d:%02d", (time >> 11) & 0x1F, (time >> 5) & 0x3F);
  return text;
}

int16_t last_file_report(int16_t by_time) {
  DosFindData entry;
  if (dos_findfirst("*.TST", entry, dos_attr_all) != 0) {
    std::snprintf(text_line, sizeof text_line, "WARNING : No *.TST files found !");
    show_message(ring_bell, wait_for_key);
    return 0;
  }

  // The totals in wider counters than the screen needs, so that neither a
  // directory of many files nor one of many gigabytes shows a negative sum.
  // Every .TST file counts; only a board's result file (four digits after
  // the prefix) can be the last file, so a name such as ZK4D-003.TST or
  // NOTES.TST never offers its "number" as the next board.
  int16_t count = 0;
  int64_t total_size = 0;
  Best best;
  bool chosen = false;
  do {
    if (count < INT16_MAX) ++count;
    total_size += entry.size;
    int16_t board = 0;
    if (!board_of_result_file_name(entry.name, board)) continue;
    if (!chosen || (by_time ? later(entry, best) : board > best.board)) take(best, entry, board);
    chosen = true;
  } while (dos_findnext(entry) == 0);

  std::snprintf(text_line, sizeof text_line, "%s",
                by_time ? "Last File (by date/time) :" : "Last File (by filename)  :");
  show_line(3, 1);
  std::snprintf(text_line, sizeof text_line, "Filename        date        time     size [bytes]");
  show_line(5, 1);
  if (chosen) show_chosen_file(best);
  std::snprintf(text_line, sizeof text_line, "Total files : % 5d         Total size : % 8lld", count,
                static_cast<long long>(total_size));
  show_line(8, 1);
  return best.board;
}
