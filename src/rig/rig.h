// The simulated test rig: a PC parallel port and, behind it, the card bus
// of the test station as the cards see it.
//
// The port sits at the scenario's base address: data register with
// readback at base, status lines at base + 1, control latch at base + 2;
// every other address floats (reads 0xFF). The wire decoder watches the
// control lines exactly as the cards must:
//   STROBE with INIT and AUTO FEED low   address cycle: latch the data lines
//   STROBE with INIT high, AUTO FEED low write cycle: latch the data lines
//                                        into the addressed register
//   STROBE with INIT and AUTO FEED high  read cycle: the addressed card puts
//                                        bits 0-3 of its register on status
//                                        bits 4-7 while INIT stays high, and
//                                        bits 4-7 once INIT goes low (AUTO
//                                        FEED still high); AUTO FEED low ends
//                                        the cycle
//   STROBE with AUTO FEED high, INIT low bus reset: every card goes idle,
//                                        the high voltage goes off
// Status lines, as the PC reads them: bits 0-2 read 1 (unused on the PC),
// bit 3 (ERROR) is the card bus's power-good line, bits 4-7 the nibble lines,
// which float to 1 when no card drives them. So a powered rig reads 0xFF at
// idle, an absent card's registers read 0xFF, and an unpowered rig reads 0x07
// (bits 3-7 all 0) whatever is addressed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/port_io.h"
#include "rig/analog.h"
#include "rig/board.h"
#include "rig/cards.h"
#include "rig/scenario.h"

namespace rig {

class Rig : public platform::PortBackend {
 public:
  explicit Rig(Scenario scenario = Scenario{});
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // The port, as the program's port accesses see it.
  uint8_t in(uint16_t address) override;
  void out(uint16_t address, uint8_t value) override;
  // A port outside the three PC addresses is reported as an add-in card's.
  int other_base_count() const override;
  uint16_t other_base(int index) const override;

  // The operator's hand on the fixture's B/F switch (F12 in sim mode).
  void flip_bf_switch();
  bool switch_at_b() const { return scenario_.switch_at_b; }
  // The HV-Test card has its high voltage switched on.
  bool high_voltage_on() const;
  // One line for the terminal below the station screen.
  std::string status_line() const;

  // The scenario in force; a change (a fault, a card pulled) takes effect at
  // the next port access.
  Scenario& scenario() { return scenario_; }
  const Scenario& scenario() const { return scenario_; }

  // Time the Delta-T card has spent counting so far (us).
  uint64_t counting_us() const { return delta_t_.counting_us(); }

 private:
  bool card_bus_alive() const;
  void control_written(uint8_t value);
  void card_write(uint8_t address, uint8_t value);
  // The addressed register's byte, or 0xFF when no card answers.
  uint8_t card_read(uint8_t address);
  void bus_reset();
  uint8_t status() const;

  Scenario scenario_;
  Board board_;
  AnalogModel analog_;
  DeltaTCard delta_t_;
  CxTestCard cx_test_;
  HvTestCard hv_test_;
  RxTestCard rx_test_;

  // The PC port's registers.
  uint8_t data_ = 0;
  uint8_t control_ = 0;
  // The wire decoder.
  uint8_t address_ = 0xFF;
  bool read_cycle_ = false;
  uint8_t read_value_ = 0xFF;
};

}  // namespace rig
