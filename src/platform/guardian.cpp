// The guardian (see guardian.h).
#include "platform/guardian.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/shutdown.h"

namespace platform {
namespace {

// How long the station waits for the guardian's answer at start-up, and at
// its own end for the guardian to finish (the watchdog of the shutdown
// allows two seconds for every hook together).
constexpr int start_answer_ms = 5000;
constexpr int end_wait_ms = 1000;
// The guardian's work after the station's end is bounded: a port that
// someone else holds must not keep it waiting for ever.
constexpr unsigned work_limit_s = 10;
// How often the guardian looks at the station while the high voltage is on,
// and how often it shows that it is alive otherwise.
constexpr int armed_period_ms = 20;
constexpr int idle_period_ms = 100;
// A guardian whose sign of life has not moved for this long does not answer
// (stuck, or looping): the station counts it as gone. (One that ends or is
// stopped tells the station at once, through its pipe or SIGCHLD, so that a
// wait for a key needs no wake-ups to notice.)
constexpr int64_t silent_limit_ns = 700'000'000;

uint64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

// What the station and the guardian share (memory mapped before the fork):
// the dead man's switch and the guardian's sign of life.
struct Watch {
  std::atomic<uint32_t> armed{0};       // the station: the high voltage is on
  std::atomic<uint64_t> progress{0};    // the station: steps of its measurement
  std::atomic<uint32_t> tripped{0};     // the guardian: a GuardianTrip, not yet taken
  std::atomic<int32_t> trip_writer{0};  // the writer whose write was stuck
  std::atomic<uint64_t> pending_since_ns[guardian_writers]{};  // the writers
  std::atomic<uint64_t> guardian_alive{0};  // the guardian: counts up while it watches
};
static_assert(std::atomic<uint64_t>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free);

Watch unshared_watch;
Watch* watch = &unshared_watch;

// Mapped once, shared with every guardian forked after it.
void map_watch() {
  if (watch != &unshared_watch) return;
  void* p = mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p != MAP_FAILED) watch = new (p) Watch{};
}

// What the station tells the guardian, one whole message per write (well
// under PIPE_BUF, so a message is never split or mixed).
struct Message {
  char kind;  // 'W' the final write, 'T' the station's terminal modes, 'A' armed
  uint8_t address;
  uint8_t value;
  uint8_t count;
  uint16_t base;
  PortWrite writes[guardian_max_writes];
  struct termios modes;
};
static_assert(sizeof(Message) <= PIPE_BUF);

// The station's side.
struct Station {
  int pid = 0;
  int to_guardian = -1;    // the writing end only the station holds
  int from_guardian = -1;  // its answer at start; its end when it has finished
  int terminal_fd = -1;
  // For a new guardian: the port, and what the old one was told.
  GuardianPort* port = nullptr;
  Message final_write{};
  bool have_final_write = false;
  Message modes{};
  bool have_modes = false;
  // The guardian's sign of life as last seen, and when it last moved.
  uint64_t alive_seen = 0;
  uint64_t alive_moved_ns = 0;
  uint64_t checked_ns = 0;
  bool gone = false;  // the pipe says it has gone (EPIPE, or its end)
  int unreaped = 0;   // an ended guardian not yet reaped
  void (*gone_listener)() = nullptr;
  bool required = false;
};
Station station;

// A child of the station changed state (the guardian ended or was
// stopped): the next check looks at once, and the waits wake for it.
volatile sig_atomic_t child_changed = 0;

void on_child(int) {
  const int saved = errno;
  child_changed = 1;
  shutdown_wake();
  errno = saved;
}

// SIGCHLD also for a child that stops (no SA_NOCLDSTOP).
void install_child_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_child;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGCHLD, &sa, nullptr);
}

// The guardian has ended or is stopped (its state is left to be reaped).
bool guardian_stopped_or_ended(int pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == pid;
}

