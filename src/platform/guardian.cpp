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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/coverage.h"
#include "platform/port_io.h"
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
//
// The switch's state: disarmed (the high voltage off, nothing watched),
// armed (the station switches it on and reports its progress), tripped (the
// guardian has switched it off; the station's port writes are dropped until
// it takes note). The station arms, disarms and takes a trip; the guardian
// trips, only from armed.
//
// A station write and a trip cannot cross unseen: the station marks its
// write under way before it looks at the state, the guardian marks the
// state tripped before it looks at the mark (both sequentially consistent),
// so either the station sees the trip and drops its write, or the guardian
// sees the write under way and switches off once more after it.
enum SwitchState : uint32_t { disarmed = 0, armed = 1, tripped = 2 };
struct Watch {
  std::atomic<uint32_t> state{disarmed};
  std::atomic<uint32_t> station_writing{0};     // the station: a port write under way
  std::atomic<uint32_t> guardian_switching{0};  // the guardian: its switch-off under way
  std::atomic<uint64_t> progress{0};    // the station: steps of its measurement
  std::atomic<uint32_t> trip_why{0};    // the guardian: the GuardianTrip of the trip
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
  uint8_t read_count;  // steps of the read-back, 0: none
  PortWrite writes[guardian_max_writes];
  PortStep read_back[guardian_max_writes];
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
  // The guardian was lost while the switch was armed: the station switched
  // off itself; the test has not yet taken note.
  GuardianLoss lost_armed = GuardianLoss::none;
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

// The guardian has ended or is stopped (its state is left to be reaped):
// how, or GuardianLoss::none when neither.
GuardianLoss guardian_stopped_or_ended(int pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0) return GuardianLoss::none;
  if (info.si_pid != pid) return GuardianLoss::none;
  return info.si_code == CLD_STOPPED || info.si_code == CLD_TRAPPED ? GuardianLoss::stopped : GuardianLoss::gone;
}

// A debugger holds the guardian (it can stop it at any moment, and a
// stopped guardian switches nothing off).
bool guardian_traced(int pid) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/%d/status", pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* tracer = std::strstr(text, "TracerPid:");
  return tracer && std::strtol(tracer + std::strlen("TracerPid:"), nullptr, 10) != 0;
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

void write_once(GuardianPort& port, const Message& w) {
  for (int i = 0; i < w.count; ++i) port.out(w.writes[i].address, w.writes[i].value);
}

// The register the final write switched, read back with the station's own
// read cycle; -1 without a read-back.
int read_back(GuardianPort& port, const Message& w) {
  if (w.read_count == 0) return -1;
  int value = 0;
  for (int i = 0; i < w.read_count; ++i) {
    const PortStep& step = w.read_back[i];
    if (step.kind == PortStep::write) {
      port.out(step.address, step.value);
      continue;
    }
    const uint8_t status = port.in(step.address);
    if (step.kind == PortStep::read_low_nibble) value |= (status >> 4) & 0x0F;
    if (step.kind == PortStep::read_high_nibble) value |= status & 0xF0;
  }
  return value;
}

// The high voltage's bit of the HV-Test card's control register.
constexpr int high_voltage_bit = 0x80;

