// The hardware test (F1, and once by itself at start-up): do the four cards
// answer at their registers, and, when all four do, are the two converter
// cards initialised and running (the high voltage switched on briefly).
#pragma once

#include "bus/hv_card.h"
#include "bus/rx_card.h"
#include "measure/test_run.h"

// Reports only on the screen; every failure is acknowledged with a key. At
// its end the message row says until the next key whether the cards are
// ready ("CARDS READY : ..." or "CARDS NOT READY : " and its first message).
void hardware_test();

// The first stage's echo checks of the Delta-T and Cx-Test cards (both
// patterns in the low nibble of the status); each leaves its card as the
// hardware test does.
bool delta_t_card_answers();
bool cx_test_card_answers();

// What the tests say of a Delta-T or Cx-Test card that does not answer.
inline constexpr char delta_t_not_found[] = ">> ERROR : Delta-T card not found at address 0x04-0x07 !";
inline constexpr char cx_test_not_found[] = ">> ERROR : Cx-Test card not found at address 0x00-0x03 !";

// The HV-Test card's supplies on rows 17 to 19, as far as its full check
// read them; then, when its code says the converter stopped, the card's
// message (bell and key wait).
void show_hv_supplies(const HvSupplies& supplies, int16_t code);

// What an Rx-Test card check found, on the screen in the order the check
// took it: a conversion that was not ready with the bell and a key wait
// (and, with a run, filed in its block as a fault of the card), and (when
// shown) the calibration on rows 10 to 12, the supplies on rows 14 and 15
// and the reference resistor on row 13.
void show_rx_check(const RxCheck& check, bool shown, TestRun* run = nullptr);
