#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/shutdown.h"
#include "station/station.h"

int16_t board_number = 0;
char pcb_type = 'X';
int bf_switch_key = 0;
char text_line[text_line_size];

namespace {

// The row's full width in attr, the text from column 1.
void message_row_in(const char* text, uint8_t attr) {
  char row[platform::screen_cols + 1];
  std::snprintf(row, sizeof row, "%-80.80s", text);
  platform::screen_write(message_row, 1, row, attr);
}

struct MessageRow {
  bool alarm = false;              // an alarm stands on the row
  bool conclusion_held = false;    // a conclusion waits for the alarm to go
  uint8_t conclusion_attr = attr_plain;
  char conclusion[text_line_size] = "";
};
MessageRow message_row_state;

uint8_t conclusion_attr(Conclusion conclusion) {
  switch (conclusion) {
    case Conclusion::pass:
      return platform::text_attr(platform::color_bright_white, platform::color_green);
    case Conclusion::fail:
      return platform::text_attr(platform::color_bright_white, platform::color_red);
    case Conclusion::no_verdict:
      break;
  }
  return platform::text_attr(platform::color_bright_white, platform::color_brown);
}

}  // namespace

// All the keys typed ahead go at once, however many there are: a key held
// down for a minute keeps the station no longer than reading it.
void flush_keys() { platform::bios_keys_discard(); }

uint16_t get_key() {
  flush_keys();
  uint16_t code = platform::bios_key_read();
  // A conclusion held behind an alarm is the last test's: the key ends it.
  message_row_state.conclusion_held = false;
  flush_keys();
  return code == 0 ? 0xFFFF : code;
}

void show_line(int row, int column) {
  platform::con_gotoxy(column, row);
  platform::con_cputs(text_line);
}

namespace {
// One row of the work area in blanks, and the rest of a screen row.
const char work_area_blanks[work_area_columns + 1] = "                                                       ";
const char beyond_work_area_blanks[platform::screen_cols - work_area_columns + 1] = "                         ";

// The message row has no menu box beside it, and a message may be longer
// than the work area is wide: it is blanked over the screen's full width.
void blank_beyond_work_area(int row) {
  if (row != message_row) return;
  platform::con_gotoxy(work_area_columns + 1, row);
  platform::con_cputs(beyond_work_area_blanks);
}
}  // namespace

void clear_lines(int first_row, int last_row) {
  for (int row = first_row; row <= last_row; ++row) {
    std::memcpy(text_line, work_area_blanks, sizeof work_area_blanks);
    show_line(row, 1);
    blank_beyond_work_area(row);
  }
}

namespace {

// The message row holds only the newest message: what a longer one before
// it left there goes first (text_line is kept for the message). A message
// in colour is drawn over the row's full width.
void message_in(uint8_t attr, int beep, int wait) {
  platform::con_gotoxy(1, message_row);
  platform::con_cputs(work_area_blanks);
  blank_beyond_work_area(message_row);
  if (attr == attr_plain) {
    show_line(message_row, 1);
  } else {
    message_row_in(text_line, attr);
    platform::con_gotoxy(static_cast<int>(std::strlen(text_line)) + 1, message_row);
  }
  if (beep) platform::con_bell();
  if (wait) {
    press_any_key();
    clear_lines(message_row, message_row);
  }
}

}  // namespace

void show_message(int beep, int wait) { message_in(attr_plain, beep, wait); }

void show_alarm_message(int beep, int wait) { message_in(attr_alarm, beep, wait); }

void press_any_key() {
  platform::con_gotoxy(5, prompt_row);
  platform::con_cputs("Press any key ... ");
  get_key();
  clear_lines(prompt_row, prompt_row);
}


void show_high_voltage(bool on) {
  // 24 columns: the width of the menu box below.
  platform::screen_write(high_voltage_row, high_voltage_column, on ? "    HIGH VOLTAGE ON     " : "                        ",
                         on ? attr_alarm : attr_plain);
  platform::console_set_high_voltage(on);
  // Drawn at once, not at the next wait: the operator sees it as the
  // switch goes.
  platform::console_present();
}

void show_test_running(const char* test) { platform::console_set_test_running(test); }

void show_conclusion(Conclusion conclusion, const char* text) {
  MessageRow& m = message_row_state;
  std::snprintf(m.conclusion, sizeof m.conclusion, "%s", text);
  m.conclusion_attr = conclusion_attr(conclusion);
  m.conclusion_held = m.alarm;
  if (!m.alarm) message_row_in(m.conclusion, m.conclusion_attr);
}

void show_alarm_notice(const char* text) {
  message_row_state.alarm = true;
  message_row_in(text, attr_alarm);
}

void clear_alarm_notice() {
  MessageRow& m = message_row_state;
  const bool held = m.conclusion_held;
  m.conclusion_held = false;
  if (!m.alarm) return;
  m.alarm = false;
  message_row_in("", attr_plain);
  if (held) message_row_in(m.conclusion, m.conclusion_attr);
}

bool alarm_notice_standing() { return message_row_state.alarm; }

void show_in(int row, int column, const char* text, uint8_t attr) { platform::screen_write(row, column, text, attr); }

void show_notice(const char* text) {
  const int column = platform::con_wherex();
  const int row = platform::con_wherey();
  platform::con_gotoxy(1, message_row);
  platform::con_cputs(work_area_blanks);
  blank_beyond_work_area(message_row);
  platform::con_gotoxy(1, message_row);
  platform::con_cputs(text);
  platform::con_gotoxy(column, row);
}

namespace {

// Once a card has kept the station waiting for card_wait_notice_ms, the
// message row names it and the key that stops the test.
void announce_long_card_wait(CardWait& wait) {
  if (wait.announced) return;
  const uint32_t now = platform::clock_ms();
  if (!wait.began) {
    wait.began = true;
    wait.began_ms = now;
    return;
  }
  if (now - wait.began_ms < card_wait_notice_ms) return;
  wait.announced = true;
  std::snprintf(wait.saved, sizeof wait.saved, "%s", platform::screen_text(message_row, 1, work_area_columns).c_str());
  char notice[text_line_size];
  std::snprintf(notice, sizeof notice, ">> Waiting for the %s card : a key stops the test", wait.card);
  show_notice(notice);
}

}  // namespace

void card_wait_end(CardWait& wait) {
  if (wait.announced) show_notice(wait.saved);
  wait.announced = false;
  wait.began = false;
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
  announce_long_card_wait(wait);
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
