// The bus trace: one line per access, runs of identical accesses folded into
// their first line and a count, the emergency road's own line, and a trace
// that cannot be written stopping cleanly on its last whole line.
#include "platform/bus_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

std::string contents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BusTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_use_virtual(0);
    fd_ = open("trace.log", O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    ASSERT_GE(fd_, 0);
    trace_open(fd_, "# header");
  }
  void TearDown() override {
    trace_open(-1, "");
    clock_use_real();
  }
  // An access at a moment of the virtual clock, in microseconds.
  static void at(uint64_t us, char direction, uint8_t address, uint8_t value) {
    clock_advance_us(us - time_us());
    trace_bus_access(direction, address, value);
  }

  testing_support::ScratchDir dir_;
  int fd_ = -1;
};

TEST_F(BusTrace, RunsOfIdenticalAccessesAreFolded) {
  at(1000, 'W', 0x04, 0x00);
  at(1500, 'R', 0x07, 0x2A);  // a poll: the same status many times
  for (uint64_t us = 1600; us <= 9900; us += 100) at(us, 'R', 0x07, 0x2A);
  at(10000, 'R', 0x07, 0x4A);
  at(10100, 'R', 0x06, 0x00);  // one more alike: just the access again
  at(10200, 'R', 0x06, 0x00);
  at(10300, 'W', 0x00, 0x10);
  at(10400, 'W', 0x00, 0x10);  // the run still open at the end
  at(10500, 'W', 0x00, 0x10);
  trace_close();
  EXPECT_EQ(contents("trace.log"),
            "# header\n"
            "         1.000 ms  W  reg 0x04  0x00\n"
            "         1.500 ms  R  reg 0x07  0x2A\n"
            "         9.900 ms  R  reg 0x07  0x2A  (84 more alike up to here)\n"
            "        10.000 ms  R  reg 0x07  0x4A\n"
            "        10.100 ms  R  reg 0x06  0x00\n"
            "        10.200 ms  R  reg 0x06  0x00\n"
            "        10.300 ms  W  reg 0x00  0x10\n"
            "        10.500 ms  W  reg 0x00  0x10  (2 more alike up to here)\n");
}

TEST_F(BusTrace, TheEmergencyRoadLeavesItsOwnLine) {
  at(2000, 'W', 0x08, 0x80);
  for (uint64_t us = 2100; us <= 2300; us += 100) at(us, 'R', 0x08, 0xC6);
  at(2000000, 'R', 0x08, 0xC6);
  trace_emergency_write(0x08, 0x00);
  EXPECT_EQ(contents("trace.log"),
            "# header\n"
            "         2.000 ms  W  reg 0x08  0x80\n"
            "         2.100 ms  R  reg 0x08  0xC6\n"
            "      2000.000 ms  R  reg 0x08  0xC6  (3 more alike up to here)\n"
            "      2000.000 ms  W  reg 0x08  0x00  emergency: high voltage off\n");
}

TEST_F(BusTrace, ATraceThatCannotBeWrittenStopsOnceWithItsReason) {
  trace_open(open("/dev/full", O_WRONLY), "# header");
  EXPECT_FALSE(trace_active());
  EXPECT_STREQ(trace_take_stop_reason(), "No space left on device");
  EXPECT_EQ(trace_take_stop_reason(), nullptr);  // said once
  at(1000, 'W', 0x08, 0x00);                       // and nothing more is tried
  EXPECT_EQ(trace_take_stop_reason(), nullptr);
}

TEST_F(BusTrace, AFileSizeLimitCutsTheTraceBackToItsLastWholeLine) {
  // In a child, whose limit the test does not share; the station ignores
  // the size-limit signal, as here.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    for (uint8_t v = 0; v < 20; ++v) at(1000u * (v + 1u), 'R', 0x07, v);
    // The trace's writer comes upon the limit in its own time.
    const char* reason = nullptr;
    for (int i = 0; i < 200 && !reason; ++i) {
      reason = trace_take_stop_reason();
      if (!reason) usleep(10000);
    }
    _exit(reason && std::string(reason) == "File too large" && !trace_active() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string trace = contents("trace.log");
  EXPECT_LE(trace.size(), 100u);
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back(), '\n') << trace;  // no line cut in half
  EXPECT_EQ(trace.substr(0, 9), "# header\n");
}

// The cut line is taken off where the file itself says it ends: a line that
// the guardian (or the emergency road) appended beside the station's lines
// stays whole, however many bytes the station had counted.
TEST_F(BusTrace, ACutLineIsTakenOffWhereTheFileEndsAndOthersLinesStay) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    at(1000, 'R', 0x07, 0x01);
    at(2000, 'R', 0x07, 0x02);
    const int other = open("trace.log", O_WRONLY | O_APPEND);
    const char guardian[] = "         2.500 ms  W  reg 0x08  0x00  guardian (pid 1): high voltage off\n";
    if (write(other, guardian, sizeof guardian - 1) != static_cast<ssize_t>(sizeof guardian - 1)) _exit(2);
    struct stat st {};
    fstat(other, &st);
    // Room for half a line more.
    const rlimit limit{static_cast<rlim_t>(st.st_size + 15), static_cast<rlim_t>(st.st_size + 15)};
    setrlimit(RLIMIT_FSIZE, &limit);
    at(3000, 'R', 0x07, 0x03);
    _exit(trace_take_stop_reason() && !trace_active() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents("trace.log"),
            "# header\n"
            "         1.000 ms  R  reg 0x07  0x01\n"
            "         2.000 ms  R  reg 0x07  0x02\n"
            "         2.500 ms  W  reg 0x08  0x00  guardian (pid 1): high voltage off\n");
}

// The emergency road never waits for a reader: with the trace in a FIFO
// whose reader reads nothing more and whose pipe is full, its line (and
// the lines that wait) are left out rather than waited for.
TEST(BusTraceFifo, TheEmergencyRoadNeverWaitsForAReaderThatReadsNoMore) {
  testing_support::ScratchDir dir;
  ASSERT_EQ(mkfifo("trace.fifo", 0600), 0);
  const int reader = open("trace.fifo", O_RDONLY | O_NONBLOCK);
  const int fd = open("trace.fifo", O_WRONLY);
  ASSERT_GE(reader, 0);
  ASSERT_GE(fd, 0);
  // (The steady clock: on a test's virtual clock the station writes its
  // lines itself, and would wait here.)
  clock_use_real();
  trace_open(fd, "# header");
  // The pipe full, whole lines at a time.
  const int filler = open("trace.fifo", O_WRONLY | O_NONBLOCK);
  const std::string line(63, '#');
  while (write(filler, (line + "\n").data(), 64) == 64) {
  }
  trace_bus_access('W', 0x08, 0x80);
  const auto start = std::chrono::steady_clock::now();
  trace_emergency_write(0x08, 0x00);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  trace_open(-1, "");
  close(filler);
  close(reader);
}

}  // namespace
