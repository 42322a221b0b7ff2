// The guardian's dead man's switch and a guardian that goes, on a real
// parallel port (tests/real_port/run starts it in a QEMU guest with an ISA
// port, on ppdev or the io method): not part of make test.
//
//   guard_check [BASE]
//
// A "station" (a child of this program) takes the ports and starts its
// guardian as pptest does (the platform's own code), gives it the bus write
// of 0x00 to register 0x08, arms the switch and keeps writing what a
// station in the middle of a write of 0x80 leaves on the port (data 0x80,
// control 0x05: STROBE and INIT high), reporting progress.
//
//   stopped   the station is stopped (SIGSTOP): the guardian's write cycle
//             must leave data 0x00 and control 0x00 within a second, while
//             the station still holds the port; continued, the station's
//             writes stay off the port (it has not taken note of the trip).
//   gone      the guardian shrugs off SIGUSR1; killed, the station must
//             notice within a second and start a new one, which must switch
//             off after a SIGKILL of the station.
//   lost      the guardian stopped or killed while the switch is armed: the
//             station switches off itself within 100 ms.
//   both      the station and its guardian stopped together for 2 s, then
//             continued: off within 100 ms of the continue.
//
// The registers are read directly (ioperm, as root), beside whatever access
// method the station and its guardian use. Everything goes to result.txt.
#include <signal.h>
#include <sys/io.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/guardian.h"
#include "platform/port_io.h"
#include "platform/port_lpt.h"

