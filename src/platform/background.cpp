#include "platform/background.h"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace platform {

void start_background_thread(void (*body)()) {
  // The new thread inherits the mask in force when it is made.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  std::thread(body).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace platform
