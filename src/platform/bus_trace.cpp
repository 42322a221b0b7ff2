#include "platform/bus_trace.h"

#include <limits.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/background.h"
#include "platform/clock.h"
#include "platform/guardian.h"

namespace platform {
namespace {

struct Access {
  char direction = 0;
  uint8_t address = 0;
  uint8_t value = 0;
  bool operator==(const Access&) const = default;
};

// The station's side of the trace: what it has handed on, for the lines
// of identical accesses.
struct Trace {
  int fd = -1;  // the trace's file (-1: no trace, or it has ended)
  // The last access written and the identical ones that followed it.
  Access last;
  bool have_last = false;
  uint64_t repeats = 0;
  uint64_t last_repeat_us = 0;
};

Trace trace;

// The trace's writer: a thread of its own writes the lines the station
// hands it, in order, whole lines at a time and never more than PIPE_BUF
// bytes in one write, so that a line written by someone else beside it (the
// emergency road, the guardian) never lands inside one of them, on a pipe
// as on a file. A reader that stops reading or a disk that stops answering
// holds the thread, not the station; the lines wait meanwhile (up to a
// bound, beyond which the accesses are counted and the count noted when the
// trace takes lines again).
constexpr size_t pending_limit = 16u << 20;

struct TraceWriter {
  std::mutex lock;
  std::condition_variable work;  // lines to write
  std::condition_variable idle;  // nothing left to write
  std::string pending;           // whole lines, not yet taken by the thread
  uint64_t pending_since_us = 0;  // when the oldest of them was handed over
  uint64_t pending_since_ns = 0;
  bool busy = false;             // the thread is writing lines it took
  uint64_t busy_since_us = 0;    // when the oldest of those was handed over
  uint64_t busy_since_ns = 0;
  uint64_t dropped = 0;          // lines left out since the bound was reached
  bool started = false;
  bool stopped = false;          // the trace could not be written: it has ended
  int stop_errno = 0;
  bool stop_reported = true;
  // The file's length after its last whole line: a line cut short by a
  // failing write is taken off again (regular files only).
  off_t whole_length = 0;
  int fd = -1;
  // The station's time 0 on CLOCK_MONOTONIC (real runs), for the writer's
  // own notes.
  uint64_t origin_ns = 0;
};

// Never destroyed: a thread that a reader holds may still use it at exit.
TraceWriter& writer() {
  static TraceWriter* w = new TraceWriter;
  return *w;
}

// --- line formatting without the C library's formatted output, so that
// the emergency road can use it from a signal handler ---------------------

struct Line {
  char text[160];
  size_t length = 0;
  void put(const char* s) {
    while (*s && length < sizeof text) text[length++] = *s++;
  }
  void put_char(char c) {
    if (length < sizeof text) text[length++] = c;
  }
  // n in decimal, right-aligned in width (blanks in front) or zero-padded.
  void put_number(uint64_t n, int width, char pad = ' ') {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    for (int i = count; i < width; ++i) put_char(pad);
    while (count > 0) put_char(digits[--count]);
  }
  void put_hex(uint8_t byte) {
    static const char hex[] = "0123456789ABCDEF";
    put("0x");
    put_char(hex[byte >> 4]);
    put_char(hex[byte & 0x0F]);
  }
  // "    12.345 ms"
  void put_time(uint64_t us) {
    put_number(us / 1000, 10);
    put_char('.');
    put_number(us % 1000, 3, '0');
    put(" ms");
  }
  void put_access(uint64_t us, const Access& a) {
    put_time(us);
    put("  ");
    put_char(a.direction);
    put("  reg ");
    put_hex(a.address);
    put("  ");
    put_hex(a.value);
  }
};

// The trace could not be written: what a failing write left of its line
// is taken off, and the trace ends. (The writer's thread, with its lock.)
// The file stays open: the emergency road may still write its line there,
// and must never find the number taken by another file.
void stop(TraceWriter& w, int error) {
  if (ftruncate(w.fd, w.whole_length) != 0) {
  }
  w.stopped = true;
  w.stop_errno = error;
  w.stop_reported = false;
  w.pending.clear();
}

// A write that took longer than this held the trace up: the trace says so.
constexpr uint64_t held_up_ns = 500000000ULL;

// When the trace's writer was held up (CLOCK_MONOTONIC; 0: it was not).
struct HeldUp {
  uint64_t from_ns = 0;
  uint64_t until_ns = 0;
};

// Whole lines of text, at most PIPE_BUF bytes at a time; false when the
// trace cannot be written. A write that was held up is noted in held.
bool write_lines(int fd, const std::string& text, off_t& whole_length, int& error, HeldUp* held = nullptr) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = at + PIPE_BUF < text.size() ? at + PIPE_BUF : text.size();
    if (end < text.size()) {
      const size_t last_newline = text.rfind('\n', end - 1);
      end = last_newline != std::string::npos && last_newline >= at ? last_newline + 1 : end;
    }
    size_t done = at;
    while (done < end) {
      const uint64_t began = held ? guardian_clock_ns() : 0;
      const ssize_t n = write(fd, text.data() + done, end - done);
      if (held) {
        const uint64_t ended = guardian_clock_ns();
        if (ended - began > held_up_ns) {
          if (held->from_ns == 0) held->from_ns = began;
          held->until_ns = ended;
        }
      }
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        return false;
      }
      done += static_cast<size_t>(n);
    }
    whole_length += static_cast<off_t>(end - at);
    at = end;
  }
  return true;
}

