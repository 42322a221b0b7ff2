#include "measure/deviation.h"

#include <cmath>

int16_t deviation_percent(double value, double reference) {
  const double percent = std::trunc((value / reference - 1.0) * 100.0);
  // A value that is no number at all (a converter fault upstream) is as far
  // from its reference as a value can be.
  if (std::isnan(percent)) return 32767;
  if (percent > 32767.0) return 32767;
  if (percent < -32768.0) return -32768;
  return static_cast<int16_t>(percent);
}