void send(const Message& m) {
  if (station.to_guardian < 0) return;
  ssize_t n;
  do {
    n = write(station.to_guardian, &m, sizeof m);
  } while (n < 0 && errno == EINTR);
  // No reader any more: the guardian has gone (the check reaps it and says so).
  if (n < 0 && errno == EPIPE) station.gone = true;
}

bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// --- the guardian's process ---------------------------------------------

struct Guarded {
  Message final_write{};
  bool have_final_write = false;
  struct termios start_modes {};
  bool have_start_modes = false;
  struct termios station_modes {};
  bool have_station_modes = false;
};

// The guardian's trace lines go through a thread of its own: a trace that
// cannot be written (a stopped reader, a frozen disk) must never keep the
// guardian from its watch. Lines go to it through a pipe (each line well
// under PIPE_BUF, so whole); it says through another that it has finished.
struct TraceLines {
  int to_writer = -1;
  int done = -1;
};
TraceLines trace_lines;

void start_trace_writer() {
  int lines[2], done[2];
  if (pipe2(lines, O_CLOEXEC) != 0) return;
  if (pipe2(done, O_CLOEXEC) != 0) {
    close(lines[0]);
    close(lines[1]);
    return;
  }
  fcntl(lines[1], F_SETFL, O_NONBLOCK);
  std::thread([from = lines[0], finished = done[1]] {
    char line[256];
    for (;;) {
      const ssize_t n = read(from, line, sizeof line);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      trace_write_whole(line, static_cast<size_t>(n));
    }
    close(finished);
  }).detach();
  trace_lines = TraceLines{lines[1], done[0]};
}

void trace_line(uint8_t address, uint8_t value, const char* what) {
  if (trace_lines.to_writer < 0) return;
  char line[256];
  const size_t n = trace_format_guardian(line, sizeof line, address, value, static_cast<long>(getpid()), what);
  if (n > 0 && write(trace_lines.to_writer, line, n) < 0) {
  }
}

// The last lines are written, or the bound is over.
void finish_trace_lines(int limit_ms) {
  if (trace_lines.to_writer < 0) return;
  close(trace_lines.to_writer);
  trace_lines.to_writer = -1;
  pollfd p{trace_lines.done, POLLIN, 0};
  while (poll(&p, 1, limit_ms) < 0 && errno == EINTR) {
  }
}

