// The board under test as the capacitance fixture sees it: the routing of
// the Cx-Test card's line selector to the connector's lines, the fixture's
// charging paths, and what one charge measurement of a line gives: the
// Delta-T count (or no end to the charge), the lines joined to it, and the
// trigger and status behaviour the scenario asks for.
//
// The Delta-T card counts at 10 MHz while the selected line charges through
// 220 kOhm to the card's threshold (ln 2.509 time constants), so 100 nF takes
// about 21 ms. The fixture's charging paths do not all have the same gain:
// the count of a line on a damped path is larger than the bare line's, by
// exactly the factors the station corrects for (0.96 overall, 0.97 on lines
// 2 and 9 to 12, 0.923 on the paired path of line 14, 0.925 on line 15).
// A selector with bit 0x40 charges its line together with a partner (line 16
// with line 15, line 17 with line 14), the line through a divider of 0.52 or
// 0.67, so the station subtracts the partner's own value.
//
// For the resistance test every line is a short loop through the plug with
// all pads shorted: a good board's lines lie between 0.045 and 0.055 Ohm
// (fixed per line for a given seed); an open line carries no current at all.
#pragma once

#include <array>
#include <cstdint>

#include "rig/scenario.h"

namespace rig {

// The Delta-T card's count clock and its 24-bit counter.
inline constexpr double count_clock_mhz = 10.0;
inline constexpr uint32_t count_limit = 0xFFFFFF;

// The cross-connection sense bit of each line (index 0..17); lines 12 and 17
// share one sense wire, line 18 (the shield) has none.
inline constexpr std::array<uint16_t, board_lines> xcon_bits = {
    0x0080, 0x0002, 0x8000, 0x0200, 0x0040, 0x0001, 0x4000, 0x0100, 0x0020,
    0x0004, 0x2000, 0x0400, 0x0010, 0x0008, 0x1000, 0x0800, 0x0400, 0x0000};

// Nominal capacitance of a good board's line (index 0..17). ILED-a (line 13)
// carries 2000 nF on a B board and 1000 nF on F and D boards.
double nominal_nf(int index, bool b_board);

// Where the fixture routes a line selector (the byte written to register
// 0x00 without its select bit 0x20).
struct Route {
  int line = -1;          // index of the line charged
  int partner = -1;       // index of the line charged with it, or -1
  double path_gain = 1.0; // the station's correction for this path
};
Route route_selector(uint8_t selector);

// One charge measurement.
struct Measurement {
  bool never_ends = false;  // the line does not charge: the count overflows
  uint32_t count = 0;       // Delta-T counts to the threshold
  uint16_t xcon = 0;        // lines joined to the charged one, active high
  uint64_t trigger_delay_us = 0;
  BadStatus bad_status = BadStatus::none;
  int bad_status_reads = 0;
};

class Board {
 public:
  explicit Board(const Scenario& scenario) : scenario_(scenario) {}

  // The line's capacitance as built (nominal or the scenario's, with the
  // good board's spread). The switch tells the board type: B or F/D.
  double capacitance_nf(int index, bool switch_at_b) const;

  // What selecting this line gives; every call is one new reading (its own
  // noise).
  Measurement measure(uint8_t selector, bool switch_at_b);

  // The line's resistance with all pads shorted (the scenario's, or the good
  // board's); infinite for an open line.
  double resistance_ohm(int index) const;

 private:
  // The indices joined to index through shorts, index included.
  uint32_t joined_mask(int index) const;
  // The capacitance the selected line presents, and whether it reaches ground.
  double charged_nf(int index, bool switch_at_b, bool& grounded) const;

  const Scenario& scenario_;
  uint64_t readings_ = 0;
};

// Deterministic pseudo-random value in [-1, 1] for (seed, n).
double rig_noise(uint64_t seed, uint64_t n);

}  // namespace rig
