// The keyboard's mark of the station's waits for the operator: what a test
// in a terminal reads to know that a key it sends now will be read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "support/terminal_stand_in.h"

namespace {

using namespace platform;

// A terminal stand-in: the pump records what the mark and the screen looked
// like at each call, and hands over the next key when the program waits.
class KeyWaitMark : public testing::Test {
 protected:
  void SetUp() override {
    clock_use_virtual();
    keyboard_reset();
    keyboard_set_wait_mark(&waits_, &waiting_);
    view_.emplace();
    view_->on_present = [this] { ++presents_; };
    input_.emplace([this](int64_t max_block_us) {
      calls_.push_back(Call{max_block_us, waits_, waiting_, presents_});
      if (max_block_us < 0 && !typed_.empty()) {
        key_push(typed_.front());
        typed_.erase(typed_.begin());
        return true;
      }
      return false;
    });
  }
  void TearDown() override {
    input_.reset();
    view_.reset();
    keyboard_set_wait_mark(nullptr, nullptr);
    keyboard_reset();
    clock_use_real();
  }

  struct Call {
    int64_t max_block_us;
    uint64_t waits;
    uint8_t waiting;
    int presents;
  };
  uint64_t waits_ = 0;
  uint8_t waiting_ = 0;
  int presents_ = 0;
  std::vector<uint16_t> typed_;
  std::vector<Call> calls_;
  std::optional<testing_support::ViewStandIn> view_;
  std::optional<testing_support::InputStandIn> input_;
};

// A read that finds no key waits, and says so while it waits, after the
// screen was brought up to date; the wait is over once the key is taken.
TEST_F(KeyWaitMark, AReadThatWaitsIsMarkedWhileItWaits) {
  typed_ = {key_enter, key_esc};
  EXPECT_EQ(bios_key_read(), key_enter);
  EXPECT_EQ(waits_, 1u);
  EXPECT_EQ(waiting_, 0);
  EXPECT_EQ(bios_key_read(), key_esc);
  EXPECT_EQ(waits_, 2u);
  EXPECT_EQ(waiting_, 0);

  ASSERT_EQ(calls_.size(), 2u);
  for (size_t i = 0; i < calls_.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(calls_[i].max_block_us, 0);
    EXPECT_EQ(calls_[i].waits, i + 1);
    EXPECT_EQ(calls_[i].waiting, 1);
    EXPECT_GT(calls_[i].presents, 0) << "the screen is presented before the wait";
  }
  EXPECT_GT(calls_[1].presents, calls_[0].presents);
}

// What never waits for the operator leaves the mark as it is: a key that is
// there already, a key check that finds nothing (a poll loop on a card), the
// second half of an extended key.
TEST_F(KeyWaitMark, WhatDoesNotWaitForTheOperatorIsNotMarked) {
  key_push(key_f2);
  EXPECT_EQ(bios_key_read(), key_f2);
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(bios_key_ready());
  EXPECT_FALSE(dos_kbhit());
  key_push(key_home);
  EXPECT_EQ(dos_getche(), 0);
  EXPECT_EQ(dos_getche(), key_home >> 8);
  EXPECT_EQ(waits_, 0u);
  EXPECT_EQ(waiting_, 0);
  for (const Call& c : calls_) EXPECT_GE(c.max_block_us, 0);
}

// A wait the terminal ends without a key (a resize, an F12 for the rig)
// and the wait after it are two waits: a test that resized the terminal
// learns from the count that the station has seen it. A wait that only ran
// out (the look at the guardian every so often) goes on as the same wait,
// so that a key on its way is not taken for read.
TEST_F(KeyWaitMark, AWakeWithoutAKeyBeginsANewWaitAndARunOutWaitGoesOn) {
  struct Case {
    const char* what;
    std::vector<bool> wakes;  // what came at each wake before the key: something (true) or nothing
    uint64_t waits;
  };
  const Case cases[] = {
      {"a resize", {true}, 2},
      {"two resizes", {true, true}, 3},
      {"ran out twice", {false, false}, 1},
      {"ran out, a resize, ran out", {false, true, false}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waits_ = 0;
    size_t wake = 0;
    input_->on_pump = [&](int64_t max_block_us) {
      if (max_block_us == 0) return false;
      if (wake < c.wakes.size()) return static_cast<bool>(c.wakes[wake++]);
      key_push(key_f8);
      return true;
    };
    EXPECT_EQ(bios_key_read(), key_f8);
    EXPECT_EQ(waits_, c.waits);
    EXPECT_EQ(waiting_, 0);
  }
  // The next read is a wait of its own, whatever the last one's end.
  input_->on_pump = [](int64_t max_block_us) {
    if (max_block_us != 0) key_push(key_esc);
    return max_block_us != 0;
  };
  waits_ = 0;
  EXPECT_EQ(bios_key_read(), key_esc);
  EXPECT_EQ(waits_, 1u);
}

}  // namespace
