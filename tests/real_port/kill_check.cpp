// The guardian on a real parallel port, for a machine (or a virtual one)
// that has one: not part of make test (tests/real_port/run starts it in a
// QEMU guest with an ISA parallel port and the kernel's ppdev).
//
//   kill_check STATION [BASE]
//
// Starts STATION (the pptest binary) on this terminal with --trace trace.log
// in the current directory, waits until its start-up is over (the trace has
// been quiet for two seconds), notes the port's data and control registers,
// then leaves them as a station killed in the middle of a write of 0x80
// would (data 0x80, control 0x05: STROBE and INIT high), kills the station
// with SIGKILL and waits for the guardian's line in the trace. Then the
// registers again, which the guardian's write cycle of 0x00 to register 0x08
// must have left at data 0x00 and control 0x00. The registers are read and
// written directly (ioperm, as root), beside whatever access method the
// station and its guardian use. Everything is written to result.txt too.
#include <signal.h>
#include <sys/io.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "guest.h"

namespace {

using guest::file_text;
using guest::now_s;

std::string report;

void say(const char* format, unsigned a = 0, unsigned b = 0) {
  char line[200];
  std::snprintf(line, sizeof line, format, a, b);
  report += line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kill_check STATION [BASE]\n");
    return 2;
  }
  const auto base = static_cast<unsigned short>(argc > 2 ? std::strtoul(argv[2], nullptr, 0) : 0x378);
  const auto control = static_cast<unsigned short>(base + 2);
  if (ioperm(base, 3, 1) != 0) {
    std::perror("ioperm");
    return 2;
  }
  const pid_t station = fork();
  if (station == 0) {
    execl(argv[1], argv[1], "--trace", "trace.log", static_cast<char*>(nullptr));
    _exit(127);
  }

  // The start-up is over when the trace has been quiet for a while.
  guest::wait_until_quiet("trace.log");
  const unsigned data_before = inb(base), control_before = inb(control);

  // A station killed between the strobe and the end of a write of 0x80.
  outb(0x80, base);
  outb(0x05, control);
  const unsigned data_killed = inb(base), control_killed = inb(control);
  kill(station, SIGKILL);
  int status = 0;
  waitpid(station, &status, 0);
  const double killed_at = now_s();
  bool guardian_line = false;
  while (!guardian_line && now_s() - killed_at < 10) {
    guardian_line = file_text("trace.log").find("guardian (pid") != std::string::npos;
    if (!guardian_line) usleep(20000);
  }
  usleep(200000);  // the terminal's modes come after the trace line
  const unsigned data_after = inb(base), control_after = inb(control);

  std::printf("\033[H\033[2J");
  say("port 0x%03X\n", base);
  say("idle station:          data 0x%02X  control 0x%02X\n", data_before, control_before);
  say("killed mid-write:      data 0x%02X  control 0x%02X\n", data_killed, control_killed);
  say("after the guardian:    data 0x%02X  control 0x%02X\n", data_after, control_after);
  say("station ended by signal %u\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  report += guardian_line ? "guardian's trace line: found\n" : "guardian's trace line: missing\n";
  const std::string trace = file_text("trace.log");
  const size_t tail = trace.rfind('\n', trace.size() >= 2 ? trace.size() - 2 : 0);
  report += "last trace line:" + trace.substr(tail == std::string::npos ? 0 : tail);
  std::fputs(report.c_str(), stdout);
  std::ofstream("result.txt") << report;
  const bool ok = guardian_line && data_after == 0x00 && (control_after & 0x0F) == 0x00;
  return ok ? 0 : 1;
}
