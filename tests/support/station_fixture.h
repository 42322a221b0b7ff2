// Test fixture for the station's program code: the virtual clock, a blank
// screen model, an operator who presses scripted keys one at a time, and a
// scratch directory as the current directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {

// The station as at power-on, for a test or a session of its own: the
// virtual clock (advancing step_us at every read), a blank screen, an empty
// keyboard, and every global of the program at its start value (board
// number, PCB type, text_line, the file list's page and positions, the
// port's addresses). The port's backend is the caller's.
void reset_station(uint32_t clock_step_us = 2);

// Thrown when the program waits for a key and the script has none left: it
// ends a run at the point where the operator would have to act next.
struct OperatorGone : std::runtime_error {
  OperatorGone() : std::runtime_error("the program waits for a key the script does not have") {}
};

// A fresh directory, made the current one for the object's lifetime.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

class StationFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Keys the operator presses, each one only when the program waits for a
  // key (a blocking read), so that key flushing never eats them.
  void press(std::initializer_list<uint16_t> keys);
  void press(uint16_t key) { press({key}); }
  // Printable characters as key presses, '\r' as Enter.
  void type(const std::string& text);
  // The operator answers every key wait at once with Enter, however many
  // there are (the screen at each wait is kept in seen_ all the same).
  void acknowledge_every_key_wait();
  int keys_left() const { return static_cast<int>(script_.size()); }

  // Run f until it returns or waits for a key the script does not have.
  // Returns true when f returned by itself.
  template <class F>
  bool run_until_idle(F&& f) {
    try {
      f();
      return true;
    } catch (const OperatorGone&) {
      return false;
    }
  }

  // The screen: a row as text (80 columns, or a part of it).
  static std::string row(int r);
  static std::string row(int r, int column, int length);
  // A row with trailing blanks removed.
  static std::string trimmed(int r);
  // The whole screen, one line a row, trailing blanks removed (for messages).
  static std::string screen();

  // A row's first columns (trailing blanks removed) as the screen showed it
  // at the operator's n-th key wait.
  std::string row_seen(size_t wait, int r, int columns = 80) const;
  // Whether the screen at any key wait showed text at the start of a row.
  bool saw(int r, const std::string& text) const;
  // Whether the message row showed text (trailing blanks removed) at any
  // moment, however soon another message took its place.
  bool message_shown(const std::string& text) const;

  // The screen as the operator saw it each time the program waited for a
  // scripted key, in order (the last entry is the wait that found none left).
  std::vector<std::string> seen_;
  // The cursor shape at each of those waits.
  std::vector<uint16_t> shapes_seen_;
  // The message row (trailing blanks removed) each time it changed.
  std::vector<std::string> messages_;

  std::deque<uint16_t> script_;
};

// A station fixture with a fresh scratch directory at every SetUp (so that a
// test may call SetUp again per case) and the DOS clock fixed at
// 05/09/96 14:07:33 for the result files.
class DatedStationFixture : public StationFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::optional<ScratchDir> dir;
};

}  // namespace testing_support
