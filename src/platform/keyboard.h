// The PC keyboard as the BIOS and DOS services present it.
//
// Keys are 16-bit BIOS codes: scan code in the high byte, character code in
// the low byte (0 for function and cursor keys). They come from one queue,
// which the terminal fills (KeyInput) in a real run and a test script fills
// in tests. F11 and F12 never reach the queue: the standard BIOS
// service the station uses does not deliver them.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

enum KeyCode : uint16_t {
  key_esc = 0x011B,
  key_backspace = 0x0E08,
  key_tab = 0x0F09,
  key_enter = 0x1C0D,
  key_f1 = 0x3B00,
  key_f2 = 0x3C00,
  key_f3 = 0x3D00,
  key_f4 = 0x3E00,
  key_f5 = 0x3F00,
  key_f6 = 0x4000,
  key_f7 = 0x4100,
  key_f8 = 0x4200,
  key_f9 = 0x4300,
  key_f10 = 0x4400,
  key_home = 0x4700,
  key_up = 0x4800,
  key_pgup = 0x4900,
  key_left = 0x4B00,
  key_right = 0x4D00,
  key_end = 0x4F00,
  key_down = 0x5000,
  key_pgdn = 0x5100,
  key_ins = 0x5200,
  key_del = 0x5300,
};

// The BIOS code of a printable character on a US keyboard ('a' is 0x1E61,
// '4' is 0x0534). Returns 0 for a character that has no key.
uint16_t bios_code_for_char(char ch);

// --- BIOS keyboard services ------------------------------------------------
bool bios_key_ready();     // a key is available (not consumed); never waits
// Drop every key available now, in one go: what the terminal has sent is
// read once and all of it dropped, so that emptying the buffer takes no
// longer than reading it (keys a test schedules for later stay).
void bios_keys_discard();
uint16_t bios_key_read();  // wait for a key and take it

// --- DOS console input -----------------------------------------------------
// Read one character and echo it at the cursor. An extended key arrives as 0
// (or 0xE0) and its scan code on the next call, which echoes nothing.
int dos_getche();
bool dos_kbhit();

// --- the pause of a poll loop ------------------------------------------------
// A nap of about us microseconds of the station's time between two polls of
// a card, cut short when a key (or a stop signal) comes: the terminal's
// input is waited on, not slept through. On the virtual clock time moves on
// by us.
void key_nap_us(uint32_t us);

// --- the queue, for the terminal and for tests ------------------------------
void key_push(uint16_t code);                  // available at once
void key_push_at(uint16_t code, uint32_t ms);  // available from clock_ms() >= ms
void key_push_text(const char* text);          // printable characters, \r as Enter
int keys_pending();                            // queued keys, available or not
void keyboard_reset();                         // empty queue, no pending scan code

// Where the operator's input comes from: the terminal renderer
// (terminal.cpp), which terminal_open installs for the run and its close
// takes away; a unit test's stand-in; or none (keys only from the queue,
// and a nap is a sleep). The keyboard sits below the renderer, so it reaches
// it through this and no call of its own.
class KeyInput {
 public:
  // Bring the terminal's input into the queue, blocking at most
  // max_block_us microseconds, and returning at once when input (or a stop
  // signal) comes: -1 when the program waits for the operator (no limit), 0
  // for a look at what has come. False when the time ran out with nothing
  // come (no key, resize, signal or stop request). A key check never waits:
  // it looks at the terminal once a millisecond at most. A read that takes
  // a key (bios_key_read, dos_getche) waits for one: it honours a stop
  // request, brings the terminal up to date and blocks here.
  virtual bool pump(int64_t max_block_us) = 0;

 protected:
  ~KeyInput() = default;
};
// nullptr: none.
void keyboard_set_input(KeyInput* input);

// Something the station does now and then while it waits for the operator
// (the bias of a plug still charged read once a second and its danger line
// kept on the message row): a read that waits for a key calls it as the wait
// begins and whenever the time it asked for has passed, and blocks no
// longer than that. Set once, at the station's start-up.
class KeyWaitDuty {
 public:
  // Does what is due; returns the microseconds of the station's time until
  // it wants to be called again, or -1 for not until the next wait.
  virtual int64_t run() = 0;

 protected:
  ~KeyWaitDuty() = default;
};
// nullptr: none.
void keyboard_set_wait_duty(KeyWaitDuty* duty);

// Where the keyboard marks that the program waits for the operator, for the
// tests of the whole station in a terminal: *waits counts the waits, *waiting
// is 1 while one lasts. A key read that finds no key begins a wait, and so
// does every wake in it that brought something other than a key (a resize,
// a key that is not the station's, a signal); a wait that only ran out (the
// look at the guardian every so often) goes on as the same wait. The screen
// is up to date before a wait begins and keys typed ahead were discarded
// before the read, so a key sent once *waits has moved on since the last key
// and *waiting is 1 is read, not dropped. The mark may sit in
// memory that another process reads (the simulated rig's state file): it is
// written with atomic stores, *waits before *waiting. Null pointers: no mark.
void keyboard_set_wait_mark(uint64_t* waits, uint8_t* waiting);

// Tests alone (the scripted operator): called on every poll before the queue
// is looked at; it may push keys.
// blocking is true when the poll comes from a read that waits for a key
// (bios_key_read, dos_getche): the program is waiting for the operator.
void keyboard_set_feeder(std::function<void(bool blocking)> feeder);

}  // namespace platform
