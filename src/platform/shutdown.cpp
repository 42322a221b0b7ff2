#include "platform/shutdown.h"

#include "platform/coverage.h"
#include "platform/reopen.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

struct Hook {
  SafeHook normal;
  SafeHook emergency;
};

// Fixed storage: the handler walks it without allocating. A hook is written
// in full before the count that includes it is published (release), and a
// handler reads the count before the hooks (acquire), so a signal between
// the two never finds half a hook.
constexpr int max_hooks = 16;
Hook hooks[max_hooks];
std::atomic<int> hook_count{0};
// The normal hooks have begun / have all run; the emergency hooks have begun.
std::atomic<int> normal_started{0};
std::atomic<int> normal_finished{0};
std::atomic<int> emergency_started{0};
std::atomic<int> stop_signal{0};
// A fault of the program (SIGSEGV and the like) is being made safe.
std::atomic<int> fatal_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need lock-free flags");

// Every handler leaves errno as it found it: the code it interrupted may be
// about to read errno of a call that just failed.
class KeptErrno {
 public:
  KeptErrno() : saved_(errno) {}
  ~KeptErrno() { errno = saved_; }
  KeptErrno(const KeptErrno&) = delete;
  KeptErrno& operator=(const KeptErrno&) = delete;

 private:
  int saved_;
};
// The self-pipe of the stop signals: a byte in it wakes a blocked wait.
int wake_pipe[2] = {-1, -1};

// How long the normal hooks may take after a stop signal before the
// emergency hooks take over (a terminal that no longer takes output can
// block the normal restore), and how long the emergency hooks may take
// after a fault before the process ends all the same.
constexpr unsigned shutdown_watchdog_s = 2;
constexpr unsigned emergency_bound_s = 2;

// Standard error opened afresh without waiting (a description of its own):
// the handlers' words never wait for a terminal or a pipe that takes
// nothing. -1: they are not said.
int stderr_without_waiting = -1;

std::vector<std::string>& notes() {
  static std::vector<std::string> n;
  return n;
}

// From a handler: everything the normal hooks have not finished is made
// safe again, with async-signal-safe calls only.
void run_emergency_hooks() {
  if (normal_finished.load() || emergency_started.exchange(1)) return;
  for (int i = hook_count.load(std::memory_order_acquire) - 1; i >= 0; --i)
    if (hooks[i].emergency) hooks[i].emergency();
}

void write_str(const char* s) {
  if (stderr_without_waiting < 0) return;
  ssize_t r = write(stderr_without_waiting, s, std::strlen(s));
  (void)r;
}

// The end of a handler's process, its coverage counts written out first.
[[noreturn]] void end_now(int status) {
  coverage_write_out();
  _exit(status);
}

// A fault of the program itself, in whichever thread: the emergency hooks,
// bounded by an alarm (a hook that cannot finish must not keep the process
// holding the port), then the process dies of the fault.
void on_fatal(int sig) {
  const KeptErrno kept;
  fatal_signal.store(sig);
  alarm(emergency_bound_s);
  run_emergency_hooks();
  coverage_write_out();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void on_stop(int sig);

void on_alarm(int sig) {
  const KeptErrno kept;
  // The bound on the emergency hooks after a fault: the process ends now.
  if (const int fault = fatal_signal.load()) end_now(128 + fault);
  // An alarm from outside, with no stop under way, is a stop request like
  // any other.
  if (!stop_signal.load() && !normal_started.load()) {
    on_stop(sig);
    return;
  }
  // The station's own watchdog: the program did not reach a safe point in
  // time after a stop request, or the normal hooks did not finish in time.
  // (The emergency hooks never take long; should one all the same, a second
  // alarm ends the process.)
  alarm(emergency_bound_s);
  fatal_signal.store(sig);
  run_emergency_hooks();
  const int stopped_by = stop_signal.load();
  end_now(128 + (stopped_by ? stopped_by : sig));
}

void wake_waiters() {
  if (wake_pipe[1] >= 0) {
    const ssize_t r = write(wake_pipe[1], "s", 1);
    (void)r;
  }
}

void on_stop(int sig) {
  const KeptErrno kept;
  if (stop_signal.exchange(sig)) {
    // A second stop request: do not wait for the program any longer (nor,
    // should one hang, for the emergency hooks).
    fatal_signal.store(sig);
    alarm(emergency_bound_s);
    run_emergency_hooks();
    write_str("pptest: stopped\n");
    end_now(128 + sig);
  }
  wake_waiters();
  alarm(1);
}

}  // namespace

void shutdown_add(SafeHook normal, SafeHook emergency) {
  const int count = hook_count.load(std::memory_order_relaxed);
  if (count >= max_hooks) {
    // What this hook guards could not be made safe at the end: the station
    // does not start. It is made safe now, the rest follows as always.
    if (normal) normal();
    shutdown_note("more than " + std::to_string(max_hooks) +
                  " safety hooks: the station cannot promise a safe end and does not start");
    station_exit(2);
  }
  hooks[count] = Hook{normal, emergency};
  hook_count.store(count + 1, std::memory_order_release);
}

void shutdown_run() {
  if (emergency_started.load() || normal_started.exchange(1)) return;
  for (int i = hook_count.load(std::memory_order_acquire) - 1; i >= 0; --i)
    if (hooks[i].normal) hooks[i].normal();
  normal_finished = 1;
  for (const std::string& n : notes()) std::fprintf(stderr, "pptest: %s\n", n.c_str());
  std::fflush(stderr);
}

void shutdown_note(const std::string& line) { notes().push_back(line); }

int shutdown_wake_fd() { return wake_pipe[0]; }

void shutdown_wake() { wake_waiters(); }

void shutdown_install_signal_handlers() {
  if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
  if (stderr_without_waiting < 0)
    stderr_without_waiting = reopen_descriptor(STDERR_FILENO, O_WRONLY | O_APPEND | O_NONBLOCK);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  // Every signal whose default would end the station asks for the safe end:
  // the operator's stops, a closed terminal, and the signals a system or a
  // user may send (resource limits, timers, user and real-time signals).
  sa.sa_handler = on_stop;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,
                  SIGPWR, SIGSTKFLT})
    sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  // A fault of the program itself: make safe at once, then die of it.
  sa.sa_handler = on_fatal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigaction(sig, &sa, nullptr);
  // A write past the file-size limit or into a pipe nobody reads fails with
  // its own error (EFBIG, EPIPE), which the station handles where it writes
  // (a result line, the bus trace); the signal that comes with it must not
  // end a test.
  sa.sa_handler = SIG_IGN;
  sa.sa_flags = 0;
  for (int sig : {SIGPIPE, SIGXFSZ}) sigaction(sig, &sa, nullptr);
}

void shutdown_poll() {
  // Hooks that are already running (or have run) finish undisturbed.
  const int sig = stop_signal.load();
  if (!sig || normal_started.load() || emergency_started.load()) return;
  // A watchdog over the normal hooks: should one hang, the emergency hooks
  // still leave the station safe.
  alarm(shutdown_watchdog_s);
  shutdown_run();
  alarm(0);
  std::fprintf(stderr, "pptest: stopped by signal %d (%s)\n", sig, strsignal(sig));
  std::fflush(stderr);
  coverage_write_out();
  std::_Exit(128 + sig);
}

void station_exit(int status) {
  shutdown_run();
  std::exit(status);
}

}  // namespace platform