namespace {

unsigned short base = 0x378;
// Its control register.
unsigned short control_port() { return static_cast<unsigned short>(base + 2); }
std::string report;

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

void say(const std::string& line) {
  report += line + "\n";
  std::printf("%s\r\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(unsigned v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%02X", v);
  return t;
}

bool port_off() { return inb(base) == 0x00 && (inb(control_port()) & 0x0F) == 0x00; }

// Waits up to limit_ms for the guardian's write cycle; the time it took, or -1.
double wait_off(double from, double limit_ms) {
  while (now_ms() - from < limit_ms) {
    if (port_off()) return now_ms() - from;
    usleep(1000);
  }
  return -1;
}

// The station: ports, guardian, final write; tells the parent the
// guardian's pid on tell, then runs body.
template <class Body>
pid_t start_station(int tell, Body body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  static platform::LptPorts ports;
  std::string reason;
  std::vector<std::string> problems;
  if (!ports.open(reason, problems)) {
    std::fprintf(stderr, "station: %s\n", reason.c_str());
    _exit(3);
  }
  platform::port_set_backend(&ports);
  ports.settle(static_cast<uint16_t>(base));
  static platform::LptGuardianPort guardian(ports);
  if (!platform::guardian_start(guardian, STDIN_FILENO, reason)) {
    std::fprintf(stderr, "station: no guardian: %s\n", reason.c_str());
    _exit(4);
  }
  const uint16_t b = static_cast<uint16_t>(base), c = static_cast<uint16_t>(base + 2);
  const std::vector<platform::PortWrite> off = {{b, 0x08}, {c, 0x00}, {c, 0x01}, {c, 0x00}, {b, 0x00},
                                                {c, 0x04}, {c, 0x05}, {c, 0x04}, {c, 0x00}};
  platform::guardian_set_final_write(0x08, 0x00, b, off);
  const int pid_now = platform::guardian_pid();
  if (write(tell, &pid_now, sizeof pid_now) < 0) _exit(5);
  body(tell);
  _exit(0);
}

// With the 500 V "on": the middle of a write of 0x80, again and again.
[[noreturn]] void write_on_forever() {
  platform::guardian_arm();
  for (;;) {
    platform::port_out(static_cast<uint16_t>(base), 0x80);
    platform::port_out(static_cast<uint16_t>(base + 2), 0x05);
    platform::guardian_progress();
    usleep(20000);
  }
}

int read_int(int fd) {
  int v = 0;
  return read(fd, &v, sizeof v) == sizeof v ? v : -1;
}

bool stopped_station() {
  int p[2];
  if (pipe(p) != 0) return false;
  const pid_t station = start_station(p[1], [](int) { write_on_forever(); });
  const int guardian = read_int(p[0]);
  usleep(1000000);
  const unsigned data_on = inb(base), control_on = inb(control_port());
  const double stopped_at = now_ms();
  kill(station, SIGSTOP);
  const double off_ms = wait_off(stopped_at, 3000);
  kill(station, SIGCONT);
  usleep(300000);
  const bool still_off = port_off();
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  usleep(300000);
  say("stopped station: port before the stop data " + hex(data_on) + " control " + hex(control_on) +
      ", guardian pid " + std::to_string(guardian));
  say("stopped station: high voltage off " + std::to_string(static_cast<int>(off_ms)) + " ms after the stop" +
      (off_ms >= 0 && off_ms < 1000 ? " (ok)" : " (FAIL)"));
  say(std::string("stopped station: continued, its writes stay off the port: ") + (still_off ? "yes (ok)" : "no (FAIL)"));
  say(std::string("stopped station: after its SIGKILL the port is off: ") + (port_off() ? "yes (ok)" : "no (FAIL)"));
  close(p[0]);
  close(p[1]);
  return off_ms >= 0 && off_ms < 1000 && still_off && port_off();
}

bool gone_guardian() {
  int p[2];
  if (pipe(p) != 0) return false;
  const pid_t station = start_station(p[1], [](int tell) {
    // Looks at its guardian as the station's polls do, until it has gone.
    const double from = now_ms();
    while (platform::guardian_check() && now_ms() - from < 5000) usleep(10000);
    const int noticed = platform::guardian_running() ? -1 : 1;
    if (write(tell, &noticed, sizeof noticed) < 0) _exit(6);
    const int replacement = platform::guardian_ready() ? platform::guardian_pid() : -1;
    if (write(tell, &replacement, sizeof replacement) < 0) _exit(7);
    write_on_forever();
  });
  const int guardian = read_int(p[0]);
  usleep(300000);
  kill(guardian, SIGUSR1);
  usleep(300000);
  const bool shrugged = kill(guardian, 0) == 0;
  const double killed_at = now_ms();
  kill(guardian, SIGKILL);
  const int noticed = read_int(p[0]);
  const double noticed_ms = now_ms() - killed_at;
  const int replacement = read_int(p[0]);
  usleep(500000);
  const double station_killed_at = now_ms();
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  const double off_ms = wait_off(station_killed_at, 3000);
  say(std::string("gone guardian: SIGUSR1 shrugged off: ") + (shrugged ? "yes (ok)" : "no (FAIL)"));
  say("gone guardian: its SIGKILL noticed after " + std::to_string(static_cast<int>(noticed_ms)) + " ms" +
      (noticed == 1 && noticed_ms < 1000 ? " (ok)" : " (FAIL)"));
  say("gone guardian: a new one started: pid " + std::to_string(replacement) +
      (replacement > 0 && replacement != guardian ? " (ok)" : " (FAIL)"));
  say("gone guardian: the station killed, high voltage off " + std::to_string(static_cast<int>(off_ms)) +
      " ms after" + (off_ms >= 0 && off_ms < 1000 ? " (ok)" : " (FAIL)"));
  close(p[0]);
  close(p[1]);
  return shrugged && noticed == 1 && noticed_ms < 1000 && replacement > 0 && replacement != guardian &&
         off_ms >= 0 && off_ms < 1000;
}

// With the 500 V "on", the middle of a write of 0x80 again and again, the
// station looking at its guardian as its high-voltage pause does; once it
// has lost the guardian (and switched off itself) it writes nothing more,
// as the high-voltage test then ends.
[[noreturn]] void write_on_until_lost() {
  platform::guardian_arm();
  for (;;) {
    platform::port_out(static_cast<uint16_t>(base), 0x80);
    platform::port_out(static_cast<uint16_t>(base + 2), 0x05);
    platform::guardian_progress();
    platform::guardian_check();
    if (platform::guardian_take_trip().why == platform::GuardianTrip::guardian_lost)
      for (;;) pause();
    usleep(5000);
  }
}

// The guardian lost while the switch is armed (SIGSTOP, SIGKILL): the
// station switches the high voltage off itself, within its look's bound.
bool lost_guardian(int sig, const char* what) {
  int p[2];
  if (pipe(p) != 0) return false;
  const pid_t station = start_station(p[1], [](int) { write_on_until_lost(); });
  const int guardian = read_int(p[0]);
  usleep(500000);
  const bool on = !port_off();
  const double lost_at = now_ms();
  kill(guardian, sig);
  const double off_ms = wait_off(lost_at, 3000);
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  if (sig == SIGSTOP) kill(guardian, SIGKILL);
  usleep(300000);
  const bool ok = on && off_ms >= 0 && off_ms < 100;
  say(std::string("guardian ") + what + " while armed: high voltage off " + std::to_string(static_cast<int>(off_ms)) +
      " ms after, by the station" + (ok ? " (ok)" : " (FAIL)"));
  close(p[0]);
  close(p[1]);
  return ok;
}

// The station and its guardian stopped together for 2 s (nothing of the
// PC's software runs: the port keeps the high voltage "on"), then
// continued: the guardian's dead man's switch, which saw no progress in all
// that time, switches off at once.
bool both_stopped() {
  int p[2];
  if (pipe(p) != 0) return false;
  const pid_t station = start_station(p[1], [](int) { write_on_forever(); });
  const int guardian = read_int(p[0]);
  usleep(500000);
  kill(station, SIGSTOP);
  kill(guardian, SIGSTOP);
  usleep(2000000);
  const bool held = !port_off();
  const double continued_at = now_ms();
  kill(guardian, SIGCONT);
  kill(station, SIGCONT);
  const double off_ms = wait_off(continued_at, 3000);
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  usleep(300000);
  const bool ok = off_ms >= 0 && off_ms < 100;
  say(std::string("both stopped for 2 s: the port kept its outputs meanwhile: ") + (held ? "yes" : "no") +
      "; high voltage off " + std::to_string(static_cast<int>(off_ms)) + " ms after the continue" +
      (ok ? " (ok)" : " (FAIL)"));
  close(p[0]);
  close(p[1]);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) base = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 0));
  if (ioperm(base, 3, 1) != 0) {
    std::perror("ioperm");
    return 2;
  }
  say("port " + hex(base >> 8) + hex(base & 0xFF).substr(2));
  const bool stopped = stopped_station();
  const bool gone = gone_guardian();
  const bool lost_stopped = lost_guardian(SIGSTOP, "stopped");
  const bool lost_killed = lost_guardian(SIGKILL, "killed");
  const bool both = both_stopped();
  std::ofstream("result.txt") << report;
  return stopped && gone && lost_stopped && lost_killed && both ? 0 : 1;
}
