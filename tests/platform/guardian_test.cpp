// The guardian in real processes: a station (a child of the test) starts it,
// hands it the final write and its terminal modes, and ends in one of the
// ways a station ends; the guardian then writes the port writes it was given,
// in order, adds its line to the bus trace and gives the terminal its start
// modes back. Its port records into shared memory, its terminal is a
// pseudo-terminal, its trace a pipe the test reads to the end (which comes
// when the station and the guardian have both gone), so every wait is for a
// state, with a bound.
#include "platform/guardian.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/coverage.h"
#include "platform/port_io.h"

namespace {

using platform::PortWrite;

// The end of the test's station (a child process), its coverage counts
// written out first.
[[noreturn]] void end_child(int status) {
  platform::coverage_write_out();
  _exit(status);
}

// What the guardian did with its port, seen from the test's process.
struct PortRecord {
  int prepared_by = 0;  // the process that prepared the port
  int takes = 0;
  uint16_t taken_base = 0;
  int count = 0;
  PortWrite writes[256];
  // The card's control register reads the high voltage on at this many
  // read-backs (then off); the status reads so far.
  int reads_on = 0;
  int status_reads = 0;
};

class SharedPort : public platform::GuardianPort {
 public:
  SharedPort() {
    void* p = mmap(nullptr, sizeof(PortRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    record = p == MAP_FAILED ? nullptr : new (p) PortRecord{};
  }
  ~SharedPort() override { munmap(record, sizeof(PortRecord)); }
  bool prepare(std::string& reason) override {
    record->prepared_by = getpid();
    if (fail_with.empty()) return true;
    reason = fail_with;
    return false;
  }
  bool take(uint16_t base) override {
    record->takes++;
    record->taken_base = base;
    return true;
  }
  void out(uint16_t address, uint8_t value) override {
    if (record->count < 256) record->writes[record->count++] = {address, value};
  }
  // A register read gives its four status reads: each 0x80 while the card
  // is to read on (the nibbles give 0x88), else 0x00.
  uint8_t in(uint16_t) override { return record->status_reads++ < record->reads_on * 4 ? 0x80 : 0x00; }
  PortRecord* record = nullptr;
  std::string fail_with;
};

// The bus write of 0x00 to register 0x08 on a port at 0x378.
const std::vector<PortWrite> switch_off = {{0x378, 0x08}, {0x37A, 0x00}, {0x37A, 0x01},
                                           {0x37A, 0x00}, {0x378, 0x00}, {0x37A, 0x04},
                                           {0x37A, 0x05}, {0x37A, 0x04}, {0x37A, 0x00}};

// The read of register 0x08 on a port at 0x378, as the bus reads it.
const std::vector<platform::PortStep> read_back = {
    {0x378, 0x08, platform::PortStep::write},       {0x37A, 0x00, platform::PortStep::write},
    {0x37A, 0x01, platform::PortStep::write},       {0x37A, 0x00, platform::PortStep::write},
    {0x37A, 0x06, platform::PortStep::write},       {0x37A, 0x07, platform::PortStep::write},
    {0x37A, 0x06, platform::PortStep::write},       {0x37A, 0x06, platform::PortStep::write},
    {0x379, 0, platform::PortStep::read_discarded}, {0x379, 0, platform::PortStep::read_low_nibble},
    {0x37A, 0x02, platform::PortStep::write},       {0x379, 0, platform::PortStep::read_discarded},
    {0x379, 0, platform::PortStep::read_high_nibble}, {0x37A, 0x00, platform::PortStep::write},
};
// Its port writes.
std::vector<PortWrite> read_back_writes() {
  std::vector<PortWrite> writes;
  for (const platform::PortStep& s : read_back)
    if (s.kind == platform::PortStep::write) writes.push_back({s.address, s.value});
  return writes;
}

struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  struct termios modes() const {
    struct termios t {};
    tcgetattr(slave, &t);
    return t;
  }
  void set(const struct termios& t) const { tcsetattr(slave, TCSANOW, &t); }
};

struct termios raw_modes(struct termios t) {
  cfmakeraw(&t);
  return t;
}

// The modes a shell's line editor might set: no echo, no canonical input,
// but output processing kept (unlike the station's).
struct termios editor_modes(struct termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  return t;
}

bool same_modes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// How the station ends.
enum class End {
  hooks,    // its shutdown hooks (the guardian's release among them), then exit
  exits,    // it exits without a hook running (as after an emergency _exit)
  sigkill,  // it is killed
};

class Guardian : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::clock_use_virtual(0);
    ASSERT_NE(port.record, nullptr);
    ASSERT_GE(pty.slave, 0);
    start_modes = pty.modes();
    start_modes.c_lflag |= ECHO | ICANON;
    pty.set(start_modes);
    start_modes = pty.modes();
  }
  void TearDown() override { platform::clock_use_real(); }

