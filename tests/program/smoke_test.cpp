/*
 * Pins the station's text buffer size without running the station.
 */
#include <gtest/gtest.h>

#include "station/station.h"

// 80 columns plus the terminating NUL make 81 bytes.
TEST(Smoke, TextLineHoldsAScreenLine) { EXPECT_EQ(sizeof text_line, 81u); }
