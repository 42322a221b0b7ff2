/*
 * Puts the station's globals and the platform layer into a known state and drives the program with
 * a scripted operator. SetUp installs two hooks that capture the fixture: one logs the message row
 * at screen writes, the other feeds keys from script_ when a read blocks. Each such wait first
 * stores the screen in seen_, which row_seen and saw search afterwards. Scripted keys go in after
 * SetUp, because it clears the script, and TearDown removes both hooks.
 */
#include "support/station_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "bus/bus.h"
#include "measure/high_voltage.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "records/file_list.h"
#include "station/station.h"

namespace testing_support {

ScratchDir::ScratchDir() {
  // The process id and the counter together keep directories apart, both between parallel test
  // processes and within one; a leftover under the same name is removed below.
  static std::atomic<unsigned> serial{0};
  previous_ = std::filesystem::current_path();
  path_ = std::filesystem::temp_directory_path() /
          ("pptest-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
  std::filesystem::current_path(path_);
}

ScratchDir::~ScratchDir() {
  // The error code overloads keep the destructor from throwing. The current directory is restored
  // before the deletion, and the owner's permissions come back first in case a test took them away
  // from the directory.
  std::error_code ec;
  std::filesystem::current_path(previous_, ec);
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void reset_station(uint32_t clock_step_us) {
  platform::clock_use_virtual(clock_step_us);
  platform::console_reset();
  clear_alarm_notice();
  platform::keyboard_reset();
  board_number = 0;
  pcb_type = 'X';
  bf_switch_key = 0;
  text_line[0] = '\0';
  clear_file_page();
  list_top = 1;
  list_cursor = 1;
  list_prev_top = 1;
  port_base = 0;
  status_port = 0;
  control_port = 0;
  bus_select_in_stop();
  bus_hv_watchdog = false;
  hv_forget_charged_plug();
  platform::keyboard_set_wait_duty(nullptr);
}

void StationFixture::SetUp() {
  platform::port_set_backend(nullptr);
  reset_station();
  script_.clear();
  seen_.clear();
  shapes_seen_.clear();
  messages_.clear();
  // The message row at every write: a row whose work area is blank is one
  // being cleared (the rest of the row follows).
  platform::console_set_write_hook([this] {
    std::string text = trimmed(message_row);
    // An entirely blank row gives npos, which also passes this comparison and is dropped.
    if (text.find_first_not_of(' ') >= static_cast<size_t>(work_area_columns)) return;
    if (messages_.empty() || messages_.back() != text) messages_.push_back(std::move(text));
  });
  platform::keyboard_set_feeder([this](bool blocking) {
    // Keys still pending are read first, so each wait takes at most one key from the script.
    if (!blocking || platform::keys_pending() > 0) return;
    // Recorded before the script is checked, so the wait that throws OperatorGone leaves its
    // screen too.
    seen_.push_back(screen());
    shapes_seen_.push_back(platform::con_get_cursor_shape());
    if (script_.empty()) throw OperatorGone();
    platform::key_push(script_.front());
    script_.pop_front();
  });
}

void StationFixture::TearDown() {
  // The hooks hold this and must not outlive the fixture.
  platform::console_set_write_hook(nullptr);
  platform::keyboard_set_feeder(nullptr);
  platform::keyboard_reset();
  platform::port_set_backend(nullptr);
}

void DatedStationFixture::SetUp() {
  StationFixture::SetUp();
  // The old directory's destructor restores the current directory before the new one saves it as
  // previous_.
  dir.reset();
  dir.emplace();
  platform::dos_clock_fix(1996, 5, 9, 14, 7, 33);
}

void DatedStationFixture::TearDown() {
  platform::dos_clock_release();
  StationFixture::TearDown();
}

void StationFixture::press(std::initializer_list<uint16_t> keys) {
  for (uint16_t k : keys) script_.push_back(k);
}

void StationFixture::acknowledge_every_key_wait() {
  // Replaces the feeder from SetUp: script_ is no longer consumed and OperatorGone no longer
  // thrown, so the program must end by itself.
  platform::keyboard_set_feeder([this](bool blocking) {
    if (!blocking || platform::keys_pending() > 0) return;
    seen_.push_back(screen());
    shapes_seen_.push_back(platform::con_get_cursor_shape());
    platform::key_push(platform::key_enter);
  });
}

void StationFixture::type(const std::string& text) {
  for (char c : text) script_.push_back(c == '\r' ? uint16_t{platform::key_enter} : platform::bios_code_for_char(c));
}

std::string StationFixture::row(int r) { return platform::screen_row_text(r); }

std::string StationFixture::row(int r, int column, int length) {
  return platform::screen_text(r, column, length);
}

std::string StationFixture::trimmed(int r) {
  std::string s = row(r);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string StationFixture::row_seen(size_t wait, int r, int columns) const {
  const std::string& s = seen_.at(wait);
  size_t start = 0;
  // Rows count from 1: for r = 3 two newlines are skipped. This relies on screen() ending every
  // row with one.
  for (int i = 1; i < r; ++i) start = s.find('\n', start) + 1;
  const size_t end = s.find('\n', start);
  std::string text = s.substr(start, std::min(static_cast<size_t>(columns), end - start));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool StationFixture::message_shown(const std::string& text) const {
  // The whole trimmed row must match, whereas saw accepts a prefix.
  return std::find(messages_.begin(), messages_.end(), text) != messages_.end();
}

bool StationFixture::saw(int r, const std::string& text) const {
  for (size_t wait = 0; wait < seen_.size(); ++wait)
    if (row_seen(wait, r).compare(0, text.size(), text) == 0) return true;
  return false;
}

std::string StationFixture::screen() {
  std::string s;
  for (int r = 1; r <= platform::screen_rows; ++r) s += trimmed(r) + "\n";
  return s;
}

}  // namespace testing_support