  // A station in a child process: it opens the trace, starts the guardian,
  // runs before_end (in the station), then ends as end says. Returns the
  // whole trace once the station and the guardian have gone, or what came
  // within the bound.
  std::string run_station(End end, const std::function<void()>& before_end) {
    *port.record = PortRecord{};
    int ready[2], trace_pipe[2];
    if (pipe(ready) != 0) return "no pipe";
    if (pipe(trace_pipe) != 0) return "no pipe";
    const pid_t station = fork();
    if (station == 0) {
      close(ready[0]);
      close(trace_pipe[0]);
      platform::trace_open(trace_pipe[1], "# station");
      std::string reason;
      if (!platform::guardian_start(port, pty.slave, reason)) end_child(3);
      // The station's pid and the guardian's, for the test.
      const int pids[2] = {getpid(), platform::guardian_pid()};
      before_end();
      if (write(ready[1], pids, sizeof pids) < 0) end_child(4);
      if (end == End::hooks) platform::guardian_release();
      if (end == End::sigkill)
        for (;;) pause();
      end_child(0);
    }
    close(ready[1]);
    close(trace_pipe[1]);
    int pids[2] = {0, 0};
    const bool told = read(ready[0], pids, sizeof pids) == sizeof pids;
    close(ready[0]);
    guardian = pids[1];
    if (told && end == End::sigkill) kill(station, SIGKILL);
    int status = 0;
    waitpid(station, &status, 0);
    const std::string trace = read_to_the_end(trace_pipe[0]);
    close(trace_pipe[0]);
    return trace;
  }

