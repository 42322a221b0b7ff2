#include "faults/operator.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/station_fixture.h"
#include "support/terminal_stand_in.h"

namespace faults {
namespace {

using namespace platform;

// The operator presses a key when the screen has stood still this long, and
// when a test has run for a minute (a good board's longest, the
// high-voltage test, takes about 35 s), then again every ten seconds.
constexpr uint64_t patience_us = 10'000'000;
constexpr uint64_t longest_test_us = 60'000'000;
// Between bells and key waits the screen is looked at no more often than
// this (the message row is watched at every write).
constexpr uint64_t look_interval_us = 1000;
// The virtual clock's step for every clock read, key poll and port access.
// Small against all the station times (the 55 ms tick, a card's
// milliseconds), it stretches only what is bound by port accesses (a
// calibration's conversions): every verdict, message and result file comes
// out as with the unit tests' 2 us, and a 35 s high-voltage test runs in a
// thirtieth of a second.
constexpr uint32_t clock_step_us = 25;
// A session that has not ended after this long never will.
constexpr uint64_t session_limit_us = 600'000'000;

// Thrown from the keyboard to leave a station that cannot go on.
struct Abandoned : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

class Operator {
 public:
  explicit Operator(const SessionPlan& plan) : plan_(plan) {}

  void poll(bool blocking) {
    look(blocking);
    if (time_us() > session_limit_us) throw Abandoned("the station never came back to the menu");
    if (keys_pending() > 0) return;
    if (!blocking) {
      if (phase_ == Phase::testing) impatience();
      return;
    }
    // The station waits for the operator.
    if (screen_text(prompt_row, 5, 18) == "Press any key ... ") {
      if (phase_ == Phase::dialogue) throw Abandoned("the dialogue answered with \"" + trimmed(screen_row_text(message_row)) + "\"");
      key_push(key_enter);
      return;
    }
    if (at_menu()) {
      menu();
      return;
    }
    if (!keys_.empty()) {
      key_push(keys_.front());
      keys_.pop_front();
      if (keys_.empty() && phase_ == Phase::dialogue) start_test();
      return;
    }
    // A card's message on a line's row (an over range, a bad status) waits
    // for a key without asking for one.
    if (phase_ == Phase::testing) {
      key_push(key_enter);
      return;
    }
    throw Abandoned("the station waits for a key the operator does not know:\n" + screen_dump());
  }

  // A bell: the message it comes with is on the screen now.
  void bell() { look(true); }
  // Text written: a message on the message row may stay there no longer
  // than until the next one.
  void wrote() {
    if (cursor_row() == message_row) note_message();
  }

  SessionSeen seen() {
    seen_.ended_at_start_up = phase_ == Phase::start_up;
    return seen_;
  }
  void note_trouble(const std::string& what) { seen_.trouble = what; }
  void note_finished() { seen_.finished = phase_ == Phase::leaving; }

 private:
  enum class Phase { start_up, choosing_type, dialogue, testing, leaving };

  // The main loop's key read: the key-code line on row 25.
  static bool at_menu() { return screen_text(prompt_row, 15, 14) == "Key Code : Hex"; }

  void menu() {
    switch (phase_) {
      case Phase::start_up:
        phase_ = Phase::choosing_type;
        key_push(key_f8);
        keys_.push_back(bios_code_for_char(plan_.type));
        return;
      case Phase::choosing_type:
        if (plan_.test == 0) break;
        phase_ = Phase::dialogue;
        key_push(plan_.test == 2 ? key_f2 : plan_.test == 3 ? key_f3 : key_f4);
        for (int i = 0; i < 4; ++i) keys_.push_back(key_backspace);
        {
          char digits[8];
          std::snprintf(digits, sizeof digits, "%04d", board);
          for (const char* c = digits; *c; ++c) keys_.push_back(bios_code_for_char(*c));
        }
        keys_.push_back(key_enter);
        keys_.push_back(bios_code_for_char(static_cast<char>('0' + plan_.socket)));
        keys_.push_back(key_enter);  // the plug is in
        return;
      case Phase::dialogue:
        throw Abandoned("the test dialogue ended before the plug instruction");
      case Phase::testing:
        break;
      case Phase::leaving:
        throw Abandoned("the station did not end on ESC");
    }
    phase_ = Phase::leaving;
    key_push(key_esc);
  }

  void start_test() {
    phase_ = Phase::testing;
    test_start_us_ = time_us();
    still_since_us_ = test_start_us_;
  }

