// What the simulated test rig holds: where its parallel port sits, whether
// the card bus is powered, which cards are plugged in, the B/F switch, and
// the board under test with its faults, line by line.
//
// A default-constructed Scenario is a powered rig at 0x378 with all four
// cards and a good board. A TOML scenario file changes any of it (the keys
// are documented in scenarios/README.md); a test changes the struct directly.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace rig {

inline constexpr int board_lines = 18;

// How a line's Delta-T status misbehaves while the line is measured.
enum class BadStatus {
  none,
  // The count state reads 0x00 for the first few status reads after the line
  // is selected (bad_status_reads of them), then the card behaves again.
  zero,
  // The first status read after the count has completed shows 0x00, every
  // later one complete (0x40): the program sees "complete" only on its second
  // status read of the check and so takes no reading of this line.
  complete_unread,
};

// One line of the connector under test, as the fixture sees it.
struct LineSetup {
  // The line's capacitance; unset: the good board's value for the line.
  std::optional<double> capacitance_nf;
  // The line is open on the board: almost no charge, and no current for the
  // resistance test (the Rx-Test card's converter at full scale).
  bool open = false;
  // Joined to the board's ground plane: the line never charges and the
  // Delta-T count runs over range.
  bool short_to_ground = false;
  // Other lines (numbers 1..18) joined to this one. A short is mutual: naming
  // it on either line is enough.
  std::vector<int> short_with;
  // Slow trigger: the Delta-T card waits this long for its trigger (W4T).
  double trigger_delay_ms = 0.0;
  BadStatus bad_status = BadStatus::none;
  int bad_status_reads = 3;

  // The line's resistance with all pads shorted; unset: the good board's
  // value for the line.
  std::optional<double> resistance_ohm;
};

struct CardSetup {
  bool present = true;
  // Converter cards only: false makes the converter stop answering (the
  // HV-Test card never shows BUSY, the Rx-Test card never shows ready).
  bool converter_answers = true;
  // Delta-T, Cx-Test and Rx-Test: bits of the register that echoes the value
  // written which read 1 whatever was written, as a read-back line that no
  // card drives any more floats high. The card then fails its echo test.
  uint8_t echo_floating_bits = 0;
};

// The Rx-Test card's converter and its references, in the units the station
// reads them in. Every input carries the card's ground offset, which the
// station's calibration takes out; the 2.5 V reference sets the scale, so a
// reference off its value mis-scales every resistance and supply.
struct RxConverterSetup {
  // The read of the selector register after a start on which the converter
  // shows ready (1: at once; beyond 21 the station never sees it).
  int ready_on_read = 3;
  double ground_v = 0.0;
  double reference_v = 2.5;
  double plus_12v = 12.0;
  double minus_12v = -12.0;
  double reference_resistor_ohm = 10.0;
  // Selector values (such as 0x27, the -12 V supply) on which the converter
  // never shows ready: a faulty input that holds it.
  std::vector<uint8_t> stalling_inputs;
};

// The HV-Test card beyond its presence and converter: the converter's
// timing and errors, the card's reference and supplies, the high-voltage
// supply's bias, and the currents the board under test draws from it.
struct HvSetup {
  // The read of register 0x08 after a start on which BUSY first shows (1:
  // the first; the station gives up after 11).
  int busy_read = 2;
  // The converter reads an input of v volts as v x gain + offset_v, so the
  // station's calibration finds an offset of offset_v and a gain of 1 / gain
  // (with a true 2.5 V reference).
  double offset_v = 0.0;
  double gain = 1.0;
  double reference_v = 2.5;
  double supply_5v = 5.0;
  double supply_12v = 12.0;
  double supply_minus_12v = -12.0;
  // The bias rises to bias_v after switch-on and falls to bias_floor_v after
  // switch-off, each with its time constant.
  double bias_v = 480.0;
  double bias_rise_ms = 40.0;
  double bias_decay_ms = 1000.0;
  double bias_floor_v = 0.0;
  // The board's currents at the full bias (they follow the bias), in nA as
  // the station shows them: the cross-charge current in both channels, and
  // on top of it extra leakage to ground and extra return current.
  double cross_charge_na = 25.0;
  double leakage_ground_na = 0.0;
  double leakage_return_na = 0.0;
  // A board that breaks down under voltage: from breakdown_after_s of high
  // voltage on, breakdown_na more leakage to ground (0: no breakdown).
  double breakdown_after_s = 0.0;
  double breakdown_na = 0.0;
  // A converter that stops answering (never shows BUSY) once the high
  // voltage has been on this long, for as long as it stays on (0: never).
  double converter_stops_after_s = 0.0;
};