  static std::string read_to_the_end(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pollfd p{fd, POLLIN, 0};
    char buffer[512];
    while (std::chrono::steady_clock::now() < deadline) {
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

  std::vector<PortWrite> written() const {
    return {port.record->writes, port.record->writes + port.record->count};
  }

  SharedPort port;
  Pty pty;
  struct termios start_modes {};
  int guardian = 0;
};

TEST_F(Guardian, TheStationsEndBringsTheFinalWriteItsTraceLineAndTheStartModes) {
  for (const End end : {End::hooks, End::exits, End::sigkill}) {
    SCOPED_TRACE(static_cast<int>(end));
    const std::string trace = run_station(end, [&] {
      platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
      pty.set(raw_modes(start_modes));
      platform::guardian_note_terminal_modes();
      // Nothing happens while the station runs.
      if (port.record->takes != 0 || port.record->count != 0) end_child(5);
    });
    EXPECT_NE(port.record->prepared_by, 0);
    EXPECT_EQ(port.record->prepared_by, guardian);  // in the guardian, not the station
    EXPECT_EQ(port.record->takes, 1);
    EXPECT_EQ(port.record->taken_base, 0x378);
    EXPECT_EQ(written(), switch_off);
    EXPECT_TRUE(std::regex_search(
        trace, std::regex("^# station\n +[0-9]+\\.[0-9]{3} ms  W  reg 0x08  0x00  guardian \\(pid " +
                          std::to_string(guardian) + "\\): high voltage off after the station's end\n$")))
        << trace;
    EXPECT_TRUE(same_modes(pty.modes(), start_modes));
  }
}

// The last final write the station gave is the one made; a station that
// never gave one (it ended before its port search) gets no port write and no
// trace line, but its terminal back all the same.
TEST_F(Guardian, OnlyTheLastFinalWriteIsMadeAndNoneWithoutOne) {
  std::vector<PortWrite> elsewhere = switch_off;
  for (PortWrite& w : elsewhere) w.address = static_cast<uint16_t>(w.address - 0x378 + 0x278);
  run_station(End::exits, [&] {
    platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
    platform::guardian_set_final_write(0x08, 0x00, 0x278, elsewhere);
  });
  EXPECT_EQ(port.record->taken_base, 0x278);
  EXPECT_EQ(written(), elsewhere);

  const std::string trace = run_station(End::sigkill, [&] {
    pty.set(raw_modes(start_modes));
    platform::guardian_note_terminal_modes();
  });
  EXPECT_EQ(port.record->takes, 0);
  EXPECT_EQ(port.record->count, 0);
  EXPECT_EQ(trace, "# station\n");
  EXPECT_TRUE(same_modes(pty.modes(), start_modes));
}

// The start modes come back only while the terminal is as the station left
// it: modes that the station's own restore or the shell set after it stay.
TEST_F(Guardian, TheTerminalGetsItsStartModesOnlyWhileTheStationsModesAreInForce) {
  struct Case {
    const char* what;
    bool station_told;
    bool shell_set_its_own;
    bool start_modes_back;
  };
  for (const Case c : {Case{"station's modes in force", true, false, true},
                       Case{"the shell's modes since", true, true, false},
                       Case{"modes never told, changed", false, false, true}}) {
    SCOPED_TRACE(c.what);
    pty.set(start_modes);
    run_station(End::exits, [&] {
      pty.set(raw_modes(start_modes));
      if (c.station_told) platform::guardian_note_terminal_modes();
      if (c.shell_set_its_own) pty.set(editor_modes(start_modes));
    });
    EXPECT_EQ(same_modes(pty.modes(), start_modes), c.start_modes_back);
    if (!c.start_modes_back) {
      EXPECT_TRUE(same_modes(pty.modes(), editor_modes(start_modes)));
    }
  }
}

// Ctrl+C, a hang-up and every other signal are the station's business: the
// guardian is in a process group of its own, under a name of its own, and
// outlives them all to do its work after the station.
TEST_F(Guardian, ItHasItsOwnProcessGroupAndNameAndOutlivesTheStopSignals) {
  std::string comm;
  const std::string trace = run_station(End::sigkill, [&] {
    platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
    const int pid = platform::guardian_pid();
    if (getpgid(pid) != pid || getpgid(0) == pid) end_child(6);
    // Every signal it can ignore, the user signals and the alarm included.
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCONT) kill(pid, sig);
    usleep(100000);
    if (!platform::guardian_check()) end_child(8);
    std::ifstream name("/proc/" + std::to_string(pid) + "/comm");
    std::getline(name, comm);
    if (comm != "pptest-guardian") end_child(7);
  });
  EXPECT_EQ(written(), switch_off);
  EXPECT_NE(trace.find("guardian (pid " + std::to_string(guardian) + ")"), std::string::npos) << trace;
}

// A guardian that cannot get its port ready does not run; the station hears
// why, and no process is left behind.
TEST_F(Guardian, AGuardianThatCannotPrepareItsPortDoesNotRun) {
  port.fail_with = "no port to be had";
  std::string reason;
  EXPECT_FALSE(platform::guardian_start(port, pty.slave, reason));
  EXPECT_EQ(reason, "no port to be had");
  EXPECT_FALSE(platform::guardian_running());
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // A final write without a guardian goes nowhere.
  platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
  platform::guardian_release();
  EXPECT_EQ(port.record->takes, 0);
}

// The dead man's switch: a station that arms it and then stops reporting
// progress (stalls), or whose writer has a write outstanding for too long,
// gets the final write from the guardian while it still lives, with a
// trace line that says why; its own port writes wait meanwhile, and the
// trip is taken once. A station that keeps reporting, or that disarmed in
// time, is left alone.
TEST_F(Guardian, ADeadMansSwitchTripsOnAStallOrAStuckWriteWithinItsLimit) {
  struct Case {
    const char* what;
    bool report_progress;
    bool write_stuck;
    bool disarm_first;
    platform::GuardianTrip trip;
    const char* trace_says;
  };
  for (const Case c : {
           Case{"a stall", false, false, false, platform::GuardianTrip::no_progress,
                "high voltage off: the station made no progress for 500 ms"},
           Case{"a stuck trace", true, true, false, platform::GuardianTrip::write_stuck,
                "high voltage off: a write of the bus trace was stuck for 900 ms"},
           Case{"steady progress", true, false, false, platform::GuardianTrip::none, nullptr},
           Case{"disarmed before a stall", false, false, true, platform::GuardianTrip::none, nullptr},
       }) {
    SCOPED_TRACE(c.what);
    const std::string trace = run_station(End::hooks, [&] {
      platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
      platform::guardian_arm();
      const uint64_t armed = platform::guardian_clock_ns();
      if (c.write_stuck) platform::guardian_writer_pending(platform::writer_trace, armed);
      if (c.disarm_first) platform::guardian_disarm();
      // 1.6 s: past both limits, with progress every 50 ms or none.
      uint64_t tripped_ns = 0;
      for (int i = 0; i < 32; ++i) {
        usleep(50000);
        if (c.report_progress) platform::guardian_progress();
        if (!tripped_ns && platform::guardian_tripped()) tripped_ns = platform::guardian_clock_ns();
      }
      const bool tripped = tripped_ns != 0;
      if (tripped != (c.trip != platform::GuardianTrip::none)) end_child(10);
      if (tripped) {
        // Within 120 ms of its limit (the guardian looks every 20 ms).
        const uint64_t limit_ms = c.write_stuck ? platform::guardian_write_limit_ms
                                                : platform::guardian_progress_limit_ms;
        if (tripped_ns - armed > (limit_ms + 120) * 1000000ULL) end_child(11);
        if (port.record->count != static_cast<int>(switch_off.size())) end_child(12);
        const platform::GuardianTripNote note = platform::guardian_take_trip();
        if (note.why != c.trip) end_child(13);
        if (c.write_stuck && note.writer != platform::writer_trace) end_child(14);
        if (platform::guardian_tripped()) end_child(15);
        if (platform::guardian_take_trip().why != platform::GuardianTrip::none) end_child(16);
      } else if (port.record->count != 0) {
        end_child(17);
      }
      platform::guardian_writer_pending(platform::writer_trace, 0);
      platform::guardian_disarm();
    });
    EXPECT_EQ(port.record->takes, 1);  // the end's write, in every case
    const size_t lines = static_cast<size_t>(std::count(trace.begin(), trace.end(), '\n'));
    if (c.trace_says) {
      EXPECT_NE(trace.find(std::string("guardian (pid ") + std::to_string(guardian) + "): " + c.trace_says),
                std::string::npos)
          << trace;
      EXPECT_EQ(lines, 3u) << trace;
      EXPECT_EQ(port.record->count, static_cast<int>(2 * switch_off.size()));
    } else {
      EXPECT_EQ(lines, 2u) << trace;
      EXPECT_EQ(written(), switch_off);
    }
  }
}

// A guardian that could not look for longer than twice the limit (stopped
// or frozen with the station) trips as soon as it looks again, however the
// station reported meanwhile: it did not watch that time.
TEST_F(Guardian, AGuardianThatCouldNotLookTripsWhenItLooksAgain) {
  const std::string trace = run_station(End::hooks, [&] {
    platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
    platform::guardian_arm();
    usleep(100000);
    const int guardian_pid = platform::guardian_pid();
    kill(guardian_pid, SIGSTOP);
    // The station goes on reporting progress, all the time (1.2 s: past
    // twice the limit).
    for (int i = 0; i < 60; ++i) {
      usleep(20000);
      platform::guardian_progress();
    }
    kill(guardian_pid, SIGCONT);
    for (int i = 0; i < 20 && !platform::guardian_tripped(); ++i) {
      usleep(10000);
      platform::guardian_progress();
    }
    if (platform::guardian_take_trip().why != platform::GuardianTrip::no_progress) end_child(50);
    platform::guardian_disarm();
  });
  const std::regex said("guardian \\(pid [0-9]+\\): high voltage off: the guardian itself could not look for ([0-9]+) ms");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(trace, m, said)) << trace;
  EXPECT_GE(std::stoi(m[1]), 1100);
  EXPECT_EQ(port.record->count, static_cast<int>(2 * switch_off.size())) << "the trip's, and the end's";
}

