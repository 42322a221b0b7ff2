// What the terminal renderer costs at each key poll: with nothing new on the
// screen (the idle station polls about a hundred times a second), after one
// row changed (a test writing its result line), after text was written again
// as it stood, and after the whole screen changed (the menu drawn anew). The renderer draws into a
// pseudo-terminal that a second thread reads and discards, as a terminal
// emulator would.
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/terminal.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::atomic<uint64_t> bytes_out{0};

template <class F>
double ns_per_call(int count, F&& f) {
  const auto start = clock_type::now();
  for (int i = 0; i < count; ++i) f(i);
  const auto elapsed = clock_type::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / count;
}

void fill_screen(uint8_t seed) {
  platform::con_gotoxy(1, 1);
  for (int r = 1; r <= platform::screen_rows; ++r) {
    platform::con_gotoxy(1, r);
    for (int c = 1; c <= platform::screen_cols; ++c)
      platform::con_putch(r == platform::screen_rows && c == platform::screen_cols ? ' ' : (seed + r + c) & 0xFF);
  }
}

}  // namespace

int main() {
  int master = -1, slave = -1;
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    std::perror("bench_render: openpty");
    return 1;
  }
  // The benchmark's own report goes to the standard output it was given.
  FILE* report = fdopen(dup(STDOUT_FILENO), "w");
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  setenv("TERM", "tmux-256color", 1);

  std::thread reader([master] {
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return;
      bytes_out += static_cast<uint64_t>(n);
    }
  });

  std::string error;
  if (!platform::terminal_open(error)) {
    std::fprintf(report, "bench_render: %s\n", error.c_str());
    return 1;
  }
  fill_screen(0);
  platform::console_present();

  const double idle_ns = ns_per_call(1000000, [](int) { platform::console_present(); });

  char line[81];
  uint64_t before = bytes_out;
  const int row_count = 20000;
  const double row_ns = ns_per_call(row_count, [&line](int i) {
    std::snprintf(line, sizeof line, "  %2d  Line %-8d  %8.3f nF  %6d %%", i % 18 + 1, i, i * 0.001, i % 100);
    platform::con_gotoxy(1, 6 + i % 18);
    platform::con_cputs(line);
    platform::console_present();
  });
  const double row_bytes = static_cast<double>(bytes_out - before) / row_count;

  // The same text written again (a countdown showing the same tenth).
  const double same_ns = ns_per_call(row_count, [](int) {
    platform::con_gotoxy(35, 6);
    platform::con_cputs("Time =  25.0 s  ");
    platform::console_present();
  });

  before = bytes_out;
  const int full_count = 2000;
  const double full_ns = ns_per_call(full_count, [](int i) {
    fill_screen(static_cast<uint8_t>(i));
    platform::console_present();
  });
  const double full_bytes = static_cast<double>(bytes_out - before) / full_count;

  platform::terminal_close();
  std::fprintf(report, "present, screen unchanged:    %9.1f ns\n", idle_ns);
  std::fprintf(report, "present after a row changed:  %9.1f us  (%.0f bytes to the terminal)\n", row_ns / 1000,
               row_bytes);
  std::fprintf(report, "present after the same text:  %9.1f us\n", same_ns / 1000);
  std::fprintf(report, "present after a full screen:  %9.1f us  (%.0f bytes to the terminal)\n",
               full_ns / 1000, full_bytes);
  std::fflush(report);
  // The reader thread is still blocked on the pseudo-terminal; end here.
  std::_Exit(0);
}
