// The simulated test rig: a PC parallel port and, behind it, the card bus
// of the test station as the cards see it.
//
// The port sits at the scenario's base address: data register with
// readback at base, status lines at base + 1, control latch at base + 2;
// every other address floats (reads 0xFF). The wire decoder (wire.h) watches
// the control lines exactly as the cards must; a bus reset also switches the
// high voltage off.
// Status lines, as the PC reads them: bits 0-2 read 1 (unused on the PC),
// bit 3 (ERROR) is the card bus's power-good line, bits 4-7 the nibble lines,
// which float to 1 when no card drives them. So a powered rig reads 0xFF at
// idle, an absent card's registers read 0xFF, and an unpowered rig reads 0x07
// (bits 3-7 all 0) whatever is addressed.
//
// What the rig shows the world, the port's outputs and the high-voltage
// switch, and the lines and latches behind them, live in memory shared with
// every process forked from the one that made the rig: the station's guardian, a copy of the station after a fork,
// drives the same port and the same switch as the station did. Put in a file
// (report_state_to), it outlives the station, so that a test can read how
// the station left the rig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/port_io.h"
#include "rig/board.h"
#include "rig/capacitance_cards.h"
#include "rig/hv_test_card.h"
#include "rig/hv_watchdog.h"
#include "rig/rx_test_card.h"
#include "rig/scenario.h"
#include "rig/wire.h"

namespace rig {

// The shared state, as laid out in the file of report_state_to (native byte
// order; 64 bytes). The times are CLOCK_MONOTONIC nanoseconds, which every
// process of the machine shares, and the rig's own time (the station's time
// source, microseconds since its start). The high voltage (hv_on and its
// change) is the connector's: with the high-voltage watchdog fitted, after
// its relay, whose opening the watchdog's process notes here (as changed by
// itself, at the moment the relay opened); the card's own switch is
// hv_card_on. The key-wait mark is not the rig's:
// the station's keyboard writes it there (the rig never reads it), so that a
// test in a terminal sends the operator's next key when it will be read.
struct RigOutputs {
  char magic[8];               // "pprig 2\n"
  uint64_t port_writes;        // port writes so far, by whoever made them
  uint64_t last_write_ns;      // the last port write
  uint64_t hv_changed_ns;      // the last change of the high voltage
  uint64_t hv_changed_rig_us;  // the same in the rig's own time
  int32_t hv_changed_by;       // the process id that made that change
  uint8_t data;                // the port's data register
  uint8_t control;             // the port's control register
  uint8_t hv_control;          // the HV-Test card's control latch (register 0x08)
  uint8_t hv_on;               // 1 while the high voltage is on
  uint64_t key_waits;          // the station's waits for a key so far
  uint8_t key_waiting;         // 1 while the station waits for a key
  uint8_t hv_card_on;          // 1 while the HV-Test card's own switch is on
  int32_t hv_watchdog_pid;     // the high-voltage watchdog's process (0: none)
};
static_assert(sizeof(RigOutputs) == 64 && offsetof(RigOutputs, key_waits) == 48 &&
              offsetof(RigOutputs, key_waiting) == 56 && offsetof(RigOutputs, hv_card_on) == 57 &&
              offsetof(RigOutputs, hv_watchdog_pid) == 60);
inline constexpr char rig_outputs_magic[8] = {'p', 'p', 'r', 'i', 'g', ' ', '2', '\n'};

class Rig : public platform::PortBackend, private CardRegisters {
 public:
  explicit Rig(Scenario scenario = Scenario{});
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;
  ~Rig() override;

  // The port, as the program's port accesses see it.
  uint8_t in(uint16_t address) override;
  void out(uint16_t address, uint8_t value) override;
  // A port outside the three PC addresses is reported as an add-in card's.
  int other_base_count() const override;
  uint16_t other_base(int index) const override;

  // The operator's hand on the fixture's B/F switch (F12 in sim mode).
  void flip_bf_switch();
  bool switch_at_b() const { return scenario_.switch_at_b; }
  // The connector has the high voltage: the HV-Test card has it switched
  // on (register 0x08 holds bit 0x80 on a powered card bus) and, with the
  // high-voltage watchdog fitted, its relay is closed.
  bool high_voltage_on() const;
  // The HV-Test card's own switch, whatever the relay does.
  bool hv_card_on() const;

  // The station has the high-voltage watchdog fitted (hv_watchdog.h), with
  // the scenario's period: from now on the connector has the high voltage
  // only while SELECT IN rises at least once a period. Its relay starts
  // open.
  void fit_hv_watchdog();
  bool hv_watchdog_fitted() const { return watchdog_.has_value(); }
  const WatchdogLine& hv_watchdog_line() const { return shared_cards_->watchdog; }
  // Starts the watchdog's own process, which opens the relay in the rig's
  // state when nothing drives the port any more (the station and its
  // guardian stopped). After report_state_to, and before the fork of the
  // station's guardian (which then holds the rig, and the process, as long
  // as it lives). False with the reason when it cannot start.
  bool start_hv_watchdog_process(std::string& error);
  // The rig's state for its operator: the switch, the high voltage (in
  // capitals while it is on), the scenario. The title is the whole text; the
  // line, for the row below the station screen, fits 80 columns and leaves
  // out the words of the scenario's name that do not fit.
  std::string status_title() const;
  std::string status_line() const;
  // Told of every change of the switch or of the high voltage, so that what
  // shows the rig's state follows at once (nullptr: no one).
  class StatusListener {
   public:
    virtual void status_changed() = 0;