// After a switch-off the guardian reads the card's control register back,
// with the station's own read cycle, and writes again while it reads the
// high voltage on (up to its bound, which the trace then names); at the
// station's end as at a trip.
TEST_F(Guardian, ItReadsTheCardBackAfterItsSwitchOffAndWritesAgainUntilItReadsOff) {
  struct Case {
    int reads_on;
    int writes;  // switch-offs made
    const char* trace_says;
  };
  for (const Case c : {Case{0, 1, nullptr}, Case{3, 4, "the card read back on, off after 4 writes"},
                       Case{1000, platform::guardian_write_attempts, "the card still reads 0x88 after 10 writes"}}) {
    SCOPED_TRACE(c.reads_on);
    const std::string trace = run_station(End::exits, [&] {
      port.record->reads_on = c.reads_on;
      platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off, read_back);
    });
    std::vector<PortWrite> expected;
    for (int i = 0; i < c.writes; ++i) {
      expected.insert(expected.end(), switch_off.begin(), switch_off.end());
      for (const PortWrite& w : read_back_writes()) expected.push_back(w);
    }
    // The data lines as the write cycle left them (the read left the
    // register's address there).
    expected.push_back({0x378, 0x00});
    EXPECT_EQ(written(), expected);
    EXPECT_EQ(port.record->status_reads, 4 * c.writes);
    if (c.trace_says) {
      EXPECT_NE(trace.find(c.trace_says), std::string::npos) << trace;
    } else {
      EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2) << trace;
    }
  }
}

