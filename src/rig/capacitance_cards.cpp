// The Delta-T and Cx-Test cards (see capacitance_cards.h).
#include "rig/capacitance_cards.h"

#include <algorithm>
#include <cmath>

namespace rig {
namespace {

uint64_t count_time_us(uint64_t count) {
  return static_cast<uint64_t>(std::ceil(static_cast<double>(count) / count_clock_mhz));
}

}  // namespace

// --- Delta-T card -----------------------------------------------------------

void DeltaTCard::advance(uint64_t now) {
  if (state_ == State::waiting && triggered_ && now >= trigger_at_) state_ = State::counting;
  if (state_ != State::counting) return;
  if (!charge_.never_ends && charge_.count <= count_limit) {
    const uint64_t end = trigger_at_ + count_time_us(charge_.count);
    if (now >= end) finish(State::complete, charge_.count, end);
  } else {
    const uint64_t overflow = trigger_at_ + count_time_us(uint64_t{count_limit} + 1);
    if (now >= overflow) finish(State::over_range, count_limit, overflow);
  }
}

uint32_t DeltaTCard::live_count(uint64_t now) const {
  const double counted = static_cast<double>(now - trigger_at_) * count_clock_mhz;
  return static_cast<uint32_t>(std::min(counted, static_cast<double>(count_limit)));
}

void DeltaTCard::finish(State state, uint32_t count, uint64_t at) {
  state_ = state;
  count_ = count;
  counting_us_ += at - trigger_at_;
  finished_at_us_ = at;
}

uint8_t DeltaTCard::read(int reg, uint64_t now) {
  advance(now);
  if (reg < 3) {
    const uint32_t count = state_ == State::counting ? live_count(now) : count_;
    return static_cast<uint8_t>(count >> (8 * reg));
  }
  uint8_t state = 0x00;
  switch (state_) {
    case State::idle: state = 0x00; break;
    case State::waiting: state = 0x10; break;
    case State::counting: state = 0x20; break;
    case State::complete: state = 0x40; break;
    case State::over_range: state = 0x80; break;
  }
  if (zero_reads_left_ > 0) {
    --zero_reads_left_;
    state = 0x00;
  } else if (glitch_at_complete_ && state_ == State::complete) {
    glitch_at_complete_ = false;
    state = 0x00;
  }
  // The low nibble echoes the mode register (the presence check reads it).
  const uint8_t echo = (mode_ & 0x0F) | scenario_.delta_t.echo_floating_bits;
  return static_cast<uint8_t>(state | echo);
}

void DeltaTCard::write(int reg, uint8_t value, uint64_t now) {
  advance(now);
  switch (reg) {
    case 0:  // arm: clear the count and wait for the trigger
      state_ = State::waiting;
      triggered_ = false;
      count_ = 0;
      zero_reads_left_ = 0;
      glitch_at_complete_ = false;
      break;
    case 1:  // stop: the count so far stands as the result
      if (state_ == State::waiting) {
        state_ = State::complete;
        count_ = 0;
      } else if (state_ == State::counting) {
        finish(State::complete, live_count(now), now);
      }
      break;
    case 2: mode_ = value; break;
    default: break;
  }
}

void DeltaTCard::bus_reset() {
  state_ = State::idle;
  mode_ = 0;
  count_ = 0;
  triggered_ = false;
  zero_reads_left_ = 0;
  glitch_at_complete_ = false;
}

void DeltaTCard::trigger(const Measurement& m, uint64_t now) {
  advance(now);
  if (state_ != State::waiting || triggered_) return;
  triggered_ = true;
  trigger_at_ = now + m.trigger_delay_us;
  charge_ = m;
  zero_reads_left_ = m.bad_status == BadStatus::zero ? m.bad_status_reads : 0;
  glitch_at_complete_ = m.bad_status == BadStatus::complete_unread;
}

// --- Cx-Test card -----------------------------------------------------------

bool CxTestCard::busy(uint64_t now) const {
  return scenario_.cx_stays_busy || reset_held_ || now < busy_until_;
}

uint8_t CxTestCard::read(int reg, uint64_t now) {
  switch (reg) {
    case 0:
      // The low nibble echoes the last command (the presence check reads it).
      return static_cast<uint8_t>((last_command_ & 0x0F) | scenario_.cx_test.echo_floating_bits |
                                  (busy(now) ? 0x10 : 0x00) | (scenario_.switch_at_b ? 0x40 : 0x00));
    case 2: return static_cast<uint8_t>(~joined_);
    case 3: return static_cast<uint8_t>(~joined_ >> 8);
    default: return 0x00;
  }
}

void CxTestCard::write(int reg, uint8_t value, uint64_t now) {
  if (reg == 1) {
    // Clears the cross-connection sense latch.
    joined_ = 0;
    return;
  }
  if (reg != 0) return;
  last_command_ = value;
  if (value & 0x20) {
    // Switch a line onto the charging path; the Delta-T card's trigger
    // follows the switch.
    const Measurement m = board_.measure(static_cast<uint8_t>(value & ~0x20), scenario_.switch_at_b);
    joined_ = m.xcon;
    delta_t_.trigger(m, now);
  } else if (value & 0x10) {
    // Reset: with bit 0x80 the line is released and the lines held on
    // discharge; without it the discharge ends, and the card stays busy
    // until the lines have settled.
    joined_ = 0;
    if (value & 0x80) {
      reset_held_ = true;
    } else {
      reset_held_ = false;
      busy_until_ = now + static_cast<uint64_t>(std::max(scenario_.cx_busy_ms, 0.0) * 1000.0);
    }
  }
}

void CxTestCard::bus_reset() {
  last_command_ = 0;
  reset_held_ = false;
  busy_until_ = 0;
  joined_ = 0;
}

}  // namespace rig
