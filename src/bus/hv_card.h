// The HV-Test card (registers 0x08-0x0B): its control register carries the
// converter channel in bits 0-2 and the high-voltage switch in bit 0x80.
#pragma once

// High voltage off (control register to 0x00), for the shutdown hooks: the
// normal form through bus_write and a form for a signal handler.
void hv_switch_off();
void hv_switch_off_emergency();
