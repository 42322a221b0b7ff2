// How soon after a SIGKILL of the station its guardian has the high voltage
// off: 100 kills of the real station on the simulated rig, each while the
// high voltage is on (in the start-up's hardware test, which switches it on
// for the short form of the high-voltage test without a key), measured from
// the kill to the guardian's switch-off (the strobe of the write cycle) and
// to the last port write of its sequence, both as the rig's state file
// records them (CLOCK_MONOTONIC, the clock this program reads at the kill).
//
// The station runs on a pseudo-terminal of 80x25 in a scratch directory;
// this program is its guardian's subreaper, so it sees the guardian end.
// Target: the worst of the kills within 100 ms.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "rig/rig.h"

namespace {

constexpr int kills = 100;
constexpr double target_ms = 100.0;
constexpr int start_limit_s = 30;

uint64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

std::string station_binary() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "pptest").string();
}

struct Kill {
  double switch_off_ms = 0;  // kill to the guardian's switch-off
  double last_write_ms = 0;  // kill to the last write of its sequence
  bool by_guardian = false;
};

// Read what the station writes to its terminal, so that it never blocks.
void drain(int master) {
  char buffer[4096];
  while (read(master, buffer, sizeof buffer) > 0) {
  }
}

bool one_kill(const std::string& binary, const std::filesystem::path& dir, Kill& result) {
  const std::filesystem::path state_path = dir / "rig-state";
  std::filesystem::remove(state_path);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  const std::string slave_name = ptsname(master);

  const pid_t station = fork();
  if (station == 0) {
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(120);
    ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    close(slave);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(121);
    setenv("TERM", "tmux-256color", 1);
    setenv("PPTEST_RIG_STATE", state_path.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "--sim", static_cast<char*>(nullptr));
    _exit(122);
  }

  // Wait for the rig's state file, then for the high voltage to come on.
  const uint64_t give_up = monotonic_ns() + start_limit_s * 1000000000ULL;
  const rig::RigOutputs* state = nullptr;
  bool on = false;
  while (!on && monotonic_ns() < give_up) {
    drain(master);
    if (!state) {
      struct stat st {};
      if (stat(state_path.c_str(), &st) == 0 && st.st_size == sizeof(rig::RigOutputs)) {
        const int fd = open(state_path.c_str(), O_RDONLY);
        void* p = mmap(nullptr, sizeof(rig::RigOutputs), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED) state = static_cast<const rig::RigOutputs*>(p);
      }
    }
    on = state && reinterpret_cast<const volatile rig::RigOutputs*>(state)->hv_on == 1;
    if (!on) usleep(200);
  }
  const uint64_t killed_at = monotonic_ns();
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  // The guardian, an orphan now, is ours to wait for.
  pid_t ended;
  do {
    ended = waitpid(-1, nullptr, 0);
  } while (ended > 0 || (ended < 0 && errno == EINTR));
  close(master);
  if (!on) {
    std::fprintf(stderr, "the high voltage never came on\n");
    if (state) munmap(const_cast<rig::RigOutputs*>(state), sizeof(rig::RigOutputs));
    return false;
  }
  result.switch_off_ms = (static_cast<double>(state->hv_changed_ns) - static_cast<double>(killed_at)) / 1e6;
  result.last_write_ms = (static_cast<double>(state->last_write_ns) - static_cast<double>(killed_at)) / 1e6;
  result.by_guardian = state->hv_on == 0 && state->hv_changed_by != station && state->data == 0 && state->control == 0;
  munmap(const_cast<rig::RigOutputs*>(state), sizeof(rig::RigOutputs));
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main() {
  const std::string binary = station_binary();
  char pattern[] = "/tmp/pptest-guardian-kill.XXXXXX";
  if (!mkdtemp(pattern)) return 2;
  const std::filesystem::path dir = pattern;
  // A result file, so that the start-up does not wait for a key.
  std::FILE* f = std::fopen((dir / "ZK4B0001.TST").c_str(), "w");
  if (f) std::fclose(f);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);

  std::vector<double> switch_off, last_write;
  int failures = 0;
  for (int i = 0; i < kills; ++i) {
    Kill k;
    if (!one_kill(binary, dir, k)) {
      ++failures;
      continue;
    }
    if (!k.by_guardian) {
      std::fprintf(stderr, "kill %d: the guardian did not leave the high voltage off\n", i + 1);
      ++failures;
      continue;
    }
    switch_off.push_back(k.switch_off_ms);
    last_write.push_back(k.last_write_ms);
  }
  std::filesystem::remove_all(dir);
  if (last_write.empty()) return 1;
  const double worst = *std::max_element(last_write.begin(), last_write.end());
  std::printf("%d kills of the station with the high voltage on (%d failed)\n", kills, failures);
  std::printf("kill to the guardian's switch-off     median %7.3f ms   worst %7.3f ms\n", median(switch_off),
              *std::max_element(switch_off.begin(), switch_off.end()));
  std::printf("kill to the last write of its sequence median %7.3f ms   worst %7.3f ms   (target %.0f ms)\n",
              median(last_write), worst, target_ms);
  return failures == 0 && worst <= target_ms ? 0 : 1;
}
