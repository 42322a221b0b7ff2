// Board progress flags: one 61-character line per board that records the
// verdict of every test on every socket, and its rename to the board's .OK
// name once all 27 verdicts are passes.
//
// Stations may share a results directory, so the read-modify-write of the
// line holds the file's exclusive lock from the open (or the create) to the
// close. Messages are shown only after the close: an operator who leaves a
// message standing never keeps another station waiting.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_file.h"
#include "records/file_messages.h"
#include "records/file_names.h"
#include "records/progress_flags.h"
#include "records/station_lock.h"
#include "station/pcb_type.h"
#include "station/station.h"

namespace {

constexpr char flag_template[] = "0000  . . . . . . . . .  . . . . . . . . .  . . . . . . . . .";
static_assert(sizeof flag_template == flag_line_length + 1);

// Where the flags of tests 1, 2 and 3 begin; socket s is 2 (s - 1) further.
constexpr int flag_group_offset[3] = {6, 25, 44};
constexpr int socket_count = 9;

// The line being put together for writing back.
char flag_buffer[flag_line_length + 1];

// The position of a verdict in the line, or 0 for a test or socket that
// has no flag (a position there would fall on a separator or another group).
int flag_position(int16_t test, int16_t socket) {
  if (test < 1 || test > 3 || socket < 1 || socket > socket_count) return 0;
  return flag_group_offset[test - 1] + 2 * (socket - 1);
}

// The board is complete when all three tests have passed on every connector
// its type has: nine on a D board, six on a B board, three on an F board
// (whose other sockets can never be tested, so they never hold a "1").
int all_passed(const char* flags) {
  const int sockets = connector_count(pcb_type);
  for (int offset : flag_group_offset)
    for (int s = 0; s < sockets; ++s)
      if (flags[offset + 2 * s] != '1') return 0;
  return 1;
}

// A complete flag file becomes the board's .OK file. The rename comes first,
// so that it never waits on the operator's key: a station stopped while the
// notice is shown has completed the board all the same. The operator then
// sees the new name (and, should the rename fail, why not).
int complete_board(int16_t board, const char* flag_name) {
  char ok_name[file_name_size];
  format_ok_file_name(board, ok_name);
  const bool renamed = platform::dos_rename(flag_name, ok_name) == 0;
  std::snprintf(text_line, text_line_size, "%s", ok_name);
  show_message(no_bell, wait_for_key);
  if (renamed) return 0;
  report_file_error(7);
  return 7;
}

// Another station updating the same board's flags holds the file's lock for
// a moment. The station waits for it, says so on the message row after half
// a second, and gives up after ten seconds (the caller then reports that it
// could not write its verdict).
constexpr int flag_wait_notice_ticks = 9;
constexpr int flag_wait_limit_ticks = 182;

platform::DosFile* open_flag_file(const char* name) {
  StationLockWait wait;
  wait.notice_after_ticks = flag_wait_notice_ticks;
  wait.limit_ticks = flag_wait_limit_ticks;
  std::snprintf(wait.notice, sizeof wait.notice, ">> Waiting for %s (another station) ...", name);
  platform::DosLockedOpen outcome;
  platform::DosFile* file = nullptr;
  do file = platform::dos_fopen_locked(name, outcome);
  while (outcome == platform::DosLockedOpen::busy && station_lock_pause(wait));
  station_lock_wait_end(wait);
  return file;
}

// What is wrong with a flag line, in a few words: the message naming the
// file and them fits the message row.
constexpr int why_size = 24;

// A line the station can record a verdict in: the board's four digits, two
// blanks, then the three groups of nine flags ('.', '0' or '1') with their
// blanks, 61 characters in all. Otherwise why says what is wrong with it.
bool flag_line_usable(const char* line, int16_t board, char (&why)[why_size]) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const int length = static_cast<int>(std::strlen(line));
  if (length < 6 || !digit(line[0]) || !digit(line[1]) || !digit(line[2]) || !digit(line[3]) ||
      line[4] != ' ' || line[5] != ' ') {
    std::snprintf(why, sizeof why, "no flag line in it");
    return false;
  }
  const int number = (line[0] - '0') * 1000 + (line[1] - '0') * 100 + (line[2] - '0') * 10 + (line[3] - '0');
  if (number != board) {
    std::snprintf(why, sizeof why, "line of board %.4s", line);
    return false;
  }
  if (length < flag_line_length) {
    std::snprintf(why, sizeof why, "flag line too short");
    return false;
  }
  for (int i = 6; i < flag_line_length; ++i) {
    const bool expected_blank = flag_template[i] == ' ';
    const char c = line[i];
    if (expected_blank ? c != ' ' : (c != '.' && c != '0' && c != '1')) {
      std::snprintf(why, sizeof why, "no flag line in it");
      return false;
    }
  }
  return true;
}