// One whole message; false at the end of the pipe (the station has gone).
bool read_message(int fd, Message& m) {
  size_t done = 0;
  while (done < sizeof m) {
    const ssize_t n = read(fd, reinterpret_cast<char*>(&m) + done, sizeof m - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void answer(int fd, const char* text, size_t length) {
  if (write(fd, text, length) < 0) {
  }
}

// The terminal gets its start modes back while it is still in the station's
// (or, if the station never said, while it is not in the start modes): once
// the station's own restore or the shell has set other modes, they stay.
void give_terminal_back(const Guarded& g, int fd) {
  if (!g.have_start_modes) return;
  struct termios now {};
  if (tcgetattr(fd, &now) != 0) return;
  const bool left_by_station =
      g.have_station_modes ? same_modes(now, g.station_modes) : !same_modes(now, g.start_modes);
  if (left_by_station) tcsetattr(fd, TCSANOW, &g.start_modes);
}

void write_final(GuardianPort& port, const Message& w) {
  for (int i = 0; i < w.count; ++i) port.out(w.writes[i].address, w.writes[i].value);
}

// The dead man's switch, as the guardian keeps it: the station's progress
// as last seen and when it last moved.
struct Switch {
  bool armed = false;
  uint64_t progress = 0;
  uint64_t moved_ns = 0;
};

// Once per look while armed: trips (switches the high voltage off, tells
// the station, traces why) when the station has made no progress for too
// long or one of its writes is stuck.
void watch_station(GuardianPort& port, const Guarded& g, Switch& s) {
  const uint64_t now = monotonic_ns();
  if (!watch->armed.load()) {
    s.armed = false;
    return;
  }
  const uint64_t progress = watch->progress.load();
  if (!s.armed || progress != s.progress) {
    s.armed = true;
    s.progress = progress;
    s.moved_ns = now;
  }
  if (watch->tripped.load() != 0) return;
  GuardianTrip why = GuardianTrip::none;
  int writer = 0;
  if (now - s.moved_ns > static_cast<uint64_t>(guardian_progress_limit_ms) * 1000000ULL) why = GuardianTrip::no_progress;
  for (int w = 0; w < guardian_writers && why == GuardianTrip::none; ++w) {
    const uint64_t since = watch->pending_since_ns[w].load();
    if (since != 0 && now > since && now - since > static_cast<uint64_t>(guardian_write_limit_ms) * 1000000ULL) {
      why = GuardianTrip::write_stuck;
      writer = w;
    }
  }
  if (why == GuardianTrip::none || !g.have_final_write) return;
  // The station's own port writes stop first, then the switch-off.
  watch->trip_writer.store(writer);
  watch->tripped.store(static_cast<uint32_t>(why));
  write_final(port, g.final_write);
  static const char* const writer_names[guardian_writers] = {"the results", "the bus trace", "the screen"};
  char what[120];
  if (why == GuardianTrip::no_progress)
    std::snprintf(what, sizeof what, "high voltage off: the station made no progress for %d ms",
                  guardian_progress_limit_ms);
  else
    std::snprintf(what, sizeof what, "high voltage off: a write of %s was stuck for %d ms", writer_names[writer],
                  guardian_write_limit_ms);
  trace_line(g.final_write.address, g.final_write.value, what);
}

// Every signal that can be ignored is, but the guardian's own bound on its
// work after the station's end.
volatile sig_atomic_t ending = 0;

// The two real-time signals the C library keeps for itself (it refuses
// them to sigaction) end a process by default too: the kernel is told to
// ignore them directly. The guardian uses neither thread cancellation nor
// set-user-ID calls, which they serve.
void ignore_reserved(int sig) {
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
  } k{SIG_IGN, 0, nullptr, 0};
  syscall(SYS_rt_sigaction, sig, &k, nullptr, sizeof k.mask);
}
void on_alarm(int) {
  if (ending) _exit(1);
}

[[noreturn]] void guardian_main(GuardianPort& port, int from_station, int reply, int terminal_fd) {
  setpgid(0, 0);
  // Its own name, so that "killall -9 pptest" meant for a hanging station
  // leaves the guardian to do its work.
  prctl(PR_SET_NAME, "pptest-guardian", 0, 0, 0);

  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, &sa, nullptr) != 0) ignore_reserved(sig);
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  // Standard output and error go nowhere: a reader of the station's output
  // sees its end when the station ends.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO})
      if (fd != terminal_fd) dup2(null, fd);
    close(null);
  }

  Guarded g;
  g.have_start_modes = tcgetattr(terminal_fd, &g.start_modes) == 0;
  std::string reason;
  if (!port.prepare(reason)) {
    const std::string text = "F" + reason;
    answer(reply, text.data(), text.size() < PIPE_BUF ? text.size() : PIPE_BUF);
    _exit(1);
  }
  start_trace_writer();
  answer(reply, "R", 1);
  // The answer pipe stays open: its end tells the station that the guardian
  // has finished.

  Switch s;
  Message m{};
  for (;;) {
    watch->guardian_alive.fetch_add(1);
    pollfd p{from_station, POLLIN, 0};
    const int ready = poll(&p, 1, watch->armed.load() ? armed_period_ms : idle_period_ms);
    if (ready > 0) {
      if (!read_message(from_station, m)) break;  // the station has gone
      if (m.kind == 'W') {
        g.final_write = m;
        g.have_final_write = true;
        port.settle(m.base);
      } else if (m.kind == 'T') {
        g.station_modes = m.modes;
        g.have_station_modes = true;
      }
    }
    watch_station(port, g, s);
  }

  // The station has gone.
  ending = 1;
  alarm(work_limit_s);
  const Message& w = g.final_write;
  if (g.have_final_write && port.take(w.base)) {
    write_final(port, w);
    trace_line(w.address, w.value, "high voltage off after the station's end");
  }
  give_terminal_back(g, terminal_fd);
  finish_trace_lines(2000);
  _exit(0);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The guardian has gone, or no longer answers: it is ended for good and
