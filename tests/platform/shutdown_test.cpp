// Every way out of the station runs the safety hooks: a stop signal at the
// next poll, a hook that hangs, a second stop signal, a fatal signal. Each
// case runs in a child process (a death test), as the hooks run only once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/shutdown.h"

namespace {

// The hooks report with write(), which is safe in a signal handler.
void say(const char* text) {
  ssize_t r = write(STDERR_FILENO, text, std::strlen(text));
  (void)r;
}

void install_reporting_hooks() {
  platform::shutdown_install_signal_handlers();
  platform::shutdown_add([] { say("[first normal]"); }, [] { say("[first emergency]"); });
  platform::shutdown_add([] { say("[second normal]"); }, [] { say("[second emergency]"); });
}

TEST(ShutdownDeathTest, StopSignalRunsTheNormalHooksNewestFirstAtTheNextPoll) {
  struct Case {
    int signal;
    int status;
  };
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGQUIT, 131}}) {
    SCOPED_TRACE(strsignal(c.signal));
    EXPECT_EXIT(
        {
          install_reporting_hooks();
          std::raise(c.signal);
          say("[still running]");  // the handler only notes the request
          platform::clock_ms();    // a safe point
          say("[not reached]");
        },
        ::testing::ExitedWithCode(c.status),
        "\\[still running\\]\\[second normal\\]\\[first normal\\]pptest: stopped by signal");
  }
}

TEST(ShutdownDeathTest, NormalExitRunsEachHookOnce) {
  EXPECT_EXIT(
      {
        install_reporting_hooks();
        platform::shutdown_run();
        platform::station_exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[second normal\\]\\[first normal\\]$");
}

TEST(ShutdownDeathTest, SecondStopSignalRunsTheEmergencyHooksAtOnce) {
  EXPECT_EXIT(
      {
        install_reporting_hooks();
        std::raise(SIGTERM);
        std::raise(SIGINT);
        say("[not reached]");
      },
      ::testing::ExitedWithCode(130), "^\\[second emergency\\]\\[first emergency\\]pptest: stopped\n$");
}

TEST(ShutdownDeathTest, FatalSignalRunsTheEmergencyHooksAndStillKills) {
  EXPECT_EXIT(
      {
        install_reporting_hooks();
        std::raise(SIGSEGV);
      },
      ::testing::KilledBySignal(SIGSEGV), "^\\[second emergency\\]\\[first emergency\\]$");
}

// A hook that never returns (a terminal that takes no more output, say): the
// watchdog still runs the emergency hooks of everything, after about 2 s.
TEST(ShutdownDeathTest, HangingNormalHookIsOvertakenByTheEmergencyHooks) {
  EXPECT_EXIT(
      {
        platform::shutdown_install_signal_handlers();
        platform::shutdown_add([] { say("[port normal]"); }, [] { say("[port emergency]"); });
        platform::shutdown_add([] { for (;;) pause(); }, [] { say("[terminal emergency]"); });
        std::raise(SIGTERM);
        platform::shutdown_poll();
      },
      ::testing::ExitedWithCode(143), "^\\[terminal emergency\\]\\[port emergency\\]$");
}

// A stop request that the program does not honour within a second (stuck
// away from every poll): the emergency hooks run from the alarm.
TEST(ShutdownDeathTest, StopSignalWithoutAPollEndsAfterTheGraceTime) {
  EXPECT_EXIT(
      {
        install_reporting_hooks();
        std::raise(SIGHUP);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(129), "^\\[second emergency\\]\\[first emergency\\]$");
}

}  // namespace
