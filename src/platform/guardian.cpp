// The guardian (see guardian.h).
#include "platform/guardian.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "platform/bus_trace.h"
#include "platform/clock.h"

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

// What the station tells the guardian, one whole message per write (well
// under PIPE_BUF, so a message is never split or mixed).
struct Message {
  char kind;  // 'W' the final write, 'T' the station's terminal modes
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
};
Station station;

void send(const Message& m) {
  if (station.to_guardian < 0) return;
  ssize_t n;
  do {
    n = write(station.to_guardian, &m, sizeof m);
  } while (n < 0 && errno == EINTR);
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

[[noreturn]] void guardian_main(GuardianPort& port, int from_station, int reply, int terminal_fd) {
  setpgid(0, 0);
  // Its own name, so that "killall -9 pptest" meant for a hanging station
  // leaves the guardian to do its work.
  prctl(PR_SET_NAME, "pptest-guardian", 0, 0, 0);

  // None of the station's handlers: the stop signals are ignored (it
  // outlives the station, whose end it waits for), everything else is the
  // default.
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  // SIGTTOU: the terminal modes are set from a background process group.
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGXFSZ})
    sigaction(sig, &sa, nullptr);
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
  answer(reply, "R", 1);
  // The answer pipe stays open: its end tells the station that the guardian
  // has finished.

  Message m{};
  while (read_message(from_station, m)) {
    if (m.kind == 'W') {
      g.final_write = m;
      g.have_final_write = true;
    } else if (m.kind == 'T') {
      g.station_modes = m.modes;
      g.have_station_modes = true;
    }
  }

  // The station has gone.
  alarm(work_limit_s);
  const Message& w = g.final_write;
  if (g.have_final_write && port.take(w.base)) {
    for (int i = 0; i < w.count; ++i) port.out(w.writes[i].address, w.writes[i].value);
    trace_guardian_write(w.address, w.value, static_cast<long>(getpid()));
  }
  give_terminal_back(g, terminal_fd);
  _exit(0);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

bool guardian_start(GuardianPort& port, int terminal_fd, std::string& reason) {
  if (station.pid > 0) return true;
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
    station = Station{pid, to[1], from[0], terminal_fd};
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
  send(m);
}

void guardian_note_terminal_modes() {
  if (station.pid <= 0) return;
  Message m{};
  m.kind = 'T';
  if (tcgetattr(station.terminal_fd, &m.modes) == 0) send(m);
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

}  // namespace platform
