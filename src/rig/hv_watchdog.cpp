// The high-voltage watchdog circuit and its process (see hv_watchdog.h).
#include "rig/hv_watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "rig/rig.h"

namespace rig {
namespace {

// While the high voltage is off at the connector there is nothing to open:
// the process looks again this often, in case the station has switched it
// on meanwhile (and then stops at once).
constexpr uint64_t idle_look_ns = 10'000'000;

uint64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

// The process itself: only calls that are safe after a fork of a process
// with threads (no allocation, no locks), until it ends.
[[noreturn]] void watch(const WatchdogLine& line, RigOutputs& outputs, const WatchdogPeriod& period, int end_fd) {
  const auto pid = static_cast<int32_t>(getpid());
  for (;;) {
    const uint64_t now = monotonic_ns();
    const uint64_t next = hv_watchdog_look(line, outputs, period, now, pid);
    const uint64_t wait_ns = next > now ? next - now : 0;
    const timespec timeout{static_cast<time_t>(wait_ns / 1000000000ULL), static_cast<long>(wait_ns % 1000000000ULL)};
    pollfd p{end_fd, POLLIN, 0};
    const int ready = ppoll(&p, 1, &timeout, nullptr);
    // Every holder of the rig has closed its end (or the pipe is gone).
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL | POLLIN))) _exit(0);
    if (ready < 0 && errno != EINTR) _exit(1);
  }
}

// In the first child: a session of its own (no terminal, no process group
// of the station's), and the watchdog one fork further, so that it is no
// child of the station's either.
[[noreturn]] void start_in_child(WatchdogLine& line, RigOutputs& outputs, const WatchdogPeriod& period,
                                 int end_fd) {
  if (setsid() < 0) _exit(1);
  const pid_t pid = fork();
  if (pid > 0) line.pid.store(static_cast<int32_t>(pid));
  if (pid != 0) _exit(pid < 0 ? 1 : 0);
  prctl(PR_SET_NAME, "rig-watchdog", 0, 0, 0);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Nothing of the station's stays open here: not its terminal, not its
  // files, not its guardian's pipes (a reader of the station's output sees
  // its end when the station ends). The end of the pipe goes to 3.
  const int null = open("/dev/null", O_RDWR);
  if (null < 0 || dup2(end_fd, 3) < 0) _exit(1);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
  close_range(4, ~0U, 0);
  watch(line, outputs, period, 3);
}

}  // namespace

WatchdogPeriod watchdog_period(double ms, uint32_t speed) {
  WatchdogPeriod p;
  p.ns = static_cast<uint64_t>(std::llround(ms * 1e6));
  p.rig_us = static_cast<uint64_t>(std::llround(ms * 1e3 * (speed < 1 ? 1 : speed)));
  return p;
}

uint64_t hv_watchdog_look(const WatchdogLine& line, RigOutputs& outputs, const WatchdogPeriod& period,
                          uint64_t now_ns, int32_t pid) {
  std::atomic_ref<uint8_t> hv_on(outputs.hv_on);
  if (hv_on.load(std::memory_order_acquire) == 0) return now_ns + idle_look_ns;
  const uint64_t rise_ns = line.last_rise_ns.load(std::memory_order_acquire);
  const uint64_t rise_rig_us = line.last_rise_rig_us.load(std::memory_order_acquire);
  const bool ever = line.rises.load(std::memory_order_acquire) != 0;
  const uint64_t opens_ns = rise_ns + period.ns;
  if (ever && now_ns <= opens_ns) return opens_ns + 1;
  // The period has ended without a rise: the relay opened at its end (the
  // circuit does not wait for this process to look).
  outputs.hv_changed_ns = ever ? opens_ns : now_ns;
  outputs.hv_changed_rig_us = ever ? rise_rig_us + period.rig_us : outputs.hv_changed_rig_us;
  outputs.hv_changed_by = pid;
  hv_on.store(0, std::memory_order_release);
  return now_ns + idle_look_ns;
}

int hv_watchdog_start(WatchdogLine& line, RigOutputs& outputs, const WatchdogPeriod& period,
                      std::string& error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    error = std::string("no pipe for the high-voltage watchdog: ") + std::strerror(errno);
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    error = std::string("the high-voltage watchdog could not be started: ") + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return -1;
  }
  if (child == 0) {
    close(ends[1]);
    start_in_child(line, outputs, period, ends[0]);
  }
  close(ends[0]);
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(child, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == child && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    error = "the high-voltage watchdog could not be started";
    close(ends[1]);
    return -1;
  }
  return ends[1];
}

}  // namespace rig
