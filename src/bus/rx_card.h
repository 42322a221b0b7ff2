// The Rx-Test card (registers 0x0C-0x0F): an input selector in front of a
// 16-bit converter that measures line resistances, with the card's own
// references (ground, 2.5 V, the two supplies, a 10 Ohm resistor).
//
//  0x0C  input selector; reads back bits 0-5 of the last byte written and the
//        converter's ready flag in bit 0x80
//  0x0D  a write of 0x00 starts a conversion of the selected input
//  0x0E  result, low byte
//  0x0F  result, high byte
#pragma once

#include <cmath>
#include <cstdint>

#include "bus/bus.h"  // counts_per_volt: a reading's volts at the converter
#include "bus/tick_wait.h"

// Selector values of the card's own inputs. 0x24 (ground) is the rest
// position the card check leaves the selector at.
inline constexpr int rx_select_register = 0x0C;
inline constexpr int rx_input_resistor = 0x23;
inline constexpr int rx_input_ground = 0x24;
inline constexpr int rx_input_reference = 0x25;
inline constexpr int rx_input_plus_12v = 0x26;
inline constexpr int rx_input_minus_12v = 0x27;

// Conversion code of a converter that never showed ready.
inline constexpr int16_t rx_not_ready = 0x20;
// Check code bits: the echo of 0x25 failed, the echo of 0x24 failed (the
// converter's 0x20 as above).
inline constexpr int16_t rx_echo_25_failed = 0x80;
inline constexpr int16_t rx_echo_24_failed = 0x40;

// A calibration made against a reference that is what it should be gives a
// gain within this of 1. Further off, every resistance is scaled by it, and
// a reference that reads high makes a line too high read within its limit:
// such a calibration is not to be trusted.
inline constexpr double rx_gain_tolerance = 0.05;
inline bool rx_gain_trusted(double gain) { return std::fabs(gain - 1.0) <= rx_gain_tolerance; }

// One conversion of whatever the selector currently selects (the caller has
// selected the input and waited a tick). Stores the reading through value in
// every case, also after a timeout. Returns 0, or 0x20 when the converter
// never showed ready (the caller tells the operator).
int16_t rx_adc_read(int16_t& value);

// The average over 256 conversions of the selected input, each reading in
// volts times scale. A conversion that was not ready ends it (its reading
// still counts); the sum is divided by 256 all the same. Returns the code of
// the last conversion.
int16_t rx_average(double scale, double& average);

// The modes of rx_card_check.
// The calibration, then a measurement of the card's 10 Ohm reference
// resistor with a calibration of its own (hardware test).
inline constexpr int16_t rx_check_resistor = 0;
// The converter test, the calibration, then the two supplies (hardware test).
inline constexpr int16_t rx_check_supplies = 1;
// The echo test and, if it passed, the calibration (hardware test: is the
// card there).
inline constexpr int16_t rx_check_echo = 2;
// The calibration alone, which the resistance test does not show.
inline constexpr int16_t rx_check_silent = 4;

// What a check found, for the test that shows it: each value the check took
// and the code of the conversions behind it, in the order taken.
struct RxCheck {
  int16_t code = 0;                // the check code
  bool calibrated = false;         // the calibration ran
  int16_t ground_code = 0;         // the ground average's last conversion
  bool reference_taken = false;    // the reference average ran (a good ground)
  int16_t reference_code = 0;
  double ground = 0.0;             // volts
  double reference = 0.0;          // volts (2.5 when not taken)
  double gain = 0.0;
  bool supplies_read = false;
  int16_t supply_codes[2] = {};    // +12 V, -12 V
  double supplies[2] = {};         // volts
  bool resistor_measured = false;
  int16_t resistor_codes[3] = {};  // its ground, reference and resistor averages
  double resistor_ohm = 0.0;
};

// Checks and calibrates the card; ground (volts) and gain belong to the
// caller. The steps follow from the mode: the echo test in rx_check_echo;
// the converter test in rx_check_supplies; then, while the code is 0, the
// calibration, the supplies (rx_check_supplies) or the reference resistor
// (rx_check_resistor). Returns the check code (0 good; 0x80 and 0x40 failed
// echoes, 0x20 a converter that was not ready) and, in check when given,
// what it found. The selector is at ground (0x24) when it returns. After
// each change of the selector the input settles until the next clock tick:
// tick is how the caller spends that pause.
int16_t rx_card_check(int16_t mode, double& ground, double& gain, TickWait& tick, RxCheck* check = nullptr);