// A station write that is under way when the guardian trips (the station
// stopped in the middle of it) is followed by the guardian's switch-off once
// more, so that no station write lands after it; the station's later writes
// are dropped until it takes note.
TEST_F(Guardian, NoStationWriteLandsAfterTheGuardiansSwitchOff) {
  struct SlowPort final : platform::PortBackend {
    PortRecord* record = nullptr;
    uint8_t in(uint16_t) override { return 0xFF; }
    void out(uint16_t address, uint8_t value) override {
      usleep(800000);  // stopped in the middle of the write, past the limit
      record->writes[record->count++] = {address, value};
    }
  };
  const std::string trace = run_station(End::hooks, [&] {
    SlowPort slow;
    slow.record = port.record;
    platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
    platform::port_set_backend(&slow);
    platform::guardian_arm();
    platform::port_out(0x1234, 0x80);
    usleep(100000);
    if (!platform::guardian_tripped()) end_child(30);
    platform::port_out(0x1234, 0x81);  // dropped: no pause in it
    if (platform::guardian_take_trip().why != platform::GuardianTrip::no_progress) end_child(31);
    platform::guardian_disarm();
    platform::port_set_backend(nullptr);
  });
  std::vector<PortWrite> expected = switch_off;
  expected.push_back({0x1234, 0x80});
  expected.insert(expected.end(), switch_off.begin(), switch_off.end());
  expected.insert(expected.end(), switch_off.begin(), switch_off.end());  // at the end
  EXPECT_EQ(written(), expected);
  EXPECT_NE(trace.find("high voltage off again, after a station write under way"), std::string::npos) << trace;
}

// A guardian lost while the switch is armed (the high voltage may be on, and
// it was all that watched it): gone, stopped, traced or silent, the station
// sees it within its look's bound, switches the high voltage off itself
// while the old guardian is still there (never killing the only thing that
// watched with the high voltage on), then ends it, and the test hears of it
// as a trip.
// A process that is there and not a zombie (its state read, not reaped).
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

struct StationPort final : platform::PortBackend {
  PortRecord* record = nullptr;
  int guardian = 0;
  bool guardian_there_at_first_write = false;
  uint8_t in(uint16_t) override { return 0xFF; }
  void out(uint16_t address, uint8_t value) override {
    if (record->count == 0) guardian_there_at_first_write = alive(guardian);
    record->writes[record->count++] = {address, value};
  }
};

