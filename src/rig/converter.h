// The converter of either converter card (HV-Test, Rx-Test): a start, then
// the card's flag (BUSY or ready) shows after a few reads of its status
// register, and the result holds the reading taken at the start.
#pragma once

#include <cstdint>

namespace rig {

// Converter full scale: +-32768 counts are +-10 V.
inline constexpr double converter_counts_per_volt = 3276.8;

// The reading of a voltage at the converter's input, held at full scale.
int16_t to_counts(double volts);

class Converter {
 public:
  void start(int16_t reading, int reads_before_flag);
  void clear() { converting_ = false; }
  // One read of the flag: it shows from the configured read on until the
  // next start or clear; a converter that has stopped answering never shows it.
  bool flag_on_read(bool answers);
  uint8_t result_high() const { return static_cast<uint8_t>(static_cast<uint16_t>(result_) >> 8); }
  uint8_t result_low() const { return static_cast<uint8_t>(result_); }

 private:
  bool converting_ = false;
  int reads_left_ = 0;
  int16_t result_ = 0;
};

}  // namespace rig