// The final write, then the card read back: written again (up to the bound)
// while it reads the high voltage on. The read leaves the register's address
// on the data lines: they get the write's last data byte back (no strobe
// follows, the cards see nothing), so the port is left as the write cycle
// left it. The attempts made; the last reading in last (-1: none read).
int write_final(GuardianPort& port, const Message& w, int& last) {
  int attempts = 0;
  last = -1;
  while (attempts < guardian_write_attempts) {
    write_once(port, w);
    ++attempts;
    last = read_back(port, w);
    if (last < 0 || (last & high_voltage_bit) == 0) break;
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
  if (last >= 0)
    for (int i = w.count - 1; i >= 0; --i)
      if (w.writes[i].address == w.base) {
        port.out(w.base, w.writes[i].value);
        break;
      }
  return attempts;
}

// What the read-back found, for the trace: nothing when the card read off at
// the first look.
void trace_read_back(const Message& w, int attempts, int last) {
  if (last < 0 || (attempts == 1 && (last & high_voltage_bit) == 0)) return;
  char what[120];
  if ((last & high_voltage_bit) == 0)
    std::snprintf(what, sizeof what, "the card read back on, off after %d writes", attempts);
  else
    std::snprintf(what, sizeof what, "the card still reads 0x%02X after %d writes", last, attempts);
  trace_line(w.address, w.value, what);
}

// The dead man's switch, as the guardian keeps it: the station's progress
// as last seen and when it last moved; after a trip, whether a station
// write was under way that the switch-off must follow once it has ended.
struct Switch {
  bool armed = false;
  uint64_t progress = 0;
  uint64_t moved_ns = 0;
  uint64_t looked_ns = 0;  // the guardian's own last look
  bool follow_station_write = false;
};

// A station write that was under way at the trip has ended: the switch-off
// once more, so that it comes last.
void follow_station_write(GuardianPort& port, const Guarded& g, Switch& s) {
  if (!s.follow_station_write || watch->station_writing.load() != 0) return;
  s.follow_station_write = false;
  watch->guardian_switching.store(1);
  int last = -1;
  const int attempts = write_final(port, g.final_write, last);
  watch->guardian_switching.store(0);
  trace_line(g.final_write.address, g.final_write.value, "high voltage off again, after a station write under way");
  trace_read_back(g.final_write, attempts, last);
}

// Once per look while armed: trips (switches the high voltage off, tells
// the station, traces why) when the station has made no progress for too
// long or one of its writes is stuck.
void watch_station(GuardianPort& port, const Guarded& g, Switch& s) {
  const uint64_t now = monotonic_ns();
  const uint32_t state = watch->state.load();
  if (state == disarmed) {
    s.armed = false;
    s.follow_station_write = false;
    return;
  }
  follow_station_write(port, g, s);
  // The guardian itself held (stopped with the station, frozen with it):
  // what the station did meanwhile was not watched, and progress it reports
  // as soon as it goes on again says nothing of the gap. (Twice the limit: a
  // guardian only descheduled a while on a busy machine, with the station
  // going on, is no reason to end a good run; the station's own timeline
  // sees a stop of both within the limit.)
  const uint64_t limit_ns = static_cast<uint64_t>(guardian_progress_limit_ms) * 1000000ULL;
  const uint64_t unlooked_ns = now - s.looked_ns;
  const bool unwatched = s.armed && unlooked_ns > 2 * limit_ns;
  s.looked_ns = now;
  const uint64_t progress = watch->progress.load();
  if (!s.armed || progress != s.progress) {
    s.armed = true;
    s.progress = progress;
    s.moved_ns = now;
  }
  if (state == tripped) return;
  GuardianTrip why = GuardianTrip::none;
  int writer = 0;
  if (now - s.moved_ns > limit_ns || unwatched) why = GuardianTrip::no_progress;
  for (int w = 0; w < guardian_writers && why == GuardianTrip::none; ++w) {
    const uint64_t since = watch->pending_since_ns[w].load();
    if (since != 0 && now > since && now - since > static_cast<uint64_t>(guardian_write_limit_ms) * 1000000ULL) {
      why = GuardianTrip::write_stuck;
      writer = w;
    }
  }
  if (why == GuardianTrip::none || !g.have_final_write) return;
  // The station's own port writes stop first, then the switch-off; a
  // station that disarmed meanwhile has switched off itself.
  watch->guardian_switching.store(1);
  watch->trip_writer.store(writer);
  watch->trip_why.store(static_cast<uint32_t>(why));
  uint32_t expected = armed;
  if (!watch->state.compare_exchange_strong(expected, tripped)) {
    watch->guardian_switching.store(0);
    return;
  }
  const bool station_writing = watch->station_writing.load() != 0;
  int last = -1;
  const int attempts = write_final(port, g.final_write, last);
  watch->guardian_switching.store(0);
  s.follow_station_write = station_writing;
  static const char* const writer_names[guardian_writers] = {"the results", "the bus trace", "the screen"};
  char what[120];
  if (unwatched)
    std::snprintf(what, sizeof what, "high voltage off: the guardian itself could not look for %d ms",
                  static_cast<int>(unlooked_ns / 1000000ULL));
  else if (why == GuardianTrip::no_progress)
    std::snprintf(what, sizeof what, "high voltage off: the station made no progress for %d ms",
                  guardian_progress_limit_ms);
  else
    std::snprintf(what, sizeof what, "high voltage off: a write of %s was stuck for %d ms", writer_names[writer],
                  guardian_write_limit_ms);
  trace_line(g.final_write.address, g.final_write.value, what);
  trace_read_back(g.final_write, attempts, last);
  follow_station_write(port, g, s);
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
// (The bound ends it as it stands: the counts of a coverage build may be
// what it is writing just then.)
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
    coverage_write_out();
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
    const int ready = poll(&p, 1, watch->state.load() != disarmed ? armed_period_ms : idle_period_ms);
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
    int last = -1;
    const int attempts = write_final(port, w, last);
    trace_line(w.address, w.value, "high voltage off after the station's end");
    trace_read_back(w, attempts, last);
  }
  give_terminal_back(g, terminal_fd);
  finish_trace_lines(2000);
  coverage_write_out();
  _exit(0);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The station's own switch-off, the bus write it handed the guardian, when
// the guardian is lost while the switch is armed (the switch is disarmed
// first, so that the writes go out).
void station_switch_off(GuardianLoss why) {
  if (!station.have_final_write) return;
  const Message& w = station.final_write;
  for (int i = 0; i < w.count; ++i) port_out(w.writes[i].address, w.writes[i].value);
  trace_bus_access('W', w.address, w.value);
  char note[120];
  std::snprintf(note, sizeof note, "the station switched the high voltage off: its guardian (pid %d) %s", station.pid,
                why == GuardianLoss::gone ? "has gone" : why == GuardianLoss::stopped ? "is stopped"
                                       : why == GuardianLoss::traced ? "is traced" : "is silent");
  trace_note(note);
}

// The guardian has gone, or no longer answers: it is ended for good and
// reaped; the listener hears of it. While the switch is armed the high
// voltage may be on, with nothing else watching it: the station switches it
// off first, and only then ends the guardian.
void lose_guardian(GuardianLoss why) {
  if (station.pid <= 0) return;
  if (watch->state.exchange(disarmed) != disarmed) {
    station_switch_off(why);
    station.lost_armed = why;
  }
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

void guardian_set_final_write(uint8_t address, uint8_t value, uint16_t base, std::span<const PortWrite> writes,
                              std::span<const PortStep> read_back) {
  Message m{};
  m.kind = 'W';
  m.address = address;
  m.value = value;
  m.base = base;
  m.count = static_cast<uint8_t>(writes.size() < guardian_max_writes ? writes.size() : guardian_max_writes);
  for (size_t i = 0; i < m.count; ++i) m.writes[i] = writes[i];
  // A read that does not fit is not made at all (half a read reads nothing).
  m.read_count = static_cast<uint8_t>(read_back.size() <= guardian_max_writes ? read_back.size() : 0);
  for (size_t i = 0; i < m.read_count; ++i) m.read_back[i] = read_back[i];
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

namespace {

// The guardian's switch-off under way is let finish before the station's
// writes go out again (bounded: a guardian stopped in the middle of it must
// not hold the station, whose own switch-off follows).
void let_guardian_switch_finish() {
  const uint64_t until = monotonic_ns() + 50'000'000ULL;
  while (watch->guardian_switching.load() != 0 && monotonic_ns() < until) {
    const timespec pause{0, 200000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

void guardian_arm() {
  watch->trip_why.store(0);
  watch->progress.fetch_add(1);
  watch->state.store(armed);
  station.lost_armed = GuardianLoss::none;
  // Wake the guardian, so that it watches from this moment.
  Message m{};
  m.kind = 'A';
  send(m);
}

void guardian_progress() { watch->progress.fetch_add(1, std::memory_order_relaxed); }

void guardian_disarm() {
  if (watch->state.exchange(disarmed) == tripped) let_guardian_switch_finish();
}

bool guardian_tripped() { return watch->state.load(std::memory_order_relaxed) == tripped; }

GuardianTripNote guardian_take_trip() {
  GuardianTripNote note;
  if (station.lost_armed != GuardianLoss::none) {
    note.why = GuardianTrip::guardian_lost;
    note.loss = station.lost_armed;
    station.lost_armed = GuardianLoss::none;
    return note;
  }
  if (watch->state.load() != tripped) return note;
  let_guardian_switch_finish();
  // The guardian sees progress from here: the station has taken note.
  watch->progress.fetch_add(1);
  uint32_t expected = tripped;
  if (!watch->state.compare_exchange_strong(expected, armed)) return note;
  note.why = static_cast<GuardianTrip>(watch->trip_why.exchange(0));
  note.writer = static_cast<GuardianWriter>(watch->trip_writer.load());
  return note;
}

void guardian_guarded_out(PortBackend& backend, uint16_t address, uint8_t value) {
  // Only the station moves the switch away from disarmed: what it reads
  // here is so.
  if (watch->state.load(std::memory_order_relaxed) == disarmed) {
    backend.out(address, value);
    return;
  }
  watch->station_writing.store(1);
  if (watch->state.load() != tripped) backend.out(address, value);
  watch->station_writing.store(0);
}

const char* guardian_loss_name(GuardianLoss loss) {
  switch (loss) {
    case GuardianLoss::gone: return "gone";
    case GuardianLoss::stopped: return "stopped";
    case GuardianLoss::traced: return "traced";
    case GuardianLoss::silent: return "silent";
    default: return "";
  }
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
  const bool on = watch->state.load(std::memory_order_relaxed) != disarmed;
  const uint64_t period_ms = on ? guardian_armed_check_ms : guardian_check_period_ms;
  const bool due = now - station.checked_ns >= period_ms * 1000000ULL;
  const bool changed = child_changed != 0;
  if (!due && !station.gone && !changed) return true;
  station.checked_ns = now;
  child_changed = 0;
  // Its end: the answer pipe reads its end (or the guardian has written
  // something, which it never does after its start); or it was stopped.
  pollfd p{station.from_guardian, POLLIN, 0};
  GuardianLoss loss = GuardianLoss::none;
  if (station.gone || poll(&p, 1, 0) != 0) loss = GuardianLoss::gone;
  if (loss == GuardianLoss::none && changed) loss = guardian_stopped_or_ended(station.pid);
  if (loss == GuardianLoss::none && on && guardian_traced(station.pid)) loss = GuardianLoss::traced;
  const uint64_t alive = watch->guardian_alive.load();
  if (alive != station.alive_seen) {
    station.alive_seen = alive;
    station.alive_moved_ns = now;
  } else if (loss == GuardianLoss::none &&
             now - station.alive_moved_ns > (on ? guardian_armed_silent_ms * 1000000ULL : uint64_t{silent_limit_ns})) {
    loss = GuardianLoss::silent;
  }
  if (loss == GuardianLoss::none) return true;
  lose_guardian(loss);
  return false;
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
