// What the file list (F5) and the last-file report cost on a large results
// directory: 10 000 result files of the current type and 10 000 progress
// flag files. The list reads the directory afresh for every count and page
// fill, so a key that moves the page reads it twice; every key must still be
// answered within one timer tick (55 ms), from the key to the page drawn in
// the screen model.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "records/file_list.h"
#include "records/last_file.h"
#include "station/station.h"
#include "support/station_fixture.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double tick_ms = 1000.0 / 18.2;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

void make_directory(int results, int others) {
  char name[16];
  char text[64];
  for (int i = 0; i < results + others; ++i) {
    const bool result = i < results;
    std::snprintf(name, sizeof name, result ? "ZK4D%04d.TST" : "ZK4D%04d.FLG", i % 10000);
    const int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int length = std::snprintf(text, sizeof text, "\r\nCx-Test : board = %04d : socket = 1\r\n", i);
    if (fd >= 0) {
      if (write(fd, text, static_cast<size_t>(length)) < 0) std::perror("write");
      close(fd);
    }
  }
}

struct Timing {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
  double median() const {
    if (ms.empty()) return 0;
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
};

const char* key_name(uint16_t key) {
  switch (key) {
    case platform::key_down: return "Down";
    case platform::key_up: return "Up";
    case platform::key_pgdn: return "PgDn";
    case platform::key_pgup: return "PgUp";
    case platform::key_home: return "Home";
    case platform::key_end: return "End";
    case platform::key_esc: return "ESC";
    default: return "?";
  }
}

}  // namespace

int main() {
  const testing_support::ScratchDir dir;
  make_directory(10000, 10000);

  platform::clock_use_virtual();
  platform::console_reset();
  pcb_type = 'D';

  // The operator's keys: along the list line by line (within the page and
  // scrolling it), by pages, to both ends, then out.
  std::vector<uint16_t> keys;
  for (int i = 0; i < 30; ++i) keys.push_back(platform::key_down);
  for (int i = 0; i < 20; ++i) keys.push_back(platform::key_pgdn);
  keys.push_back(platform::key_end);
  for (int i = 0; i < 20; ++i) keys.push_back(platform::key_up);
  for (int i = 0; i < 20; ++i) keys.push_back(platform::key_pgup);
  keys.push_back(platform::key_end);
  keys.push_back(platform::key_home);
  keys.push_back(platform::key_esc);

  // The feeder runs when the list waits for a key: the page of the last key
  // is drawn by then.
  std::map<std::string, Timing> by_key;
  size_t next = 0;
  bool opened = false;
  double open_ms = 0;
  const auto f5_start = clock_type::now();
  auto pressed_at = f5_start;
  platform::keyboard_set_feeder([&](bool blocking) {
    if (!blocking || platform::keys_pending() > 0) return;
    const double ms = ms_since(pressed_at);
    if (!opened) {
      open_ms = ms;
      opened = true;
    } else {
      by_key[key_name(keys[next - 1])].add(ms);
    }
    if (next < keys.size()) {
      pressed_at = clock_type::now();
      platform::key_push(keys[next++]);
    }
  });
  char name[file_name_size];
  browse_result_files(name, 1);
  platform::keyboard_set_feeder(nullptr);

  std::printf("file list on 10 000 result files and 10 000 flag files\n");
  std::printf("key      presses   median     max   (from the key to the page drawn)\n");
  double worst = open_ms;
  std::printf("  open   %7d  %6.1f ms %6.1f ms\n", 1, open_ms, open_ms);
  for (const auto& [key, t] : by_key) {
    std::printf("  %-5s  %7zu  %6.1f ms %6.1f ms\n", key.c_str(), t.ms.size(), t.median(), t.max());
    worst = std::max(worst, t.max());
  }

  // The last-file report, both ways; the screen only takes its rows.
  Timing report_number;
  Timing report_time;
  for (int i = 0; i < 5; ++i) {
    auto start = clock_type::now();
    last_file_report(0);
    report_number.add(ms_since(start));
    start = clock_type::now();
    last_file_report(1);
    report_time.add(ms_since(start));
  }
  std::printf("\nlast-file report on the same directory (median of 5)\n");
  std::printf("  by number (F6)          %6.1f ms\n", report_number.median());
  std::printf("  by date and time (F7)   %6.1f ms\n", report_time.median());

  std::printf("\nslowest key of the list: %.1f ms; target: within one tick (%.0f ms) -- %s\n", worst,
              tick_ms, worst <= tick_ms ? "met" : "NOT MET");

  return worst <= tick_ms ? 0 : 1;
}
