// The card operations of the Delta-T card (registers 0x04-0x07) and the
// Cx-Test card (0x00-0x03), which together measure a line's capacitance.
// They keep no state and report no errors: callers judge the bytes.
#pragma once

#include <cstdint>

#include "bus/tick_wait.h"

// Delta-T card: status (count state in the upper nibble), mode, arm, stop,
// and the 24-bit count.
int dt_status_read();
void dt_mode_write(int value);
void dt_arm();
void dt_stop();
void dt_count_read(uint32_t& count);
// The Delta-T card's working setting; its status echoes the low nibble.
inline constexpr int dt_working_mode = 0x2A;

// Cx-Test card: reset (then busy for a while), the cross-connection word,
// status (busy 0x10, the B/F switch 0x40), line select. The reset takes
// hold over a clock tick between its second and third write: the caller
// hands in how that pause is spent.
void cx_card_reset(TickWait& tick);
uint16_t cx_xcon_read();
int cx_status_read();
void cx_line_select(int selector);
