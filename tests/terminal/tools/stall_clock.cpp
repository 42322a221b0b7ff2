// For the terminal tests of the high voltage's guarantees: the moment a
// stall began, on the clock the simulated rig stamps its switchings with
// (CLOCK_MONOTONIC, nanoseconds), so that a test can take the time from the
// stall to the switch-off from the rig's state file.
//
//   stall_clock now            prints the clock
//   stall_clock kill SIG PID...  sends signal SIG (a number) to each PID in
//                              turn and prints the clock just before
//   stall_clock stop PID...    stops each PID (SIGSTOP) in turn (a station
//                              and its guardian stopped together) and prints
//                              the clock just after the first has been sent
//                              its signal: from then on it does nothing more
//                              (a clock read before could be followed by a
//                              preemption of this program while the first
//                              still runs)
//   stall_clock run COMMAND... runs COMMAND (through sh -c) and prints the
//                              clock just before it (for fsfreeze and kill
//                              of a trace's reader)
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

unsigned long long now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<unsigned long long>(t.tv_sec) * 1000000000ULL + static_cast<unsigned long long>(t.tv_nsec);
}

int usage() {
  std::fputs("usage: stall_clock now | kill SIG PID... | stop PID... | run COMMAND...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string what = argv[1];
  if (what == "now" && argc == 2) {
    std::printf("%llu\n", now_ns());
    return 0;
  }
  if (what == "kill" && argc >= 4) {
    const unsigned long long at = now_ns();
    for (int i = 3; i < argc; ++i) {
      if (kill(std::atoi(argv[i]), std::atoi(argv[2])) != 0) {
        std::perror("stall_clock: kill");
        return 1;
      }
    }
    std::printf("%llu\n", at);
    return 0;
  }
  if (what == "stop" && argc >= 3) {
    unsigned long long at = 0;
    for (int i = 2; i < argc; ++i) {
      if (kill(std::atoi(argv[i]), SIGSTOP) != 0) {
        std::perror("stall_clock: kill");
        return 1;
      }
      if (i == 2) at = now_ns();
    }
    std::printf("%llu\n", at);
    return 0;
  }
  if (what == "run" && argc >= 3) {
    std::string command;
    for (int i = 2; i < argc; ++i) command += std::string(i > 2 ? " " : "") + argv[i];
    const unsigned long long at = now_ns();
    const int status = std::system(command.c_str());
    std::printf("%llu\n", at);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  return usage();
}
