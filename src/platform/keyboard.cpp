#include "platform/keyboard.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/guardian.h"
#include "platform/shutdown.h"

namespace platform {
namespace {

struct QueuedKey {
  uint16_t code;
  uint32_t from_ms;  // available once clock_ms() has reached this
};

struct Keyboard {
  std::deque<QueuedKey> queue;
  int pending_scan = -1;  // second half of an extended key for dos_getche
  KeyInput* input = nullptr;
  KeyWaitDuty* duty = nullptr;
  std::function<void(bool)> feeder;
  uint64_t* mark_waits = nullptr;
  uint8_t* mark_waiting = nullptr;
  // The last wait of a key read ran out with nothing come: the next is the
  // same wait.
  bool wait_ran_out = false;
  // When a key check last looked at the terminal.
  uint64_t last_input_check_us = 0;
};

// A key check looks at the terminal once a millisecond at most: a key is
// seen at once for the operator, and a loop that checks often is spared a
// system call per check.
constexpr uint64_t input_check_interval_us = 1000;

// A wait for the operator begins (with the screen presented), goes on after
// it ran out, or ends.
void mark_waiting(Keyboard& k, bool waiting) {
  if (!k.mark_waits || !k.mark_waiting) return;
  if (waiting && !k.wait_ran_out) {
    std::atomic_ref<uint64_t> waits(*k.mark_waits);
    waits.store(waits.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  std::atomic_ref<uint8_t>(*k.mark_waiting).store(waiting ? 1 : 0, std::memory_order_release);
}

Keyboard& kb() {
  static Keyboard k;
  return k;
}

// One poll of the keyboard: let the terminal or the test script add keys,
// and tell whether the first key is available. A key check (blocking false)
// never waits: it looks at the terminal once a millisecond at most. A read
// that takes a key (blocking true) waits for one when there is none: it
// honours a stop request, does the wait's duty, shows the operator the
// screen as it is, marks the wait, and sleeps in the terminal until input, a
// stop signal, the end or stop of the guardian, or the duty's next time
// comes. Every poll looks whether the high-voltage
// guardian is still there (at most every 100 ms, at once when it has
// ended or stopped), so that the station hears of its loss in whatever it
// waits for.
bool poll(bool blocking) {
  guardian_check();
  Keyboard& k = kb();
  if (blocking) shutdown_poll();
  clock_step();
  const int64_t duty_us = blocking && k.duty ? k.duty->run() : -1;
  if (blocking) console_present();
  if (k.feeder) k.feeder(blocking);
  if (k.input) {
    const uint64_t now = wall_us();
    if (!k.queue.empty()) {
      k.input->pump(0);
    } else if (blocking) {
      mark_waiting(k, true);
      const int64_t block_us = duty_us < 0 ? -1 : static_cast<int64_t>(clock_wall_span_us(static_cast<uint64_t>(duty_us)));
      k.wait_ran_out = !k.input->pump(block_us);
      mark_waiting(k, false);
    } else if (now - k.last_input_check_us >= input_check_interval_us) {
      k.input->pump(0);
      k.last_input_check_us = now;
    }
  }
  return !k.queue.empty() && clock_ms() >= k.queue.front().from_ms;
}

}  // namespace

uint16_t bios_code_for_char(char ch) {
  // US layout scan codes of the printable characters, indexed by ASCII 32..126.
  static const uint8_t scan[95] = {
      0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34,
      0x35,                                                                          // ' '../
      0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,                    // 0..9
      0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, 0x03,                                      // :..@
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A..M
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N..Z
      0x1A, 0x2B, 0x1B, 0x07, 0x0C, 0x29,                                            // [..`
      0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // a..m
      0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // n..z
      0x1A, 0x2B, 0x1B, 0x29,                                                        // {..~
  };
  const auto c = static_cast<unsigned char>(ch);
  if (c < 32 || c > 126) return 0;
  return static_cast<uint16_t>(scan[c - 32] << 8 | c);
}

bool bios_key_ready() { return poll(false); }

void bios_keys_discard() {
  guardian_check();
  Keyboard& k = kb();
  clock_step();
  if (k.feeder) k.feeder(false);
  if (k.input) k.input->pump(0);
  // A terminal's key is available at once (from 0): no clock read for it.
  while (!k.queue.empty() && (k.queue.front().from_ms == 0 || clock_ms() >= k.queue.front().from_ms))
    k.queue.pop_front();
}

uint16_t bios_key_read() {
  while (!poll(true)) {
  }
  Keyboard& k = kb();
  const uint16_t code = k.queue.front().code;
  k.queue.pop_front();
  k.wait_ran_out = false;
  return code;
}

int dos_getche() {
  Keyboard& k = kb();
  if (k.pending_scan >= 0) {
    const int scan = k.pending_scan;
    k.pending_scan = -1;
    return scan;
  }
  const uint16_t code = bios_key_read();
  const int ch = code & 0xFF;
  if (ch == 0 || ch == 0xE0) {
    k.pending_scan = code >> 8;
    return ch;
  }
  // Echo as the DOS console does: Enter returns to column 1, Backspace
  // moves left, the bell rings, everything else is drawn as its glyph.
  switch (ch) {
    case '\r':
      con_gotoxy(1, con_wherey());
      break;
    case '\b':
      if (con_wherex() > 1) con_gotoxy(con_wherex() - 1, con_wherey());
      break;
    case 7:
      con_bell();
      break;
    default:
      con_putch(ch);
  }
  return ch;
}

bool dos_kbhit() { return kb().pending_scan >= 0 || poll(false); }

void key_nap_us(uint32_t us) {
  Keyboard& k = kb();
  if (clock_is_virtual()) {
    clock_advance_us(us);
    return;
  }
  if (!k.queue.empty() || us == 0) return;
  const auto span_us = static_cast<int64_t>(clock_wall_span_us(us));
  if (k.input) {
    k.input->pump(span_us);
    k.last_input_check_us = platform::wall_us();
  } else {
    std::this_thread::sleep_for(std::chrono::microseconds(span_us));
  }
}

void key_push(uint16_t code) { kb().queue.push_back(QueuedKey{code, 0}); }

void key_push_at(uint16_t code, uint32_t ms) { kb().queue.push_back(QueuedKey{code, ms}); }

void key_push_text(const char* text) {
  for (const char* p = text; *p; ++p)
    key_push(*p == '\r' ? uint16_t{key_enter} : bios_code_for_char(*p));
}

int keys_pending() { return static_cast<int>(kb().queue.size()); }

void keyboard_reset() {
  kb().queue.clear();
  kb().pending_scan = -1;
  kb().wait_ran_out = false;
}

void keyboard_set_input(KeyInput* input) { kb().input = input; }
void keyboard_set_feeder(std::function<void(bool)> feeder) { kb().feeder = std::move(feeder); }

void keyboard_set_wait_duty(KeyWaitDuty* duty) { kb().duty = duty; }

void keyboard_set_wait_mark(uint64_t* waits, uint8_t* waiting) {
  kb().mark_waits = waits;
  kb().mark_waiting = waiting;
}

}  // namespace platform