bool ok_file_exists(int16_t board) {
  char ok_name[file_name_size];
  format_ok_file_name(board, ok_name);
  platform::DosFindData found;
  return platform::dos_findfirst(ok_name, found, platform::dos_attr_all) == 0;
}

}  // namespace

int update_progress_flags(int16_t board, int16_t test, int16_t socket, int16_t passed) {
  board = clamp_board_number(board);
  char name[file_name_size];
  format_flag_file_name(board, name);
  std::memcpy(flag_buffer, flag_template, sizeof flag_buffer);
  const int position = flag_position(test, socket);
  if (position == 0) return 0;
  const char verdict = passed ? '1' : '0';

  // A file that can be neither opened for updating nor created (a directory
  // of that name, no permission) is one the station cannot write its verdict to.
  platform::DosFile* file = open_flag_file(name);
  if (!file) {
    report_file_error(2);
    return 2;
  }

  int complete = 0;
  // The file's first line, at most 79 characters, in a buffer of its own.
  char line[80];
  if (platform::dos_fgets(line, sizeof line, file)) {
    // Only the flag line itself takes part; what follows it stays as it is.
    line[flag_line_length] = '\0';
    line[std::strcspn(line, "\r\n")] = '\0';
    const int length = static_cast<int>(std::strlen(line));
    char why[why_size];
    if (!flag_line_usable(line, board, why)) {
      // A verdict that cannot be recorded is never silent: the operator
      // learns which file holds what, and the file stays as it is.
      platform::dos_fclose(file);
      std::snprintf(text_line, text_line_size, ">> %s : %s, left as it is !", name, why);
      show_message(ring_bell, wait_for_key);
      return 4;
    }
    if (line[position] == '1') {
      // A pass stands and is not written again. A line that is complete
      // all the same was left behind by a station that stopped before its
      // rename: it becomes the .OK file now (unless the board has one).
      const bool left_complete = all_passed(line);
      platform::dos_fclose(file);
      return left_complete && !ok_file_exists(board) ? complete_board(board, name) : 0;
    }
    line[position] = verdict;
    std::memcpy(flag_buffer, line, static_cast<size_t>(length) + 1);
    complete = all_passed(flag_buffer);
  } else if (platform::dos_filelength(file) == 0) {
    // A new file, or one left empty by a crash before its first line: it
    // holds nothing, so it gets the first line.
    char digits[8];  // room for any 16-bit number; four are used
    std::snprintf(digits, sizeof digits, "%04d", board);
    std::memcpy(flag_buffer, digits, 4);
    flag_buffer[position] = verdict;
  } else {
    platform::dos_fclose(file);
    report_file_error(4);
    return 4;
  }

  int result = 0;
  const int written = platform::dos_rewind(file) == 0 &&
                      platform::dos_fputs(flag_buffer, file) == 0 &&
                      platform::dos_fflush(file) == 0;
  // The close also gets the line to the disk, so a failed close is reported
  // (code 6) for an updated file as well as for a new one.
  const int closed = platform::dos_fclose(file) == 0;
  if (!written) {
    report_file_error(5);
    result = 5;
  }
  if (!closed) {
    report_file_error(6);
    result = 6;
  }
  if (!complete) return result;
  const int renamed = complete_board(board, name);
  return renamed != 0 ? renamed : result;
}
