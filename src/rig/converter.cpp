#include "rig/converter.h"

#include <cmath>

namespace rig {

// Rounded in double precision, then held at full scale: a voltage beyond the
// range of a long (an enormous or infinite one) still reads as full scale of
// its own sign.
int16_t to_counts(double volts) {
  const double counts = std::round(volts * converter_counts_per_volt);
  if (counts >= 32767.0) return 32767;
  if (counts <= -32768.0) return -32768;
  if (std::isnan(counts)) return 0;  // no voltage to speak of
  return static_cast<int16_t>(counts);
}

void Converter::start(int16_t reading, int reads_before_flag) {
  converting_ = true;
  reads_left_ = reads_before_flag;
  result_ = reading;
}

bool Converter::flag_on_read(bool answers) {
  if (!converting_ || !answers) return false;
  if (reads_left_ > 0) {
    --reads_left_;
    return false;
  }
  return true;
}

}  // namespace rig
