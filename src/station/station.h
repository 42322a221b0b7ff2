// The station's shared state and the console and keyboard helpers that every
// part of the program uses to write the screen, read keys and wait.
//
// Messages are formatted into text_line and placed with show_line or
// show_message. The work area is columns 1 to 55 of rows 3 to 25; row 24 is
// the message row, row 25 the prompt row. Every delay is counted in ticks of
// the millisecond clock (about 55 ms).
#pragma once

#include <cstdint>

#include "platform/console.h"
#include "platform/keyboard.h"

// The current board's serial number (0..9999), 0 at start.
extern int16_t board_number;
// The PCB type 'B', 'F' or 'D'; 'X' until the operator has chosen one.
extern char pcb_type;
// The function key that flips the fixture's B/F switch where the operator
// cannot reach the switch itself (12: the simulated rig's F12), 0 at a
// real fixture. Set at start-up.
extern int bf_switch_key;
// The one shared message buffer: an 80-column line and its terminator.
inline constexpr int text_line_size = 81;
extern char text_line[text_line_size];

// Screen layout.
inline constexpr int work_area_columns = 55;
inline constexpr int message_row = 24;
inline constexpr int prompt_row = 25;

// Drop every key typed ahead.
void flush_keys();
// Wait for the next key pressed after the call began and return its BIOS
// code; keys typed before it and with it are dropped. A zero code (as the
// BIOS stores for Ctrl+Break) comes back as 0xFFFF.
uint16_t get_key();
// Output text_line at row, column in the current colours.
void show_line(int row, int column);
// Blank columns 1 to 55 of rows first_row to last_row (nothing if first > last).
void clear_lines(int first_row, int last_row);
// text_line on row 24; beep: the bell; wait: "Press any key ... ", a key,
// then rows 24 and 25 blanked. The flags by name: what the operator must
// acknowledge rings the bell and waits for a key; a warning of the
// high-voltage test rings only; the line warnings of the capacitance and
// resistance tests do neither.
inline constexpr int no_bell = 0;
inline constexpr int ring_bell = 1;
inline constexpr int no_key_wait = 0;
inline constexpr int wait_for_key = 1;
void show_message(int beep, int wait);
// The operator's acknowledgement of what the screen shows: "Press any
// key ... " on row 25, a key, then row 25 blanked. Every wait for a key
// that has no prompt of its own asks with it.
void press_any_key();
// A notice of the station's own on row 24 (the message row), for something
// the operator must hear of in the middle of a test: shown at once, without
// touching text_line or the text position.
void show_notice(const char* text);
// The station's colours beyond the plain light grey on black, each a PC
// attribute (background << 4 | foreground): a terminal with 8 colours shows
// the bright foregrounds bold, one without colours bold (and a coloured
// background reversed).
inline constexpr uint8_t attr_plain = platform::text_attr(platform::color_light_grey, platform::color_black);
// A hazard: the high voltage on, a plug still charged, an equipment fault
// that may leave it so.
inline constexpr uint8_t attr_alarm = platform::text_attr(platform::color_bright_white, platform::color_red);
// A value beyond its limit in a test's row.
inline constexpr uint8_t attr_failed_value = platform::text_attr(platform::color_light_red, platform::color_black);

// The 500 V on the connector, shown while they are on: "HIGH VOLTAGE ON"
// in attr_alarm at row 3, columns 57 to 80 (between the title bars and the
// menu box, where no test and no message writes), and in the notice of a
// terminal too small for the screen. Called where the high voltage is
// switched on (before the switch) and off (after it).
void show_high_voltage(bool on);
inline constexpr int high_voltage_row = 3;
inline constexpr int high_voltage_column = 57;
// The test that runs, for the notice of a terminal too small for the
// screen; "" when none runs.
void show_test_running(const char* test);

// What a test concluded for its connector, on the message row from its end
// until the next key: PASS in bright white on green, FAIL (with the first
// reason) on red, NO VERDICT (with the equipment fault or the file trouble
// that stopped it) on yellow, across the whole row. The hardware test says
// the same way whether the cards are ready. While an alarm stands on the
// message row (show_alarm_notice), the conclusion waits and is shown when
// the alarm goes, unless a key came first.
enum class Conclusion { pass, fail, no_verdict };
void show_conclusion(Conclusion conclusion, const char* text);
// A notice of danger on the message row (a plug still charged) in
// attr_alarm: it stands over every other notice and over the conclusion
// until clear_alarm_notice.
void show_alarm_notice(const char* text);
void clear_alarm_notice();
bool alarm_notice_standing();
// text_line on the message row as show_message shows it, in attr_alarm.
void show_alarm_message(int beep, int wait);
// text at row, column in attr, over what the screen shows there: a value of
// a row in colour.
void show_in(int row, int column, const char* text, uint8_t attr);

// Wait count + 1 timer ticks, or less when a key is waiting at a tick.
// Returns 1 if a key is waiting at the end (it is not taken), else 0.
int wait_ticks(int count);
// A wait for a card that is polled until it shows what is awaited (the
// Cx-Test card ready after its reset, the end of the Delta-T card's count),
// or until the operator's key. card_poll_pause is called between two polls
// of the card: the terminal brought up to date, a stop request honoured,
// then a nap that a key cuts short. The cards latch what they have done, so
// a poll that comes late loses nothing but time. The naps follow what the
// caller expects of the card:
//  - before early_us the card is not expected to be done (a card done that
//    early reads far from what it should): naps of up to 10 ms;
//  - then naps of 0.9 ms, so that with the wake-up and the poll itself the
//    end is seen within a millisecond;
//  - after 2 s, longer than any count can last before it runs over range,
//    the card is in trouble and the station waits for the operator's key:
//    naps of a tick, which the key cuts short.
// Once the wait has lasted card_wait_notice_ms, row 24 says which card the
// station waits for and that a key stops the test; card_wait_end gives row
// 24 back as it was.
struct CardWait {
  const char* card;         // the card's name, as the station names it ("Cx-Test")
  uint32_t early_us = 0;    // before this the card is not expected to be done
  uint32_t waited_us = 0;   // the naps so far, in microseconds
  uint32_t began_ms = 0;
  bool began = false;
  bool announced = false;
  char saved[work_area_columns + 1] = "";  // row 24 before the notice
};
void card_poll_pause(CardWait& wait);
void card_wait_end(CardWait& wait);
inline constexpr uint32_t card_wait_notice_ms = 2000;
inline constexpr uint32_t card_poll_early_nap_us = 10000;
inline constexpr uint32_t card_poll_nap_us = 900;
inline constexpr uint32_t card_poll_trouble_after_us = 2000000;
inline constexpr uint32_t card_poll_trouble_nap_us = 54945;
// A countdown on the millisecond clock, kept by its caller. Set seconds to
// the duration and started to false, then call show_countdown until it
// returns 1. The deadline is a clock value in whole milliseconds and the time
// left is its distance from the clock, so the countdown ends on time however
// long the station has been running, across the wrap of the 32-bit count.
struct Countdown {
  float seconds = 0.0f;      // the time left, as last shown
  uint32_t deadline_ms = 0;  // set by the first call
  bool started = false;
};
// One step of a countdown: shows "Time = ... s" at row 6, column 35; 1 when
// the time is up (less than 0.1 s left), else 0.
int show_countdown(Countdown& countdown);