// reaped; the listener hears of it.
void lose_guardian() {
  if (station.pid <= 0) return;
  kill(station.pid, SIGKILL);
  // Reaped now, or (a thread of it still in the kernel) at a later look.
  if (waitpid(station.pid, nullptr, WNOHANG) == 0) station.unreaped = station.pid;
  close_fd(station.to_guardian);
  close_fd(station.from_guardian);
  station.pid = 0;
  station.gone = false;
  if (station.gone_listener) station.gone_listener();
}

bool start(GuardianPort& port, int terminal_fd, std::string& reason) {
  map_watch();
  // The time origin is fixed before the fork, so the guardian's trace line
  // counts from the station's start like every other.
  time_us();
  int to[2], from[2];
  if (pipe2(to, O_CLOEXEC) != 0) {
    reason = std::string("no pipe to it: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(from, O_CLOEXEC) != 0) {
    reason = std::string("no pipe from it: ") + std::strerror(errno);
    close(to[0]);
    close(to[1]);
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    reason = std::string("it could not be started: ") + std::strerror(errno);
    for (int fd : {to[0], to[1], from[0], from[1]}) close(fd);
    return false;
  }
  if (pid == 0) {
    close(to[1]);
    close(from[0]);
    guardian_main(port, to[0], from[1], terminal_fd);
  }
  close(to[0]);
  close(from[1]);
  // Also from here, whichever of the two runs first.
  setpgid(pid, pid);

  char text[PIPE_BUF];
  ssize_t got = -1;
  pollfd p{from[0], POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, start_answer_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready > 0) {
    do {
      got = read(from[0], text, sizeof text);
    } while (got < 0 && errno == EINTR);
  }
  if (got >= 1 && text[0] == 'R') {
    // The station never waits for its guardian: a guardian that reads no
    // more is noticed, not waited for.
    fcntl(to[1], F_SETFL, fcntl(to[1], F_GETFL) | O_NONBLOCK);
    station.pid = pid;
    station.to_guardian = to[1];
    station.from_guardian = from[0];
    station.terminal_fd = terminal_fd;
    station.port = &port;
    station.gone = false;
    station.alive_seen = watch->guardian_alive.load();
    station.alive_moved_ns = monotonic_ns();
    install_child_handler();
    return true;
  }
  if (got > 1 && text[0] == 'F')
    reason.assign(text + 1, static_cast<size_t>(got - 1));
  else
    reason = ready == 0 ? "it did not answer in time" : "it ended before it was ready";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(to[1]);
  close(from[0]);
  return false;
}

}  // namespace

bool guardian_start(GuardianPort& port, int terminal_fd, std::string& reason) {
  if (station.pid > 0) return true;
  // Kept for a new guardian, should this one not start or go later.
  station.port = &port;
  station.terminal_fd = terminal_fd;
  return start(port, terminal_fd, reason);
}

bool guardian_running() { return station.pid > 0; }

int guardian_pid() { return station.pid; }

void guardian_set_final_write(uint8_t address, uint8_t value, uint16_t base, std::span<const PortWrite> writes) {
  Message m{};
  m.kind = 'W';
  m.address = address;
  m.value = value;
  m.base = base;
  m.count = static_cast<uint8_t>(writes.size() < guardian_max_writes ? writes.size() : guardian_max_writes);
  for (size_t i = 0; i < m.count; ++i) m.writes[i] = writes[i];
  station.final_write = m;
  station.have_final_write = true;
  send(m);
}

