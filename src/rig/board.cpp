// The board under test and the capacitance fixture's routing (see board.h).
#include "rig/board.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rig {
namespace {

// Every charging path of the fixture loses this much of the line's charge.
constexpr double fixture_gain = 0.96;
// A line the plug does not reach still shows the contact's own capacitance.
constexpr double open_line_nf = 0.2;
// The Delta-T card's trigger follows the Cx-Test card's line switch this
// quickly when nothing is wrong.
constexpr uint64_t normal_trigger_delay_us = 3;

// Delta-T counts per nF: the charging time through 220 kOhm to ln(2.509)
// time constants, counted at 10 MHz.
double counts_per_nf() { return std::log(2.509) * 220000.0 * count_clock_mhz * 1e-3; }

// A good board's line loop with all pads shorted, and how far its lines lie
// from that value.
constexpr double good_line_ohm = 0.05;
constexpr double good_line_spread = 0.1;

constexpr std::array<double, board_lines> nominal_values = {
    15, 1000, 1000, 100, 100, 100, 100, 100, 1000, 1000, 1000, 2000, 2000, 4700, 4700, 1000, 1000, 0};

}  // namespace

double nominal_nf(int index, bool b_board) {
  if (index == 12 && !b_board) return 1000.0;
  return nominal_values.at(static_cast<size_t>(index));
}

Route route_selector(uint8_t selector) {
  const int position = selector & 0x0F;
  const bool paired = selector & 0x40;
  const bool first_of_pair = selector & 0x80;
  Route r;
  if (paired && (position == 15 || position == 11)) {
    // The second line of a pair, charged together with the first through
    // the pair's divider.
    r.line = position == 15 ? 15 : 16;
    r.partner = position == 15 ? 14 : 13;
    r.path_gain = position == 15 ? 0.52 : 0.67;
    return r;
  }
  r.line = position;
  if (position == 1 || (position >= 8 && position <= 11)) r.path_gain = 0.97;
  if (position == 13 && first_of_pair) r.path_gain = 0.923;
  if (position == 14) r.path_gain = 0.925;
  return r;
}

double rig_noise(uint64_t seed, uint64_t n) {
  // splitmix64 of the pair: well spread, the same on every run.
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + n + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

double Board::capacitance_nf(int index, bool switch_at_b) const {
  const LineSetup& setup = scenario_.lines.at(static_cast<size_t>(index));
  if (setup.capacitance_nf) return *setup.capacitance_nf;
  const double spread = scenario_.spread_percent / 100.0 * rig_noise(scenario_.seed ^ 0xB0A2D, index);
  return nominal_nf(index, switch_at_b) * (1.0 + spread);
}

uint32_t Board::joined_mask(int index) const {
  // Shorts are mutual and chain: grow the set until no line joins it.
  uint32_t mask = 1u << index;
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < board_lines; ++i) {
      for (int other : scenario_.lines[static_cast<size_t>(i)].short_with) {
        const int j = other - 1;
        if (j < 0 || j >= board_lines || j == i) continue;
        const bool has_i = mask & (1u << i), has_j = mask & (1u << j);
        if (has_i != has_j) {
          mask |= (1u << i) | (1u << j);
          grew = true;
        }
      }
    }
  }
  return mask;
}

double Board::charged_nf(int index, bool switch_at_b, bool& grounded) const {
  const uint32_t mask = joined_mask(index);
  double nf = 0.0;
  for (int i = 0; i < board_lines; ++i) {
    if (!(mask & (1u << i))) continue;
    const LineSetup& setup = scenario_.lines[static_cast<size_t>(i)];
    if (setup.short_to_ground) grounded = true;
    // The open line itself gives almost nothing; lines joined to it on the
    // board still charge through the short.
    nf += (i == index && setup.open) ? open_line_nf : capacitance_nf(i, switch_at_b);
  }
  return nf;
}

Measurement Board::measure(uint8_t selector, bool switch_at_b) {
  const Route r = route_selector(selector);
  const LineSetup& setup = scenario_.lines[static_cast<size_t>(r.line)];
  Measurement m;
  bool grounded = false;
  double nf = charged_nf(r.line, switch_at_b, grounded) / r.path_gain;
  // The first line of a pair charges at full weight beside the second.
  if (r.partner >= 0) nf += charged_nf(r.partner, switch_at_b, grounded);
  const double noise = scenario_.noise_percent / 100.0 * rig_noise(scenario_.seed, ++readings_);
  const double counts = nf / fixture_gain * counts_per_nf() * (1.0 + noise);
  m.never_ends = grounded;
  m.count = counts >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(std::lround(std::max(counts, 0.0)));

  const uint32_t mask = joined_mask(r.line);
  for (int i = 0; i < board_lines; ++i)
    if (mask & (1u << i)) m.xcon |= xcon_bits[static_cast<size_t>(i)];

  m.trigger_delay_us = normal_trigger_delay_us + static_cast<uint64_t>(std::max(setup.trigger_delay_ms, 0.0) * 1000.0);
  m.bad_status = setup.bad_status;
  m.bad_status_reads = setup.bad_status_reads;
  return m;
}

double Board::resistance_ohm(int index) const {
  const LineSetup& setup = scenario_.lines.at(static_cast<size_t>(index));
  if (setup.open) return std::numeric_limits<double>::infinity();
  if (setup.resistance_ohm) return *setup.resistance_ohm;
  return good_line_ohm * (1.0 + good_line_spread * rig_noise(scenario_.seed ^ 0x0A11E5, index));
}

}  // namespace rig
