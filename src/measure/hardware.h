// The hardware test (F1, and once by itself at start-up): do the four cards
// answer at their registers, and, when all four do, are the two converter
// cards initialised and running (the high voltage switched on briefly).
#pragma once

// Reports only on the screen; every failure is acknowledged with a key.
void hardware_test();
