// The two cards that measure a line's capacitance, behind the wire decoder,
// each with its four registers (register numbers here are relative to the
// card: 0..3).
//
//  Cx-Test (0x00-0x03): line switch, reset and busy, B/F switch, cross-
//    connection sense (active low).
//  Delta-T (0x04-0x07): 24-bit charge-time counter at 10 MHz: arm, trigger
//    from the Cx-Test card's line switch, count, complete or over range.
//
// A register the card does not drive on a read (a write-only register) reads
// 0x00. Times are microseconds of the shared time source. The low nibbles of
// the Delta-T status (0x07) and the Cx-Test status (0x00) echo the last byte
// written to 0x06 and 0x00, which is how the hardware test finds the cards;
// a scenario can make bits of either echo float high.
#pragma once

#include <cstdint>

#include "rig/board.h"
#include "rig/scenario.h"

namespace rig {

class DeltaTCard {
 public:
  explicit DeltaTCard(const Scenario& scenario) : scenario_(scenario) {}
  uint8_t read(int reg, uint64_t now);
  void write(int reg, uint8_t value, uint64_t now);
  void bus_reset();
  // The Cx-Test card has switched a line on: the charge starts. Only an
  // armed card that has not yet been triggered takes it.
  void trigger(const Measurement& m, uint64_t now);

  // Total time spent counting, for the benchmarks.
  uint64_t counting_us() const { return counting_us_; }
  // When the last count ended (complete or over range), in the card's time.
  uint64_t finished_at_us() const { return finished_at_us_; }

 private:
  enum class State : uint8_t { idle, waiting, counting, complete, over_range };
  void advance(uint64_t now);
  uint32_t live_count(uint64_t now) const;
  void finish(State state, uint32_t count, uint64_t at);

  const Scenario& scenario_;
  State state_ = State::idle;
  uint8_t mode_ = 0;
  uint32_t count_ = 0;
  bool triggered_ = false;
  uint64_t trigger_at_ = 0;
  Measurement charge_;
  int zero_reads_left_ = 0;
  bool glitch_at_complete_ = false;
  uint64_t counting_us_ = 0;
  uint64_t finished_at_us_ = 0;
};

class CxTestCard {
 public:
  CxTestCard(Scenario& scenario, Board& board, DeltaTCard& delta_t)
      : scenario_(scenario), board_(board), delta_t_(delta_t) {}
  uint8_t read(int reg, uint64_t now);
  void write(int reg, uint8_t value, uint64_t now);
  void bus_reset();
  bool busy(uint64_t now) const;

 private:
  Scenario& scenario_;
  Board& board_;
  DeltaTCard& delta_t_;
  uint8_t last_command_ = 0;
  bool reset_held_ = false;
  uint64_t busy_until_ = 0;
  uint16_t joined_ = 0;  // lines joined to the switched line, active high
};

}  // namespace rig
