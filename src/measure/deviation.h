// The deviation of a measured value from its reference, as the board tests
// judge it.
#pragma once

#include <cstdint>

// Percent deviation of value from reference, truncated toward zero and held
// as a 16-bit number. A deviation beyond the 16-bit range is held at its
// end, so a gross fault never wraps round into the tolerance band.
int16_t deviation_percent(double value, double reference);
