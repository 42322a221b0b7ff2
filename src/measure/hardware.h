// The hardware test (F1, and once by itself at start-up): do the four cards
// answer at their registers, and, when all four do, are the two converter
// cards initialised and running (the high voltage switched on briefly).
#pragma once

// Reports only on the screen; every failure is acknowledged with a key.
void hardware_test();

// The first stage's echo checks of the Delta-T and Cx-Test cards (both
// patterns in the low nibble of the status); each leaves its card as the
// hardware test does.
bool delta_t_card_answers();
bool cx_test_card_answers();