void writer_main() {
  TraceWriter& w = writer();
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    w.work.wait(hold, [&] { return !w.pending.empty(); });
    std::string lines;
    lines.swap(w.pending);
    w.busy = true;
    w.busy_since_us = w.pending_since_us;
    w.busy_since_ns = w.pending_since_ns;
    guardian_writer_pending(writer_trace, w.pending_since_ns);
    const int fd = w.fd;
    off_t whole = w.whole_length;
    hold.unlock();
    int error = 0;
    HeldUp held;
    const bool written = write_lines(fd, lines, whole, error, &held);
    hold.lock();
    w.whole_length = whole;
    w.busy = false;
    if (!written) stop(w, error);
    // A reader that took no lines for a while (or a disk that did not
    // answer): the trace says from when to when, in its own time, right
    // after the lines that waited.
    if (written && held.from_ns != 0) {
      Line note;
      note.put("# the trace could not be written from");
      note.put_time((held.from_ns - w.origin_ns) / 1000);
      note.put(" to");
      note.put_time((held.until_ns - w.origin_ns) / 1000);
      note.put_char('\n');
      w.pending.insert(0, note.text, note.length);
      if (w.pending.size() == note.length) {
        w.pending_since_us = w.busy_since_us;
        w.pending_since_ns = guardian_clock_ns();
      }
    }
    guardian_writer_pending(writer_trace, w.pending.empty() ? 0 : w.pending_since_ns);
    if (w.pending.empty()) w.idle.notify_all();
  }
}

// One whole line for the writer (the station's side; never waits).
void write_line(Line& line) {
  if (trace.fd < 0) return;
  line.put_char('\n');
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.stopped) return;
  if (!w.started) {
    w.started = true;
    start_background_thread(writer_main);
  }
  if (w.pending.size() >= pending_limit) {
    ++w.dropped;
    return;
  }
  const bool first = w.pending.empty();
  if (first) {
    w.pending_since_us = time_us();
    w.pending_since_ns = guardian_clock_ns();
  }
  if (w.dropped > 0) {
    Line note;
    note.put("# ");
    note.put_number(w.dropped, 0);
    note.put(" lines left out here: the trace could not be written for a while\n");
    w.pending.append(note.text, note.length);
    w.dropped = 0;
  }
  w.pending.append(line.text, line.length);
  // On a test's virtual clock the line goes out at once, in the station's
  // thread, behind whatever waits: the test's time has no relation to the
  // reader's.
  if (clock_is_virtual() && !w.busy) {
    int error = 0;
    off_t whole = w.whole_length;
    if (write_lines(w.fd, w.pending, whole, error)) w.whole_length = whole;
    else stop(w, error);
    w.pending.clear();
    return;
  }
  if (first) {
    if (!w.busy) guardian_writer_pending(writer_trace, w.pending_since_ns);
    w.work.notify_one();
  }
}

// The line that closes the run of identical accesses (there is one).
void repeats_line(Line& line) {
  line.put_access(trace.last_repeat_us, trace.last);
  // A single one more is just the access again; more are counted.
  if (trace.repeats > 1) {
    line.put("  (");
    line.put_number(trace.repeats, 0);
    line.put(" more alike up to here)");
  }
  trace.repeats = 0;
}

void write_repeats() {
  if (trace.repeats == 0) return;
  Line line;
  repeats_line(line);
  write_line(line);
}

}  // namespace

