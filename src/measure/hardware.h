// The hardware test (F1, and once by itself at start-up): do the four cards
// answer, and do the two converter cards calibrate and run.
#pragma once

void hardware_test();
