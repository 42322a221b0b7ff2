#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/shutdown.h"
#include "station/station.h"

int16_t board_number = 0;
char pcb_type = 'X';
char text_line[text_line_size];

void flush_keys() {
  while (platform::bios_key_ready()) platform::bios_key_read();
}

uint16_t get_key() {
  flush_keys();
  uint16_t code = platform::bios_key_read();
  flush_keys();
  return code == 0 ? 0xFFFF : code;
}

void show_line(int row, int column) {
  platform::con_gotoxy(column, row);
  platform::con_cputs(text_line);
}

namespace {
// One row of the work area in blanks.
const char work_area_blanks[work_area_columns + 1] = "                                                       ";
void (*before_operator_wait)() = nullptr;
}  // namespace

void set_before_operator_wait(void (*hook)()) { before_operator_wait = hook; }

void clear_lines(int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    std::memcpy(text_line, work_area_blanks, sizeof work_area_blanks);
    show_line(row, 1);
  }
}

void show_message(int beep, int wait) {
  // The message row holds only the newest message: what a longer one
  // before it left there goes first (text_line is kept for the message).
  platform::con_gotoxy(1, message_row);
  platform::con_cputs(work_area_blanks);
  show_line(message_row, 1);
  if (beep) platform::con_bell();
  if (wait) {
    if (before_operator_wait) before_operator_wait();
    platform::con_gotoxy(5, prompt_row);
    platform::con_cputs("Press any key ... ");
    get_key();
    clear_lines(message_row, prompt_row);
  }
}

void show_notice(const char* text) {
  const int column = platform::con_wherex();
  const int row = platform::con_wherey();
  platform::con_gotoxy(1, message_row);
  platform::con_cputs(work_area_blanks);
  platform::con_gotoxy(1, message_row);
  platform::con_cputs(text);
  platform::con_gotoxy(column, row);
}

// Each tick of the wait: the terminal brought up to date, a sleep to the
// tick's edge, then a stop request honoured.
int wait_ticks(int count) {
  if (count < 0) count = 0;
  for (;;) {
    platform::console_refresh();
    platform::clock_sleep_to_next_tick();
    platform::shutdown_poll();
    if (count == 0) break;
    --count;
    if (platform::dos_kbhit()) break;
  }
  return platform::dos_kbhit() ? 1 : 0;
}

void card_poll_pause(CardWait& wait) {
  platform::console_refresh();
  platform::shutdown_poll();
  uint32_t nap = card_poll_nap_us;
  if (wait.waited_us < wait.early_us)
    nap = std::min(card_poll_early_nap_us, wait.early_us - wait.waited_us);
  else if (wait.waited_us >= card_poll_trouble_after_us)
    nap = card_poll_trouble_nap_us;
  platform::key_nap_us(nap);
  wait.waited_us = wait.waited_us + nap < wait.waited_us ? UINT32_MAX : wait.waited_us + nap;
}

// The first call sets the deadline and shows the full time; later calls
// show the time left, which ends up to 0.1 s before the deadline (a late last
// call may show a little below zero). The distance to the deadline is taken
// in the clock's own 32-bit arithmetic, which stays right across the wrap of
// the count after about 49.7 days.
int show_countdown(Countdown& countdown) {
  const uint32_t now = platform::clock_ms();
  int over = 0;
  if (!countdown.started) {
    countdown.deadline_ms = now + static_cast<uint32_t>(std::lround(1000.0 * countdown.seconds));
    countdown.started = true;
  } else {
    const auto left_ms = static_cast<int32_t>(countdown.deadline_ms - now);
    countdown.seconds = static_cast<float>(left_ms / 1000.0);
    over = static_cast<double>(countdown.seconds) < 0.1 ? 1 : 0;
  }
  std::snprintf(text_line, sizeof text_line, "Time = % 5.1f s  ", static_cast<double>(countdown.seconds));
  show_line(6, 35);
  return over;
}