void trace_open(int fd, const char* header) {
  trace = Trace{};
  trace.fd = fd;
  if (fd < 0) return;
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  w.fd = fd;
  w.stopped = false;
  w.stop_reported = true;
  w.origin_ns = guardian_clock_ns() - time_us() * 1000;
  // Only regular files can take a cut line back.
  struct stat st {};
  const off_t end = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? lseek(fd, 0, SEEK_END) : -1;
  w.whole_length = end < 0 ? 0 : end;
  // The first line goes out at once, before any thread.
  Line line;
  line.put(header);
  line.put_char('\n');
  int error = 0;
  if (!write_lines(fd, std::string(line.text, line.length), w.whole_length, error)) {
    stop(w, error);
    trace.fd = -1;
  }
}

bool trace_active() { return trace.fd >= 0; }

void trace_bus_access(char direction, uint8_t address, uint8_t value) {
  if (trace.fd < 0) return;
  const Access a{direction, address, value};
  const uint64_t us = time_us();
  if (trace.have_last && a == trace.last) {
    ++trace.repeats;
    trace.last_repeat_us = us;
  } else {
    write_repeats();
    Line line;
    line.put_access(us, a);
    write_line(line);
    trace.last = a;
    trace.have_last = true;
  }
}

namespace {

// A write made outside the station's normal road, with what made it: one
// line of one write, async-signal-safe.
void write_marked_access(Line& line) {
  line.put_char('\n');
  if (write(trace.fd, line.text, line.length) < 0) {
  }
}

}  // namespace

namespace {

// The emergency road, from a signal handler: the lines the writer has not
// yet written go out first, and the last run of identical accesses, when
// the writer's lock can be had without waiting and the writer is idle (it
// is given a moment, if it is busy: a reader that reads no more does not
// hold the emergency line for long); otherwise the emergency line goes out
// alone, on a line of its own all the same. Only a try for the lock, one
// write per chunk of whole lines, and naps.
void flush_for_emergency() {
  TraceWriter& w = writer();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (w.lock.try_lock()) {
      if (!w.busy) {
        if (!w.stopped && !w.pending.empty()) {
          int error = 0;
          off_t whole = w.whole_length;
          if (write_lines(w.fd, w.pending, whole, error)) w.whole_length = whole;
          w.pending.clear();
        }
        w.lock.unlock();
        if (trace.repeats > 0) {
          Line line;
          repeats_line(line);
          write_marked_access(line);
        }
        return;
      }
      w.lock.unlock();
    }
    const timespec nap{0, 1000000};
    nanosleep(&nap, nullptr);
  }
}

}  // namespace

void trace_emergency_write(uint8_t address, uint8_t value) {
  if (trace.fd < 0) return;
  flush_for_emergency();
  Line line;
  line.put_access(time_us(), Access{'W', address, value});
  line.put("  emergency: high voltage off");
  write_marked_access(line);
}

size_t trace_format_guardian(char* out, size_t size, uint8_t address, uint8_t value, long pid, const char* what) {
  Line line;
  line.put_access(time_us(), Access{'W', address, value});
  line.put("  guardian (pid ");
  line.put_number(static_cast<uint64_t>(pid), 0);
  line.put("): ");
  line.put(what);
  line.put_char('\n');
  if (line.length > size) return 0;
  std::memcpy(out, line.text, line.length);
  return line.length;
}

void trace_write_whole(const char* text, size_t length) {
  if (trace.fd < 0) return;
  if (write(trace.fd, text, length) < 0) {
  }
}

void trace_note(const char* text) {
  if (trace.fd < 0) return;
  write_repeats();
  Line line;
  line.put("# ");
  line.put(text);
  write_line(line);
}

void trace_close() {
  if (trace.fd < 0) return;
  write_repeats();
  trace.fd = -1;
  // What waits goes out, for a bounded time (a reader that reads no more
  // keeps the rest); then the file is closed, unless the thread still
  // writes to it.
  TraceWriter& w = writer();
  std::unique_lock<std::mutex> hold(w.lock);
  const bool drained = w.idle.wait_for(hold, std::chrono::milliseconds(trace_close_wait_ms),
                                       [&] { return (w.pending.empty() && !w.busy) || w.stopped; });
  if (drained && !w.stopped) {
    close(w.fd);
    w.fd = -1;
  }
}

uint64_t trace_oldest_write_us() {
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.stopped || (!w.busy && w.pending.empty())) return 0;
  return w.busy ? handed_over_age_us(w.busy_since_us, w.busy_since_ns)
                : handed_over_age_us(w.pending_since_us, w.pending_since_ns);
}

const char* trace_take_stop_reason() {
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.stop_reported) return nullptr;
  w.stop_reported = true;
  if (w.stopped) trace.fd = -1;
  return std::strerror(w.stop_errno);
}

}  // namespace platform
