// A scripted HV-Test card on the scripted card bus, for the tests of the
// converter, the calibration and the high-voltage test: every conversion
// asks the test for its reading, BUSY shows on a chosen read of the control
// register after a start (or never), and the echo can be falsified.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "support/card_bus.h"

namespace testing_support {

// Converter counts of a voltage at the converter's input (offset 0, gain 1).
inline int16_t counts_for_volts(double v) { return static_cast<int16_t>(std::lround(v * 3276.8)); }
// Counts that read as a current in nA (1 V per uA, negative).
inline int16_t counts_for_na(double na) { return counts_for_volts(-na / 1000.0); }
// Counts that read as a bias in V (through 1 + 500 / 3.33 and 459 / 447.3).
inline int16_t counts_for_bias(double v) {
  return counts_for_volts(v / (151.15015015015015 * 459.0 / 447.3));
}

struct FakeHvCard {
  // The reading of the n-th conversion (from 0) of a channel (0..7).
  std::function<int16_t(int channel, int n)> reading = [](int channel, int) {
    return channel == 1 ? counts_for_volts(2.5) : int16_t{0};
  };
  // The read of register 0x08 after a start on which BUSY first shows (1:
  // the first), 0: never.
  int busy_read = 1;
  // Conversions that never show BUSY, whatever busy_read says (none if unset).
  std::function<bool(int channel, int n)> silent;
  // What register 0x08 reads back instead of the latch (-1: the latch).
  int echo = -1;

  int control = 0;
  std::map<int, int> conversions;  // per channel
  // The control byte at each start, in order.
  std::vector<int> starts;

  void attach(CardBus& bus) {
    bus.on_write = [this](int address, int value) {
      if (address == 0x08) {
        control = value;
        converting_ = false;
      } else if (address == 0x09) {
        const int channel = control & 7;
        const int n = conversions[channel]++;
        result_ = reading(channel, n);
        starts.push_back(control);
        converting_ = true;
        silent_ = silent && silent(channel, n);
        reads_ = 0;
      }
    };
    bus.on_read = [this](int address) {
      switch (address) {
        case 0x08: {
          const bool busy = converting_ && !silent_ && busy_read > 0 && ++reads_ >= busy_read;
          return ((echo >= 0 ? echo : control) & ~0x40) | (busy ? 0x40 : 0x00);
        }
        case 0x0A: return (static_cast<uint16_t>(result_) >> 8) & 0xFF;
        case 0x0B: return static_cast<uint16_t>(result_) & 0xFF;
        default: return 0xFF;
      }
    };
  }

 private:
  bool converting_ = false;
  bool silent_ = false;
  int reads_ = 0;
  int16_t result_ = 0;
};

// The accesses of a bus log to one register, as "R" or "W" and the value.
inline std::vector<CardBus::Access> accesses_to(const std::vector<CardBus::Access>& log, int address) {
  std::vector<CardBus::Access> out;
  for (const auto& a : log)
    if (a.address == address) out.push_back(a);
  return out;
}

}  // namespace testing_support
