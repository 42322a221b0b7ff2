// The HV-Test card (registers 0x08-0x0B): an eight-channel 16-bit converter
// (the "ADC1601") and the 500 V supply that the high-voltage test switches
// onto the connector. Its control register carries the converter channel in
// bits 0-2 and the high-voltage switch in bit 0x80; reading it back gives
// every bit written except 0x40, the converter's BUSY.
#pragma once

#include <cstdint>

#include "bus/tick_wait.h"

// Registers.
inline constexpr int hv_control = 0x08;      // channel, high voltage on; BUSY when read
inline constexpr int hv_start = 0x09;        // a write starts a conversion
inline constexpr int hv_result_high = 0x0A;
inline constexpr int hv_result_low = 0x0B;

// Bits of the control register.
inline constexpr int hv_channel_bits = 0x07;
inline constexpr int hv_busy = 0x40;
inline constexpr int hv_on = 0x80;

// The converter's channels.
inline constexpr int hv_channel_ground = 0;
inline constexpr int hv_channel_reference = 1;  // 2.5 V
inline constexpr int hv_channel_plus_12v = 2;
inline constexpr int hv_channel_minus_12v = 3;
inline constexpr int hv_channel_leakage_ground = 4;
inline constexpr int hv_channel_return_current = 5;
inline constexpr int hv_channel_bias = 6;
inline constexpr int hv_channel_plus_5v = 7;

// The byte written in the echo test.
inline constexpr int hv_echo_pattern = 0x24;

// Check code bits of a calibration out of tolerance.
inline constexpr int16_t hv_offset_out_of_tolerance = 0x1000;
inline constexpr int16_t hv_gain_out_of_tolerance = 0x2000;
// The echo test read back nothing at all (0x00, BUSY aside): a failure,
// although the byte read back is 0.
inline constexpr int16_t hv_echo_silent = 0x0100;
// The converter never signalled BUSY in the calibration or the supply
// readout: one fault of the card; the check goes no further (the caller
// tells the operator, once).
inline constexpr int16_t hv_converter_silent = 0x4000;
// Reads of the control register after the first one before a conversion
// without BUSY is given up (the count its message shows).
inline constexpr int hv_busy_polls = 10;

// Modes of hv_card_check.
inline constexpr int hv_check_full = 0;         // echo test, then the supplies
inline constexpr int hv_check_calibrate = 1;    // calibration only
inline constexpr int hv_check_echo = 2;         // echo test only

// One conversion. channel is the whole control byte (bits 0-2 the channel,
// 0x80 keeps the high voltage on); settle non-zero lets the channel settle
// until the next clock tick between selecting it and starting, a pause the
// caller spends as it must (pause.next_tick()). Returns 1 when the
// converter showed BUSY, 0 when it never did (the reading is then 0 and the
// result registers are not read); the caller tells the operator.
int hv_adc_convert(int channel, int settle, TickWait& pause, int16_t& reading);
// The reading alone (0 from a converter that never showed BUSY).
int16_t hv_adc_read(int channel, int settle, TickWait& pause);

// The card's supplies as the full check reads them, in volts with the
// caller's pair, in the order converted: +5 V, +12 V, -12 V; read says how
// many (a conversion without BUSY ends the readout).
inline constexpr int hv_supply_count = 3;
struct HvSupplies {
  double volts[hv_supply_count] = {};
  int read = 0;
};

// Check the card: the echo test (modes 0 and 2), the calibration of the
// caller's offset (V) and gain (mode 1), the supply readout with the
// caller's pair into supplies (mode 0 after a good echo; nullptr: not
// kept). The settling pauses of the calibration and the readout are the
// caller's (pause). Returns 0 when all went well, else the byte read back in a failed
// echo test (hv_echo_silent for a 0x00), the tolerance bits, or
// hv_converter_silent (the caller's pair is then left as it was, and the
// supplies after the silent conversion are not read).
int16_t hv_card_check(int mode, double& offset, double& gain, TickWait& pause, HvSupplies* supplies = nullptr);

// High voltage off (control register to 0x00): the normal form through
// bus_write and a form for a signal handler. Only the write: what else the
// switch-off means (the guardian's dead man's switch no longer due) is the
// high-voltage test's to decide.
void hv_switch_off();
void hv_switch_off_emergency();
