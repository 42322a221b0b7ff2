// Every way out of the station runs the safety hooks: a stop signal at the
// next poll, a hook that hangs, a second stop signal, a fatal signal. Each
// case runs in a child process (a death test), as the hooks run only once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "platform/background.h"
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
  // Every signal whose default would end the station: the operator's stops,
  // a closed terminal, and what a system or a user may send. The status is
  // always 128 + the signal's number.
  const int real_time_first = SIGRTMIN, real_time_last = SIGRTMAX;
  for (const Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}, Case{SIGQUIT, 131},
                       Case{SIGUSR1, 138}, Case{SIGUSR2, 140}, Case{SIGALRM, 142}, Case{SIGXCPU, 152},
                       Case{SIGVTALRM, 154}, Case{SIGPROF, 155}, Case{SIGIO, 157}, Case{SIGPWR, 158},
                       Case{SIGSTKFLT, 144}, Case{real_time_first, 128 + real_time_first},
                       Case{real_time_last, 128 + real_time_last}}) {
    SCOPED_TRACE(strsignal(c.signal));
    EXPECT_EXIT(
        {
          install_reporting_hooks();
          std::raise(c.signal);
          // The handler only notes the request; reading the clock is no
          // safe point.
          for (int i = 0; i < 1000; ++i) platform::clock_ms();
          say("[still running]");
          platform::shutdown_poll();  // a safe point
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
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(
        {
          install_reporting_hooks();
          std::raise(sig);
        },
        ::testing::KilledBySignal(sig), "^\\[second emergency\\]\\[first emergency\\]$");
  }
}

// A fault in one of the station's own threads (a writer's) runs the
// emergency hooks there, as in the station's thread: the writers block
// every signal but their faults.
TEST(ShutdownDeathTest, AFaultInAWriterThreadRunsTheEmergencyHooks) {
  EXPECT_EXIT(
      {
        install_reporting_hooks();
        // (Raised in the thread, where a fault would come: a real one the
        // sanitizer builds would catch first.)
        platform::start_background_thread([] { std::raise(SIGSEGV); });
        for (;;) pause();
      },
      ::testing::KilledBySignal(SIGSEGV), "^\\[second emergency\\]\\[first emergency\\]$");
}

// The handler of a fault is bounded: an emergency hook that cannot finish
// (a write that waits for ever) ends the process after about 2 s all the
// same, with 128 + the fault's number, the hooks before it having run; and
// a second stop request is bounded alike.
TEST(ShutdownDeathTest, AnEmergencyThatCannotFinishEndsWithinItsBound) {
  struct Case {
    const char* what;
    int sig;
    bool second_stop;
  };
  for (const Case c : {Case{"a fault", SIGSEGV, false}, Case{"a second stop", SIGINT, true}}) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
          platform::shutdown_install_signal_handlers();
          platform::shutdown_add(nullptr, [] { say("[port emergency]"); });
          platform::shutdown_add(nullptr, [] { for (;;) pause(); });
          platform::shutdown_add(nullptr, [] { say("[high voltage emergency]"); });
          if (c.second_stop) std::raise(SIGTERM);
          std::raise(c.sig);
          for (;;) pause();
        },
        ::testing::ExitedWithCode(128 + c.sig), "^\\[high voltage emergency\\]$");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1500));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// The code a stop signal interrupts may be about to read errno: the handler
// leaves it as it was, even when its own wake-up write fails (here the wake
// pipe has no reader, so the write fails with EPIPE).
TEST(ShutdownDeathTest, StopSignalLeavesErrnoAsItWas) {
  for (int sig : {SIGTERM, SIGALRM}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(
        {
          install_reporting_hooks();
          close(platform::shutdown_wake_fd());
          errno = EDOM;
          std::raise(sig);
          say(errno == EDOM ? "[errno kept]" : "[errno changed]");
          platform::shutdown_poll();
        },
        ::testing::ExitedWithCode(128 + sig), "^\\[errno kept\\]\\[second normal\\]\\[first normal\\]");
  }
}

// A hook that finds the table full is not dropped: the station does not
// start. What that hook guards is made safe at once, then everything else,
// newest first, and the reason is printed.
TEST(ShutdownDeathTest, AHookPastAFullTableEndsTheStartUp) {
  EXPECT_EXIT(
      {
        platform::shutdown_install_signal_handlers();
        for (int i = 0; i < 16; ++i) platform::shutdown_add([] { say("[hook]"); }, [] { say("[emergency]"); });
        platform::shutdown_add([] { say("[one too many]"); }, [] { say("[emergency]"); });
        say("[not reached]");
      },
      ::testing::ExitedWithCode(2),
      "^\\[one too many\\](\\[hook\\]){16}pptest: more than 16 safety hooks: the station cannot promise a "
      "safe end and does not start\n$");
}

// A write past the file-size limit or into a pipe nobody reads fails with
// its own error, which the writer handles; its signal does not end the
// station.
TEST(ShutdownDeathTest, WriteFailureSignalsLeaveTheStationRunning) {
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    SCOPED_TRACE(strsignal(sig));
    EXPECT_EXIT(
        {
          install_reporting_hooks();
          std::raise(sig);
          platform::shutdown_poll();
          say("[still running]");
          platform::station_exit(0);
        },
        ::testing::ExitedWithCode(0), "^\\[still running\\]\\[second normal\\]\\[first normal\\]$");
  }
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
