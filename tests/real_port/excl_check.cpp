// The station's claim of a real parallel port, for a machine (or a virtual
// one) that has one: not part of make test (tests/real_port/run starts it in
// a QEMU guest with an ISA parallel port and the kernel's ppdev).
//
//   excl_check STATION [BASE]
//
//   held       another program holds /dev/parport0 (its own ppdev claim)
//              when the station starts: the station must run no cycle on
//              the port (the data register keeps the byte left in it) and
//              name what holds it when it ends.
//   exclusive  the station holds the port: a second claimer (another
//              program's ppdev claim, shared or exclusive) must be refused
//              while the station runs, and may claim it once it has ended.
//              With the io method the station cannot claim exclusively: the
//              second claim goes through, as the station says it must.
//
// The station runs on this terminal with --trace trace.log and its standard
// error in station.err; the registers are read directly (ioperm, as root),
// beside whatever access method the station uses. Everything goes to
// result.txt too.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "guest.h"

namespace {

using guest::file_text;
using guest::now_s;

unsigned short base = 0x378;
const char* station_program = nullptr;
std::string report;

void say(const std::string& line) { report += line + "\n"; }

std::string hex(unsigned v) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%02X", v);
  return t;
}

// A claim of the port through ppdev as another program makes it: the open
// port's descriptor, or -1 with errno when the claim was refused.
int claim(bool exclusive) {
  const int fd = open("/dev/parport0", O_RDWR);
  if (fd < 0) return -1;
  if ((exclusive && ioctl(fd, PPEXCL) != 0) || ioctl(fd, PPCLAIM) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void give_back(int fd) {
  ioctl(fd, PPRELEASE);
  close(fd);
}

// What a refused claim said.
std::string refusal(int fd) { return fd >= 0 ? "claimed" : std::string("refused (") + std::strerror(errno) + ")"; }

// The station on this terminal, until its start-up has been quiet in the
// trace for two seconds.
pid_t start_station() {
  unlink("trace.log");
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open("station.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execl(station_program, station_program, "--trace", "trace.log", static_cast<char*>(nullptr));
    _exit(127);
  }
  guest::wait_until_quiet("trace.log");
  return pid;
}

void end_station(pid_t station) {
  kill(station, SIGTERM);
  waitpid(station, nullptr, 0);
  usleep(500000);  // its guardian's switch-off and end
}

bool held() {
  const int holder = claim(false);
  if (holder < 0) {
    say("held: the holder's own claim failed: " + refusal(holder) + " (FAIL)");
    return false;
  }
  outb(0x5A, base);
  const pid_t station = start_station();
  const unsigned data = inb(base);
  end_station(station);
  give_back(holder);
  const std::string err = file_text("station.err");
  const bool untouched = data == 0x5A;
  const bool named = err.find("held by another driver (") != std::string::npos;
  say("held: data register after the station's start-up " + hex(data) + (untouched ? " (ok: no cycle)" : " (FAIL)"));
  say(std::string("held: the station named what holds the port: ") + (named ? "yes (ok)" : "no (FAIL)"));
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) say("held: station: " + line);
  return untouched && named;
}

bool exclusive(bool io_method) {
  const pid_t station = start_station();
  const unsigned data = inb(base);
  const int shared = claim(false);
  const std::string shared_said = refusal(shared);
  if (shared >= 0) give_back(shared);
  const int excl = claim(true);
  const std::string excl_said = refusal(excl);
  if (excl >= 0) give_back(excl);
  end_station(station);
  const int after = claim(false);
  const std::string after_said = refusal(after);
  if (after >= 0) give_back(after);
  const bool refused = shared < 0 && excl < 0;
  const bool expected = io_method ? shared >= 0 : refused;
  say("exclusive: data register after the station's start-up " + hex(data));
  say("exclusive: a second claimer, shared, while the station runs: " + shared_said);
  say("exclusive: a second claimer, exclusive, while the station runs: " + excl_said);
  say("exclusive: a claimer after the station's end: " + after_said + (after >= 0 ? " (ok)" : " (FAIL)"));
  say(std::string("exclusive: ") +
      (io_method ? "io method: the port is shared, as the library must"
                 : "ppdev: the station's claim is exclusive") +
      (expected ? " (ok)" : " (FAIL)"));
  return expected && after >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: excl_check STATION [BASE]\n");
    return 2;
  }
  station_program = argv[1];
  if (argc > 2) base = static_cast<unsigned short>(std::strtoul(argv[2], nullptr, 0));
  if (ioperm(base, 3, 1) != 0) {
    std::perror("ioperm");
    return 2;
  }
  // The io method: the library's configuration disallows ppdev.
  const bool io_method = file_text("/etc/ieee1284.conf").find("disallow method ppdev") != std::string::npos;
  say("port " + hex(base >> 8) + hex(base & 0xFF).substr(2) + (io_method ? ", io method" : ", ppdev"));
  const bool refused = exclusive(io_method);
  const bool untouched = io_method || held();
  std::printf("\033[H\033[2J%s", report.c_str());
  std::ofstream("result.txt") << report;
  return refused && untouched ? 0 : 1;
}
