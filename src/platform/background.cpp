#include "platform/background.h"

#include <pthread.h>

#include <csignal>
#include <thread>

#include "platform/clock.h"
#include "platform/guardian.h"

namespace platform {

void start_background_thread(void (*body)()) {
  // The new thread inherits the mask in force when it is made: every signal
  // blocked but the faults of the thread itself, whose handler must run
  // where the fault is (blocked, the kernel would end the process without
  // it, and the high voltage would not be switched off first).
  sigset_t all, before;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&all, sig);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread(body).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

uint64_t handed_over_age_us(uint64_t since_us, uint64_t since_ns) {
  const uint64_t now = time_us();
  const uint64_t station_us = now > since_us ? now - since_us : 0;
  const uint64_t real_us = (guardian_clock_ns() - since_ns) / 1000;
  return station_us < real_us ? station_us : real_us;
}

}  // namespace platform