TEST_F(Guardian, AGuardianLostWhileArmedIsSwitchedOffFirstThenEnded) {
  struct Case {
    const char* what;
    platform::GuardianLoss loss;
    int bound_ms;
  };
  for (const Case c : {Case{"killed", platform::GuardianLoss::gone, 100},
                       Case{"stopped", platform::GuardianLoss::stopped, 100},
                       Case{"traced", platform::GuardianLoss::traced, 100},
                       Case{"silent", platform::GuardianLoss::silent, platform::guardian_armed_silent_ms + 100}}) {
    SCOPED_TRACE(c.what);
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const std::string trace = run_station(End::hooks, [&] {
      StationPort station_port;
      station_port.record = port.record;
      const int old = platform::guardian_pid();
      station_port.guardian = old;
      platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
      platform::port_set_backend(&station_port);
      platform::guardian_arm();
      usleep(50000);
      const auto lost_at = std::chrono::steady_clock::now();
      switch (c.loss) {
        case platform::GuardianLoss::gone: kill(old, SIGKILL); break;
        case platform::GuardianLoss::stopped: kill(old, SIGSTOP); break;
        case platform::GuardianLoss::traced:
          if (ptrace(PTRACE_SEIZE, old, nullptr, nullptr) != 0) end_child(40);
          break;
        default:
          // Its stop unheard of: only its silence tells.
          signal(SIGCHLD, SIG_DFL);
          kill(old, SIGSTOP);
      }
      while (platform::guardian_check() && std::chrono::steady_clock::now() - lost_at < std::chrono::seconds(3)) {
        platform::guardian_progress();
        usleep(5000);
      }
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost_at);
      const platform::GuardianTripNote note = platform::guardian_take_trip();
      const int outcome[4] = {static_cast<int>(ms.count()), static_cast<int>(note.why), static_cast<int>(note.loss),
                              station_port.guardian_there_at_first_write ? 1 : 0};
      if (write(result[1], outcome, sizeof outcome) < 0) end_child(41);
      platform::guardian_disarm();
      platform::port_set_backend(nullptr);
    });
    close(result[1]);
    int outcome[4] = {};
    ASSERT_EQ(read(result[0], outcome, sizeof outcome), static_cast<ssize_t>(sizeof outcome));
    close(result[0]);
    EXPECT_LE(outcome[0], c.bound_ms) << "noticed after";
    EXPECT_EQ(outcome[1], static_cast<int>(platform::GuardianTrip::guardian_lost));
    EXPECT_EQ(outcome[2], static_cast<int>(c.loss));
    if (c.loss != platform::GuardianLoss::gone) {
      EXPECT_EQ(outcome[3], 1) << "the switch-off came before the old guardian was ended";
    }
    EXPECT_EQ(written(), switch_off) << "the station's own switch-off, and no guardian's after";
    EXPECT_NE(trace.find("the station switched the high voltage off: its guardian (pid " + std::to_string(guardian)),
              std::string::npos)
        << trace;
  }
}

// A guardian that has gone (killed) or stopped answering (stopped) is
// noticed within a second, reaped, and the listener hears of it once; a new
// one can be started before the high voltage goes on, and it is the one that
// makes the final write the station gave the old one.
int gone_count = 0;
void on_gone() { ++gone_count; }

TEST_F(Guardian, AGoneGuardianIsNoticedWithinASecondAndANewOneTakesOver) {
  for (const int sig : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sig);
    int replacement = 0;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    run_station(End::hooks, [&] {
      gone_count = 0;
      platform::guardian_set_gone_listener(on_gone);
      platform::guardian_set_final_write(0x08, 0x00, 0x378, switch_off);
      const int old = platform::guardian_pid();
      kill(old, sig);
      const auto start = std::chrono::steady_clock::now();
      while (platform::guardian_check() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        usleep(10000);
      if (std::chrono::steady_clock::now() - start > std::chrono::seconds(1)) end_child(20);
      if (platform::guardian_running() || gone_count != 1) end_child(21);
      if (platform::guardian_check() || gone_count != 1) end_child(22);
      if (!platform::guardian_ready()) end_child(23);
      replacement = platform::guardian_pid();
      if (replacement == old || replacement <= 0) end_child(24);
      if (write(ready[1], &replacement, sizeof replacement) < 0) end_child(25);
    });
    close(ready[1]);
    ASSERT_EQ(read(ready[0], &replacement, sizeof replacement), static_cast<ssize_t>(sizeof replacement));
    close(ready[0]);
    EXPECT_EQ(port.record->prepared_by, replacement);
    EXPECT_EQ(written(), switch_off);
  }
}

}  // namespace
