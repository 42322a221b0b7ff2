// Stand-ins for the terminal renderer, for tests of what the console and the
// keyboard hand it: each installs itself for its lifetime, and each of its
// calls does what the test gives it (nothing, by default).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/console.h"
#include "platform/keyboard.h"

namespace testing_support {

// The console's view: present, refresh (unset: a present), ring.
class ViewStandIn final : public platform::ConsoleView {
 public:
  ViewStandIn() { platform::console_set_view(this); }
  ~ViewStandIn() { platform::console_set_view(nullptr); }
  ViewStandIn(const ViewStandIn&) = delete;
  ViewStandIn& operator=(const ViewStandIn&) = delete;

  std::function<void()> on_present = [] {};
  std::function<void()> on_refresh;
  std::function<void()> on_ring = [] {};

  void present() override { on_present(); }
  void refresh() override { on_refresh ? on_refresh() : on_present(); }
  void ring() override { on_ring(); }
};

// The keyboard's input: the pump.
class InputStandIn final : public platform::KeyInput {
 public:
  explicit InputStandIn(std::function<bool(int64_t max_block_us)> pump) : on_pump(std::move(pump)) {
    platform::keyboard_set_input(this);
  }
  ~InputStandIn() { platform::keyboard_set_input(nullptr); }
  InputStandIn(const InputStandIn&) = delete;
  InputStandIn& operator=(const InputStandIn&) = delete;

  std::function<bool(int64_t max_block_us)> on_pump;

  bool pump(int64_t max_block_us) override { return on_pump(max_block_us); }
};

}  // namespace testing_support
