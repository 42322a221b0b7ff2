// A scripted Rx-Test card on the scripted card bus: what each conversion
// reads and on which poll it shows ready, per input and per conversion, and
// what the selector reads back. Everything else on the bus floats (0xFF).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "support/card_bus.h"

namespace testing_support {

struct FakeRxCard {
  // Counts that give a healthy card's readings with ground 0 and gain 1.
  static constexpr int16_t ground_counts = 0;
  static constexpr int16_t reference_counts = 20480;  // 2.5 V through 0.4
  static constexpr int16_t plus_12v_counts = 20696;   // 12.000 V through 1.9
  static constexpr int16_t minus_12v_counts = -20916; // -12.000 V through 1.88
  static constexpr int16_t resistor_counts = 16481;   // 10.000 Ohm and its 0.059 Ohm leads

  // The counts of a line reading ohm with ground 0 and gain 1 (the 0.02 Ohm
  // of the plug's leads included).
  static int16_t line_counts(double ohm) { return static_cast<int16_t>((ohm + 0.02) * 1638.4 + 0.5); }

  // The line number (1..18) a selector value selects, or 0.
  static int line_of(int select) {
    const int group = select & 0x38;
    const int first = group == 0x08 ? 0 : group == 0x10 ? 8 : group == 0x20 ? 16 : -1;
    const int input = first + (select & 7);
    return first >= 0 && input < 18 ? input + 1 : 0;
  }

  // A healthy card's reading of an input, the lines as set in lines.
  int16_t healthy_reading(int input) const {
    switch (input) {
      case 0x23: return resistor_counts;
      case 0x24: return ground_counts;
      case 0x25: return reference_counts;
      case 0x26: return plus_12v_counts;
      case 0x27: return minus_12v_counts;
      default: break;
    }
    const auto line = lines.find(line_of(input));
    return line != lines.end() ? line->second : line_counts(0.05);
  }

  // A conversion's reading: the input selected and the number of the
  // conversion among that input's (1, 2, ...); unset: the healthy card's.
  std::function<int16_t(int input, int n)> reading;
  // The read of 0x0C after a start on which the conversion shows ready
  // (0: never).
  std::function<int(int input, int n)> ready_on_read = [](int, int) { return 1; };
  // What 0x0C reads back for the value last written, before the ready bit.
  std::function<int(int selected)> echo = [](int value) { return value & 0x3F; };
  // Line readings by line number (the rest read 0.05 Ohm).
  std::map<int, int16_t> lines;
  // Runs at every start, with the input and the conversion's number.
  std::function<void(int input, int n)> on_start = [](int, int) {};

  int selected = 0;
  std::vector<int> selections;          // every value written to 0x0C
  std::map<int, int> conversions;       // conversions started, per input
  int polls = 0;                        // reads of 0x0C since the last start
  int ready_poll = 0;
  int16_t result = 0;

  void attach(CardBus& bus) {
    bus.on_write = [this](int address, int value) {
      if (address == 0x0C) {
        selected = value;
        selections.push_back(value);
        ready_poll = 0;
      } else if (address == 0x0D) {
        const int n = ++conversions[selected];
        result = reading ? reading(selected, n) : healthy_reading(selected);
        ready_poll = ready_on_read(selected, n);
        polls = 0;
        on_start(selected, n);
      }
    };
    bus.on_read = [this](int address) {
      switch (address) {
        case 0x0C: {
          ++polls;
          const bool ready = ready_poll > 0 && polls >= ready_poll;
          return (echo(selected) & 0xFF) | (ready ? 0x80 : 0x00);
        }
        case 0x0E: return result & 0xFF;
        case 0x0F: return (static_cast<uint16_t>(result) >> 8) & 0xFF;
        default: return 0xFF;
      }
    };
    bus.attach();
  }
};

}  // namespace testing_support