  void impatience() {
    const uint64_t now = time_us();
    if (plan_.key_at_s && !key_at_pressed_ && now - test_start_us_ >= static_cast<uint64_t>(*plan_.key_at_s * 1e6)) {
      key_at_pressed_ = true;
      key_push(key_enter);
    } else if (now - still_since_us_ > patience_us ||
               (now - test_start_us_ > longest_test_us && now - last_impatient_us_ > patience_us)) {
      ++seen_.keys_for_still_screen;
      still_since_us_ = now;
      last_impatient_us_ = now;
      key_push(key_enter);
    }
  }

  // Notes what the message row shows, the Delta-T card's status on a
  // line's row, and whether the screen's text has changed at all: at every
  // bell and key wait, and at most once a millisecond in between.
  void look(bool now = false) {
    const uint64_t version = screen_version();
    if (version == version_ && !now) return;
    const uint64_t t = time_us();
    if (!now && t - looked_us_ < look_interval_us) return;
    version_ = version;
    looked_us_ = t;
    note_message();
    std::string text;
    for (int row = 1; row <= screen_rows; ++row) text += screen_row_text(row);
    if (text != screen_) {
      screen_ = std::move(text);
      still_since_us_ = t;
    }
    if (phase_ != Phase::testing) return;
    for (int row = 6; row <= 23; ++row) {
      const std::string line = trimmed(screen_text(row, 1, work_area_columns));
      if (starts_with(line, ">> Delta-T") || starts_with(line, ">> Bad Delta-T") || starts_with(line, " >> Line "))
        note(row, line);
    }
  }

  void note_message() { note(message_row, message()); }

  // The message on the message row. Clearing the row blanks the work area's
  // 55 columns first, then the rest, so the end of a longer message before
  // may stand beyond them for a moment: the row is the message just shown
  // (still in text_line) when it begins with it, the whole row when it is
  // in colour (a conclusion, an alarm), else its work area.
  static std::string message() {
    const std::string row = screen_row_text(message_row);
    const std::string shown = trimmed(text_line);
    if (!shown.empty() && row.compare(0, shown.size(), shown) == 0) return shown;
    if (screen_attr(message_row, 1) != attr_plain) return trimmed(row);
    return trimmed(row.substr(0, work_area_columns));
  }

  static bool is_conclusion(const std::string& text) {
    return starts_with(text, "PASS : ") || starts_with(text, "FAIL : ") || starts_with(text, "NO VERDICT : ") ||
           starts_with(text, "CARDS READY") || starts_with(text, "CARDS NOT READY : ");
  }

  void note(int row, const std::string& text) {
    std::string& last = last_[row];
    if (text == last) return;
    last = text;
    if (text.empty()) return;
    if (row == message_row && is_conclusion(text)) {
      if (phase_ == Phase::testing) seen_.conclusion = text;
      else if (phase_ == Phase::start_up) seen_.start_up_conclusion = text;
      return;
    }
    if (phase_ == Phase::testing) seen_.test.push_back(text);
    else if (phase_ == Phase::start_up) seen_.start_up.push_back(text);
  }

  // The work area as the operator sees it, for a report of where the
  // station got stuck.
  static std::string screen_dump() {
    std::string s;
    for (int r = 3; r <= screen_rows; ++r) {
      std::string line = trimmed(screen_text(r, 1, work_area_columns));
      for (char& c : line)
        if (c < 0x20 || c > 0x7E) c = '.';
      if (!line.empty()) s += "        " + std::to_string(r) + ": " + line + "\n";
    }
    if (!s.empty()) s.pop_back();
    return s;
  }

  const SessionPlan plan_;
  Phase phase_ = Phase::start_up;
  std::deque<uint16_t> keys_;
  SessionSeen seen_;
  std::string last_[screen_rows + 1];
  uint64_t version_ = 0;
  uint64_t test_start_us_ = 0;
  uint64_t still_since_us_ = 0;
  uint64_t last_impatient_us_ = 0;
  uint64_t looked_us_ = 0;
  std::string screen_;
  bool key_at_pressed_ = false;
};

}  // namespace

SessionSeen run_session(const SessionPlan& plan) {
  testing_support::reset_station(clock_step_us);

  Operator op(plan);
  keyboard_set_feeder([&op](bool blocking) { op.poll(blocking); });
  std::optional<testing_support::ViewStandIn> view(std::in_place);
  view->on_ring = [&op] { op.bell(); };
  console_set_write_hook([&op] { op.wrote(); });
  try {
    station_main(probe_printer_port());
    op.note_finished();
  } catch (const Abandoned& e) {
    op.note_trouble(e.what());
  }
  keyboard_set_feeder(nullptr);
  view.reset();
  console_set_write_hook(nullptr);
  keyboard_reset();
  return op.seen();
}

}  // namespace faults
