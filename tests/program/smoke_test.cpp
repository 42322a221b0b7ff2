#include <gtest/gtest.h>

#include "shell/station.h"

TEST(Smoke, TextLineHoldsAScreenLine) { EXPECT_EQ(sizeof text_line, 81u); }
