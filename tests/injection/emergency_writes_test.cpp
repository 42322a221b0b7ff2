// The emergency road never waits for a reader: a fault (SIGSEGV) while the
// bus trace goes to a reader that reads no more, or while the terminal takes
// nothing, runs every emergency hook to its end at once, the high voltage's
// trace line and the terminal's restore left out rather than waited for.
// The stalled reader is the wrapped write(2) (wraps.h): it waits for ever on
// a descriptor that waits and fails with EAGAIN on one that does not, so a
// single emergency write on the station's own descriptor would hang the
// handler until its bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "injection/wraps.h"
#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/shutdown.h"
#include "platform/terminal.h"
#include "support/station_fixture.h"

namespace {

void say(const char* text) {
  const ssize_t r = write(STDERR_FILENO, text, std::strlen(text));
  (void)r;
}

class EmergencyWritesDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { injection::reset(); }
  void TearDown() override { injection::reset(); }
  testing_support::ScratchDir dir_;
};

// Ends well before the handler's bound (2 s): nothing waited.
void expect_quick(std::chrono::steady_clock::time_point start) {
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(EmergencyWritesDeathTest, ATraceWhoseReaderReadsNoMoreHoldsNoEmergencyLine) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        platform::clock_use_real();
        platform::shutdown_install_signal_handlers();
        platform::shutdown_add(nullptr, [] { say("[port released]"); });
        platform::shutdown_add(nullptr, [] {
          platform::trace_emergency_write(0x08, 0x00);
          say("[high voltage off, traced]");
        });
        platform::trace_open(open("trace.log", O_WRONLY | O_CREAT | O_APPEND, 0644), "# trace", "trace.log");
        injection::file_faults().stalled = "trace.log";
        // The trace's writer takes a line and is held in its write.
        platform::trace_bus_access('W', 0x08, 0x80);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::trace_bus_access('R', 0x08, 0xC6);
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "^\\[high voltage off, traced\\]\\[port released\\]$");
  expect_quick(start);
}

TEST_F(EmergencyWritesDeathTest, ATerminalThatTakesNothingHoldsNoRestore) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(3);
        const std::string slave = ptsname(master);
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0) _exit(4);
        dup2(fd, STDIN_FILENO);
        dup2(fd, STDOUT_FILENO);
        // Whatever the terminal library draws is read, until the terminal
        // stalls.
        std::thread([master] {
          char sink[256];
          while (read(master, sink, sizeof sink) > 0) {
          }
        }).detach();
        setenv("TERM", "xterm", 1);
        platform::shutdown_install_signal_handlers();
        platform::shutdown_add(nullptr, [] { say("[port released]"); });
        std::string error;
        if (!platform::terminal_open(error)) {
          say(error.c_str());
          _exit(5);
        }
        injection::file_faults().stalled = slave.substr(slave.rfind('/') + 1);
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "\\[port released\\]$");
  expect_quick(start);
}

}  // namespace
