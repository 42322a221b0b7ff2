// The HV-Test card (see hv_card.h).
#include "bus/hv_card.h"

#include "bus/bus.h"

namespace {
constexpr int hv_control = 0x08;
}

// The control register with bit 0x80 clear switches the high voltage off.
// Nothing happens before the port search has chosen a port.
void hv_switch_off() {
  if (port_base != 0) bus_write(hv_control, 0x00);
}

void hv_switch_off_emergency() { bus_write_emergency(hv_control, 0x00); }