void guardian_note_terminal_modes() {
  if (station.pid <= 0) return;
  Message m{};
  m.kind = 'T';
  if (tcgetattr(station.terminal_fd, &m.modes) != 0) return;
  station.modes = m;
  station.have_modes = true;
  send(m);
}

void guardian_release() {
  if (station.pid <= 0) return;
  close_fd(station.to_guardian);
  // Its end closes the answer pipe.
  // (Real time, whatever clock the station runs on: this waits for a process.)
  bool finished = false;
  pollfd p{station.from_guardian, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(end_wait_ms);
  while (!finished) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char byte;
    const ssize_t n = read(station.from_guardian, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    finished = n == 0;
  }
  close_fd(station.from_guardian);
  waitpid(station.pid, nullptr, finished ? 0 : WNOHANG);
  station.pid = 0;
}

void guardian_release_emergency() { close_fd(station.to_guardian); }

// --- the dead man's switch ---------------------------------------------------

void guardian_arm() {
  watch->tripped.store(0);
  watch->progress.fetch_add(1);
  watch->armed.store(1);
  // Wake the guardian, so that it watches from this moment.
  Message m{};
  m.kind = 'A';
  send(m);
}

void guardian_progress() { watch->progress.fetch_add(1, std::memory_order_relaxed); }

void guardian_disarm() { watch->armed.store(0); }

bool guardian_tripped() { return watch->tripped.load(std::memory_order_relaxed) != 0; }

GuardianTrip guardian_take_trip(GuardianWriter& writer) {
  const uint32_t why = watch->tripped.exchange(0);
  writer = static_cast<GuardianWriter>(watch->trip_writer.load());
  return static_cast<GuardianTrip>(why);
}

void guardian_writer_pending(GuardianWriter writer, uint64_t since_ns) {
  if (writer >= 0 && writer < guardian_writers) watch->pending_since_ns[writer].store(since_ns);
}

uint64_t guardian_clock_ns() { return monotonic_ns(); }

// --- when the guardian has gone ------------------------------------------------

bool guardian_check() {
  if (station.unreaped > 0 && waitpid(station.unreaped, nullptr, WNOHANG) != 0) station.unreaped = 0;
  if (station.pid <= 0) return false;
  const uint64_t now = monotonic_ns();
  const bool due = now - station.checked_ns >= static_cast<uint64_t>(guardian_check_period_ms) * 1000000ULL;
  const bool changed = child_changed != 0;
  if (!due && !station.gone && !changed) return true;
  station.checked_ns = now;
  child_changed = 0;
  // Its end: the answer pipe reads its end (or the guardian has written
  // something, which it never does after its start); or it was stopped.
  pollfd p{station.from_guardian, POLLIN, 0};
  if (station.gone || poll(&p, 1, 0) != 0 || (changed && guardian_stopped_or_ended(station.pid))) {
    lose_guardian();
    return false;
  }
  const uint64_t alive = watch->guardian_alive.load();
  if (alive != station.alive_seen) {
    station.alive_seen = alive;
    station.alive_moved_ns = now;
  } else if (now - station.alive_moved_ns > static_cast<uint64_t>(silent_limit_ns)) {
    lose_guardian();
    return false;
  }
  return true;
}

int guardian_end_fd() { return station.pid > 0 ? station.from_guardian : -1; }

void guardian_end_seen() {
  if (station.pid > 0) station.gone = true;
}

void guardian_set_gone_listener(void (*listener)()) { station.gone_listener = listener; }

bool guardian_ready() {
  station.checked_ns = 0;
  if (guardian_check()) return true;
  if (!station.port) return false;
  std::string reason;
  if (!start(*station.port, station.terminal_fd, reason)) return false;
  if (station.have_final_write) send(station.final_write);
  if (station.have_modes) send(station.modes);
  return true;
}

void guardian_set_required(bool required) { station.required = required; }

bool guardian_required() { return station.required; }

}  // namespace platform
