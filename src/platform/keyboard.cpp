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
  std::function<void(int64_t)> pump;
  std::function<void(bool)> feeder;
  uint64_t* mark_waits = nullptr;
  uint8_t* mark_waiting = nullptr;
  // The run of key checks that found nothing, one after the other: when it
  // began and when its last nap ended.
  uint64_t quiet_since_us = 0;
  uint64_t last_nap_end_us = 0;
  // When a key check last looked at the terminal.
  uint64_t last_input_check_us = 0;
};

// A key check of a poll loop that finds nothing naps this long, so that the
// loop does not spin: short enough that the end of a card's count is seen
// within 0.2 ms. A loop that has found nothing for a long time (a card that
// stays busy until the operator presses a key) naps longer.
constexpr int64_t poll_nap_us = 180;
constexpr int64_t long_poll_nap_us = 5000;
constexpr uint64_t long_poll_after_us = 2000000;
// Between naps the terminal is looked at once a millisecond: a key is seen
// at once for the operator, and a fast loop is spared a system call per
// check.
constexpr uint64_t input_check_interval_us = 1000;

int64_t nap_for_key_check(Keyboard& k) {
  const uint64_t now = time_us();
  if (now - k.last_nap_end_us > 1000) k.quiet_since_us = now;  // a new run of checks
  return now - k.quiet_since_us >= long_poll_after_us ? long_poll_nap_us : poll_nap_us;
}

// A wait for the operator begins (with the screen presented) or ends.
void mark_waiting(Keyboard& k, bool waiting) {
  if (!k.mark_waits || !k.mark_waiting) return;
  if (waiting) {
    std::atomic_ref<uint64_t> waits(*k.mark_waits);
    waits.store(waits.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  std::atomic_ref<uint8_t>(*k.mark_waiting).store(waiting ? 1 : 0, std::memory_order_release);
}

Keyboard& kb() {
  static Keyboard k;
  return k;
}

// One poll of the keyboard: honour a pending stop request, see that the
// high-voltage guardian is still there, bring the screen
// up to date, let the terminal or the test script add keys, and tell whether
// the first key is available.
bool poll(bool blocking) {
  shutdown_poll();
  guardian_check();
  Keyboard& k = kb();
  clock_step();
  console_present();
  if (k.feeder) k.feeder(blocking);
  if (k.pump) {
    // Waiting for the operator: sleep until a key comes. A key check that
    // finds nothing: a short nap, cut short by a key.
    if (!k.queue.empty()) {
      k.pump(0);
    } else if (blocking) {
      mark_waiting(k, true);
      // (With a guardian, the wait looks at it now and then.)
      const int64_t limit_ms = guardian_idle_wait_limit_ms();
      k.pump(limit_ms < 0 ? -1 : limit_ms * 1000);
      mark_waiting(k, false);
    } else {
      const uint64_t now = time_us();
      if (now - k.last_input_check_us >= input_check_interval_us) {
        k.pump(0);
        k.last_input_check_us = now;
      }
      if (k.queue.empty()) {
        std::this_thread::sleep_for(std::chrono::microseconds(nap_for_key_check(k)));
        k.last_nap_end_us = time_us();
      }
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
  Keyboard& k = kb();
  clock_step();
  if (k.feeder) k.feeder(false);
  if (k.pump) k.pump(0);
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
}

void keyboard_set_pump(std::function<void(int64_t)> pump) { kb().pump = std::move(pump); }
void keyboard_set_wait_mark(uint64_t* waits, uint8_t* waiting) {
  kb().mark_waits = waits;
  kb().mark_waiting = waiting;
}
void keyboard_set_feeder(std::function<void(bool)> feeder) { kb().feeder = std::move(feeder); }

}  // namespace platform
