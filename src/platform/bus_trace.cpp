#include "platform/bus_trace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/background.h"
#include "platform/clock.h"
#include "platform/guardian.h"
#include "platform/reopen.h"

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
//
// The lines that wait are a ring of bytes in plain memory with atomic ends
// (the station appends at head, the writer takes from tail), and who writes
// to the file is one atomic word: so the emergency road, from a signal
// handler in any thread, can write out what waits and its own line without
// a lock and without touching anything that allocates. The lock below is
// for the station and the writer alone.
constexpr size_t pending_limit = 16u << 20;

// Who writes to the trace's file: nobody, the writer (or the station on a
// test's virtual clock), or the emergency road, which keeps it for good.
enum Writing : int { nobody = 0, by_writer = 1, by_emergency = 2 };

struct TraceWriter {
  std::mutex lock;
  std::condition_variable work;  // lines to write
  std::condition_variable idle;  // nothing left to write
  char* ring = nullptr;          // pending_limit bytes, whole lines
  std::atomic<uint64_t> head{0};  // bytes handed over so far
  std::atomic<uint64_t> tail{0};  // bytes taken (written, or given up) so far
  std::atomic<int> writing{nobody};
  std::atomic<bool> stopped{false};  // the trace could not be written: it has ended
  uint64_t pending_since_us = 0;  // when the oldest line waiting was handed over
  uint64_t pending_since_ns = 0;
  bool busy = false;             // the thread is writing lines it took
  uint64_t busy_since_us = 0;    // when the oldest of those was handed over
  uint64_t busy_since_ns = 0;
  uint64_t dropped = 0;          // lines left out since the bound was reached
  bool started = false;
  int stop_errno = 0;
  bool stop_reported = true;
  int fd = -1;
  // The same file opened afresh without waiting (O_NONBLOCK, a description
  // of its own, so that the writer's stays as it is): for the emergency
  // road, which must never block on a reader that reads no more. -1: none.
  int emergency_fd = -1;
  // The same regular file for reading, to find its last whole line.
  int read_fd = -1;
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
// is taken off, and the trace ends. Where the file's last whole line ends is
// read from the file itself (a regular file), never counted: the guardian
// and the emergency road append lines of their own, which stay. (The
// writer's thread, with its lock.) The file stays open: the emergency road
// may still write its line there, and must never find the number taken by
// another file.
void stop(TraceWriter& w, int error) {
  struct stat st {};
  if (w.read_fd >= 0 && fstat(w.fd, &st) == 0 && st.st_size > 0) {
    char end[512];
    const off_t from = st.st_size > static_cast<off_t>(sizeof end) ? st.st_size - static_cast<off_t>(sizeof end) : 0;
    const ssize_t n = pread(w.read_fd, end, static_cast<size_t>(st.st_size - from), from);
    if (n > 0 && end[n - 1] != '\n') {
      ssize_t i = n - 1;
      while (i >= 0 && end[i] != '\n') --i;
      // (No line end in the last 512 bytes beyond the start: no line of a
      // trace is that long, so nothing is cut.)
      if (i >= 0 || from == 0) {
        if (ftruncate(w.fd, from + i + 1) != 0) {
        }
      }
    }
  }
  w.stopped.store(true);
  w.stop_errno = error;
  w.stop_reported = false;
  w.tail.store(w.head.load());
}

// A write that took longer than this held the trace up: the trace says so.
constexpr uint64_t held_up_ns = 500000000ULL;

// When the trace's writer was held up (CLOCK_MONOTONIC; 0: it was not).
struct HeldUp {
  uint64_t from_ns = 0;
  uint64_t until_ns = 0;
};

// One chunk of whole lines in one write (the rest of it after a partial
// write); false when the file takes no more. A write that was held up is
// noted in held.
bool write_chunk(int fd, const char* text, size_t length, int& error, HeldUp* held) {
  size_t done = 0;
  while (done < length) {
    const uint64_t began = held ? guardian_clock_ns() : 0;
    const ssize_t n = write(fd, text + done, length - done);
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
  return true;
}

// The next chunk of the ring from at: whole lines, at most PIPE_BUF bytes,
// copied out into chunk (the ring may wrap). Its length.
size_t next_chunk(const TraceWriter& w, uint64_t at, uint64_t end, char (&chunk)[PIPE_BUF]) {
  size_t length = static_cast<size_t>(end - at < PIPE_BUF ? end - at : PIPE_BUF);
  for (size_t i = 0; i < length; ++i) chunk[i] = w.ring[(at + i) % pending_limit];
  if (at + length < end) {
    size_t last = length;
    while (last > 0 && chunk[last - 1] != '\n') --last;
    if (last > 0) length = last;
  }
  return length;
}

// The lines waiting from tail to end, chunk by chunk, tail moving on after
// each; false when the file takes no more (error says why).
bool write_waiting(TraceWriter& w, int fd, uint64_t end, int& error, HeldUp* held) {
  char chunk[PIPE_BUF];
  for (uint64_t at = w.tail.load(); at < end;) {
    const size_t length = next_chunk(w, at, end, chunk);
    if (!write_chunk(fd, chunk, length, error, held)) return false;
    at += length;
    w.tail.store(at);
  }
  return true;
}

void writer_main() {
  TraceWriter& w = writer();
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    w.work.wait(hold, [&] { return w.head.load() != w.tail.load() && !w.stopped.load(); });
    const uint64_t end = w.head.load();
    w.busy = true;
    w.busy_since_us = w.pending_since_us;
    w.busy_since_ns = w.pending_since_ns;
    w.pending_since_us = 0;
    w.pending_since_ns = 0;
    guardian_writer_pending(writer_trace, w.busy_since_ns);
    const int fd = w.fd;
    const uint64_t origin_ns = w.origin_ns;
    hold.unlock();
    int expected = nobody;
    // The emergency road has the file: the process is ending.
    if (!w.writing.compare_exchange_strong(expected, by_writer)) return;
    int error = 0;
    HeldUp held;
    bool written = write_waiting(w, fd, end, error, &held);
    // A reader that took no lines for a while (or a disk that did not
    // answer): the trace says from when to when, in its own time, right
    // after the lines that waited.
    if (written && held.from_ns != 0) {
      Line note;
      note.put("# the trace could not be written from");
      note.put_time((held.from_ns - origin_ns) / 1000);
      note.put(" to");
      note.put_time((held.until_ns - origin_ns) / 1000);
      note.put_char('\n');
      written = write_chunk(fd, note.text, note.length, error, nullptr);
    }
    w.writing.store(nobody);
    hold.lock();
    w.busy = false;
    if (!written) stop(w, error);
    const bool waiting = w.head.load() != w.tail.load();
    if (waiting && w.pending_since_ns == 0) {
      w.pending_since_us = time_us();
      w.pending_since_ns = guardian_clock_ns();
    }
    guardian_writer_pending(writer_trace, waiting ? w.pending_since_ns : 0);
    if (!waiting) w.idle.notify_all();
  }
}

// Bytes onto the ring at head (room for them is the caller's to see).
void ring_append(TraceWriter& w, const char* text, size_t length) {
  const uint64_t head = w.head.load(std::memory_order_relaxed);
  for (size_t i = 0; i < length; ++i) w.ring[(head + i) % pending_limit] = text[i];
  w.head.store(head + length, std::memory_order_release);
}

// One whole line for the writer (the station's side; never waits).
void write_line(Line& line) {
  if (trace.fd < 0) return;
  line.put_char('\n');
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.stopped.load()) return;
  if (!w.started) {
    w.started = true;
    start_background_thread(writer_main);
  }
  Line note;
  if (w.dropped > 0) {
    note.put("# ");
    note.put_number(w.dropped, 0);
    note.put(" lines left out here: the trace could not be written for a while\n");
  }
  const uint64_t waiting = w.head.load() - w.tail.load();
  if (waiting + note.length + line.length > pending_limit) {
    ++w.dropped;
    return;
  }
  const bool first = waiting == 0 && !w.busy;
  if (w.pending_since_ns == 0) {
    w.pending_since_us = time_us();
    w.pending_since_ns = guardian_clock_ns();
  }
  ring_append(w, note.text, note.length);
  ring_append(w, line.text, line.length);
  w.dropped = 0;
  // On a test's virtual clock the line goes out at once, in the station's
  // thread, behind whatever waits: the test's time has no relation to the
  // reader's.
  int expected = nobody;
  if (clock_is_virtual() && !w.busy && w.writing.compare_exchange_strong(expected, by_writer)) {
    int error = 0;
    const bool written = write_waiting(w, w.fd, w.head.load(), error, nullptr);
    w.writing.store(nobody);
    if (!written) stop(w, error);
    w.pending_since_us = 0;
    w.pending_since_ns = 0;
    return;
  }
  if (first) {
    guardian_writer_pending(writer_trace, w.pending_since_ns);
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

void close_quietly(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

void trace_open(int fd, const char* header, const char* path) {
  trace = Trace{};
  trace.fd = fd;
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  close_quietly(w.emergency_fd);
  close_quietly(w.read_fd);
  if (fd < 0) return;
  if (!w.ring) w.ring = new char[pending_limit];
  w.fd = fd;
  w.stopped.store(false);
  w.tail.store(w.head.load());
  w.stop_reported = true;
  w.origin_ns = guardian_clock_ns() - time_us() * 1000;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) w.read_fd = reopen_descriptor(fd, O_RDONLY, path);
  w.emergency_fd = reopen_descriptor(fd, O_WRONLY | O_APPEND | O_NONBLOCK, path);
  // The first line goes out at once, before any thread.
  Line line;
  line.put(header);
  line.put_char('\n');
  int error = 0;
  if (!write_chunk(fd, line.text, line.length, error, nullptr)) {
    stop(w, error);
    trace.fd = -1;
  }
}

namespace {

// One whole line, at once or not at all, on the emergency road's own
// description of the file (never waiting); nothing without one.
void write_without_waiting(const char* text, size_t length) {
  const int fd = writer().emergency_fd;
  if (fd < 0) return;
  ssize_t n;
  do {
    n = write(fd, text, length);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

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
// line of one write, async-signal-safe and never waiting.
void write_marked_access(Line& line) {
  line.put_char('\n');
  write_without_waiting(line.text, line.length);
}

// The emergency road, from a signal handler: the lines the writer has not
// yet written go out first, and the last run of identical accesses, when the
// file can be had (the writer is not in the middle of a write; it is given
// a moment if it is: a reader that reads no more does not hold the
// emergency line for long), and from then on the file is the emergency
// road's; otherwise the emergency line goes out alone, on a line of its own
// all the same. Only atomics, writes that never wait, and naps.
void flush_for_emergency() {
  TraceWriter& w = writer();
  for (int attempt = 0; attempt < 100; ++attempt) {
    int expected = nobody;
    if (w.writing.load() == by_emergency || w.writing.compare_exchange_strong(expected, by_emergency)) {
      if (!w.stopped.load() && w.emergency_fd >= 0) {
        int error = 0;
        if (!write_waiting(w, w.emergency_fd, w.head.load(), error, nullptr)) w.tail.store(w.head.load());
      }
      if (trace.repeats > 0) {
        Line line;
        repeats_line(line);
        write_marked_access(line);
      }
      return;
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
  const bool drained = w.idle.wait_for(hold, std::chrono::milliseconds(trace_close_wait_ms), [&] {
    return (w.head.load() == w.tail.load() && !w.busy) || w.stopped.load();
  });
  if (drained && !w.stopped.load()) {
    close(w.fd);
    w.fd = -1;
  }
}

uint64_t trace_oldest_write_us() {
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.stopped.load()) return 0;
  if (w.busy) return handed_over_age_us(w.busy_since_us, w.busy_since_ns);
  if (w.head.load() == w.tail.load() || w.pending_since_ns == 0) return 0;
  return handed_over_age_us(w.pending_since_us, w.pending_since_ns);
}

const char* trace_take_stop_reason() {
  TraceWriter& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.stop_reported) return nullptr;
  w.stop_reported = true;
  if (w.stopped.load()) trace.fd = -1;
  return std::strerror(w.stop_errno);
}

}  // namespace platform
