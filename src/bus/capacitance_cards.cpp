// The Delta-T and Cx-Test card operations (see capacitance_cards.h).
#include "bus/capacitance_cards.h"

#include "bus/bus.h"

// --- Delta-T card (registers 0x04 to 0x07) --------------------------------

int dt_status_read() { return bus_read(0x07); }
void dt_mode_write(int value) { bus_write(0x06, value); }
void dt_arm() { bus_write(0x04, 0x00); }
void dt_stop() { bus_write(0x05, 0x00); }

void dt_count_read(uint32_t& count) {
  const auto top = static_cast<uint32_t>(bus_read(0x06));
  const auto middle = static_cast<uint32_t>(bus_read(0x05));
  const auto bottom = static_cast<uint32_t>(bus_read(0x04));
  count = top * 65536u + middle * 256u + bottom;
}

// --- Cx-Test card (registers 0x00 to 0x03) --------------------------------

void cx_card_reset(TickWait& tick) {
  bus_write(0x00, 0xD0);
  bus_write(0x01, 0x00);
  tick.next_tick();
  bus_write(0x00, 0x10);
}

// The cross-connection lines are active low.
uint16_t cx_xcon_read() {
  const int high = bus_read(0x03);
  const int low = bus_read(0x02);
  return static_cast<uint16_t>(~(high * 256 + low));
}

int cx_status_read() { return bus_read(0x00); }

void cx_line_select(int selector) { bus_write(0x00, 0x20 | selector); }
