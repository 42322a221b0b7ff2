// The card bus behind the PC parallel port, and the card operations of the
// Delta-T and Cx-Test cards.
//
// Sixteen 8-bit registers: Cx-Test card 0x00-0x03, Delta-T card 0x04-0x07,
// HV-Test card 0x08-0x0B, Rx-Test card 0x0C-0x0F. Every access goes through
// bus_read and bus_write, each a fixed sequence of port accesses.
#pragma once

#include <cstdint>

extern uint16_t port_base;
extern uint16_t status_port;
extern uint16_t control_port;

// Find the printer port, reset the card bus; 1 when the bus does not answer
// (status bits 3 to 7 all 0 after the reset), else 0.
int probe_printer_port();
int bus_read(int address);
void bus_write(int address, int value);

// High voltage off (HV-Test card control register to 0x00), for the shutdown
// hooks: the normal form through bus_write and a form for a signal handler.
void hv_switch_off();
void hv_switch_off_emergency();

// Delta-T card.
int dt_status_read();
void dt_mode_write(int value);
void dt_arm();
void dt_stop();
void dt_count_read(uint32_t& count);

// Cx-Test card.
void cx_card_reset();
uint16_t cx_xcon_read();
int cx_status_read();
void cx_line_select(int selector);