// What the station must conclude on the scenario: the section [expect] of a
// scenario file. The rig never reads it; the faults runner (tests/faults)
// drives the whole station on the rig and compares what it shows, files and
// records with this.
enum class Verdict { pass, fail, none };

// One test's expectation on one PCB type; unset fields come from the test's
// own table, then from the defaults (no message). A message given n times
// must be seen n times.
struct TypeExpectation {
  std::optional<Verdict> verdict;
  // Messages the test shows on the screen and also adds to its result block.
  std::optional<std::vector<std::string>> filed;
  // Messages the test shows on the screen only.
  std::optional<std::vector<std::string>> shown;
};

struct TestExpectation {
  TypeExpectation all;
  // B, F or D: what differs on that type.
  std::map<char, TypeExpectation> by_type;
  // The types the test runs on (unset: those of the whole section), and
  // whether on every connector of the type rather than the first and last.
  std::optional<std::vector<char>> types;
  bool every_socket = false;
  // The operator presses a key this many seconds into the test.
  std::optional<double> key_at_s;
  // The test ends with the plug still charged: its danger line, not the
  // verdict line (held behind it), stands on the message row afterwards.
  bool plug_left_charged = false;
};

struct Expectations {
  bool given = false;
  std::vector<char> types = {'B', 'F', 'D'};
  // Keyed by the test's function key: 2 capacitance, 3 high voltage, 4
  // resistance. A test not named is not run.
  std::map<int, TestExpectation> tests;
  // Messages of the start-up (the hardware test among them).
  std::vector<std::string> start_up;
  // The station ends at start-up without reading a key.
  bool ends_at_start_up = false;
  // After the test, the board (and the rig) are repaired and the same test
  // runs again on the same board and connector: it must pass.
  bool retest_after_repair = false;
  // Where the section begins in its file, for messages.
  int line = 0;
};

// A test's expectation on a type, with the gaps filled: verdict (always set
// for a type the test runs on, the loader makes sure), filed and shown.
struct Expected {
  Verdict verdict = Verdict::none;
  std::vector<std::string> filed;
  std::vector<std::string> shown;
  bool plug_left_charged = false;
};
Expected expected_for(const TestExpectation& test, char type);

struct Scenario {
  std::string name = "good board";
  // The file it came from (empty for a built-in scenario).
  std::string file;

  // Base address of the PC's parallel port; unset: a PC with no port at all.
  std::optional<uint16_t> port_base = 0x378;
  // Unpowered: the card bus leaves status bits 3 to 7 at 0.
  bool powered = true;
  // The B/F switch on the fixture; the rig starts at B.
  bool switch_at_b = true;

  // Reading noise of the Delta-T count, percent (uniform, deterministic).
  double noise_percent = 0.2;
  // Spread of a good board's line capacitances around their nominal value,
  // percent (fixed per line for a given seed).
  double spread_percent = 1.0;
  uint64_t seed = 1;
  // The period of the high-voltage watchdog's monostable, when the station
  // has the circuit fitted (pptest --hv-watchdog; without it the rig has no
  // such circuit).
  double hv_watchdog_ms = 50.0;

  CardSetup cx_test;
  CardSetup delta_t;
  CardSetup hv_test;
  HvSetup hv;
  CardSetup rx_test;
  RxConverterSetup rx_converter;
  // The Cx-Test card shows busy this long after a reset, or for ever.
  double cx_busy_ms = 2.0;
  bool cx_stays_busy = false;

  std::array<LineSetup, board_lines> lines;

  Expectations expect;

  // A line by its number, 1..18.
  LineSetup& line(int number) { return lines.at(static_cast<size_t>(number - 1)); }
  const LineSetup& line(int number) const { return lines.at(static_cast<size_t>(number - 1)); }
};

// Read a scenario file. On failure returns false with a message of the form
// "FILE:LINE: [table] key: what is wrong" (no "pptest: " in front).
bool load_scenario(const std::string& path, Scenario& scenario, std::string& error);

// text with every byte that could act on a terminal (control codes, bytes
// that are no well-formed UTF-8) shown as '?'.
std::string printable(const std::string& text);

}  // namespace rig