   protected:
    ~StatusListener() = default;
  };
  void set_status_listener(StatusListener* listener) { status_listener_ = listener; }
  // The HV-Test card, for what it can tell about the bias.
  const HvTestCard& hv_test_card() const { return hv_test_; }

  // The scenario in force; a change (a fault, a card pulled) takes effect at
  // the next port access.
  Scenario& scenario() { return scenario_; }
  const Scenario& scenario() const { return scenario_; }

  // Time the Delta-T card has spent counting so far (us).
  uint64_t counting_us() const { return delta_t_.counting_us(); }

  // The rig's own record of what it did, for measuring the station against
  // what the cards need (benchmarks): one line per event, the time in
  // microseconds of the shared time source first:
  //   T reset B      the Cx-Test card's reset ended (its 0x10); it stays
  //                  busy for B us
  //   T count D L    the Delta-T card finished a count that took D us, and
  //                  the read at T, L us after the count's end, saw it
  //   T select-in G  with the high-voltage watchdog fitted: the HV-Test
  //                  card's switch went off at T, and while it was on
  //                  SELECT IN went at most G us (true time) without a rise
  void record_to(const std::string& path);

  // Keep the shared state (RigOutputs) in the file at path from now on,
  // created when missing and written over, so that it is there after every
  // process that drives the rig has gone. Before the fork of a process that
  // shall share it. A symbolic link is never followed, and only a regular
  // file is used. False with the reason when the file cannot be used.
  bool report_state_to(const std::string& path, std::string& error);
  // The same with the file already open on fd (path names it in the reason);
  // the caller keeps fd.
  bool report_state_to(int fd, const std::string& path, std::string& error);
  const RigOutputs& outputs() const { return *outputs_; }
  // Where the station's keyboard marks its waits for the operator (in the
  // shared state, so in the file once report_state_to has moved it there).
  uint64_t* key_waits_mark() { return &outputs_->key_waits; }
  uint8_t* key_waiting_mark() { return &outputs_->key_waiting; }

 private:
  bool card_bus_alive() const;
  // The cards' registers behind the wire decoder; a register of a card that
  // is not plugged in reads 0xFF.
  uint8_t register_read(uint8_t address) override;
  void register_write(uint8_t address, uint8_t value) override;
  void bus_reset() override;
  uint8_t status() const;
  // Tells the listener when the switch or the high voltage has changed.
  void notice_status();
  // The HV-Test card's latch into the shared state. The change is judged
  // against the shared state, not against this process's copy of the card,
  // so that a forked copy's switch-off counts as one. A change is noted as
  // of now (rig time) and now_ns (CLOCK_MONOTONIC; 0: the clock now).
  void share_high_voltage(uint64_t now, uint64_t now_ns = 0);
  // The watchdog's line at a port write: the relay opened if the period of
  // the last rise has ended; a control write that raises SELECT IN
  // retriggers it (and closes the relay).
  void follow_watchdog(uint64_t now);
  void watch_select_in(uint8_t control, uint64_t now);
  RigOutputs* outputs_ = nullptr;
  RigOutputs unshared_outputs_{};
  // The lines of the card bus and the HV-Test card's latch, shared the same
  // way: the guardian may switch the high voltage off under a station that
  // still runs (or has stopped), and both must see the one card.
  struct SharedCards {
    WireLines wire;
    HvLatch hv;
    WatchdogLine watchdog;
  };
  SharedCards* shared_cards_ = nullptr;
  SharedCards unshared_cards_;
  // The watchdog's period, when it is fitted, and the end of its process's
  // pipe.
  std::optional<WatchdogPeriod> watchdog_;
  int watchdog_end_fd_ = -1;

  Scenario scenario_;
  Board board_;
  DeltaTCard delta_t_;
  CxTestCard cx_test_;
  HvTestCard hv_test_;
  RxTestCard rx_test_;

  void record(const char* event, uint64_t now, uint64_t value = 0, bool with_value = false);
  std::FILE* record_ = nullptr;
  uint64_t recorded_counting_us_ = 0;
  // The longest time without a rise of SELECT IN while the card's switch
  // is on (ns, true time), for the record.
  uint64_t longest_rise_gap_ns_ = 0;
  bool card_was_on_ = false;

  // The PC port's data and control registers drive the decoder's lines.
  WireDecoder wire_{*this};

  StatusListener* status_listener_ = nullptr;
  bool noticed_switch_at_b_ = true;
  bool noticed_high_voltage_ = false;
};

}  // namespace rig
