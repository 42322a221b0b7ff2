#include "platform/bus_trace.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"

namespace platform {
namespace {

struct Access {
  char direction = 0;
  uint8_t address = 0;
  uint8_t value = 0;
  bool operator==(const Access&) const = default;
};

struct Trace {
  int fd = -1;
  // The file's length after its last whole line: a line cut short by a
  // failing write is taken off again.
  off_t whole_length = 0;
  // The last access written and the identical ones that followed it.
  Access last;
  bool have_last = false;
  uint64_t repeats = 0;
  uint64_t last_repeat_us = 0;
  // Why the trace stopped (errno), not yet handed out.
  int stop_errno = 0;
  bool stop_reported = true;
};

Trace trace;
// A normal line is being written (the emergency line then starts afresh).
volatile sig_atomic_t writing = 0;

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

void stop(int error) {
  if (trace.fd < 0) return;
  // Take off what a failing write left of its line.
  if (ftruncate(trace.fd, trace.whole_length) != 0) {
  }
  close(trace.fd);
  trace.fd = -1;
  trace.stop_errno = error;
  trace.stop_reported = false;
}

// One whole line, with one write where the file takes it; a line that does
// not get out whole stops the trace.
void write_line(Line& line) {
  if (trace.fd < 0) return;
  line.put_char('\n');
  size_t done = 0;
  while (done < line.length) {
    const ssize_t n = write(trace.fd, line.text + done, line.length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stop(n < 0 ? errno : ENOSPC);
      return;
    }
    done += static_cast<size_t>(n);
  }
  trace.whole_length += static_cast<off_t>(line.length);
}

// The line that closes a run of identical accesses, if there is one.
void write_repeats() {
  if (trace.repeats == 0) return;
  Line line;
  line.put_access(trace.last_repeat_us, trace.last);
  // A single one more is just the access again; more are counted.
  if (trace.repeats > 1) {
    line.put("  (");
    line.put_number(trace.repeats, 0);
    line.put(" more alike up to here)");
  }
  trace.repeats = 0;
  write_line(line);
}

}  // namespace

void trace_open(int fd, const char* header) {
  trace = Trace{};
  trace.fd = fd;
  if (fd < 0) return;
  const off_t end = lseek(fd, 0, SEEK_END);
  trace.whole_length = end < 0 ? 0 : end;
  Line line;
  line.put(header);
  write_line(line);
}

bool trace_active() { return trace.fd >= 0; }

void trace_bus_access(char direction, uint8_t address, uint8_t value) {
  if (trace.fd < 0) return;
  const Access a{direction, address, value};
  const uint64_t us = time_us();
  writing = 1;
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
  writing = 0;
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

void trace_emergency_write(uint8_t address, uint8_t value) {
  if (trace.fd < 0) return;
  const uint64_t us = time_us();
  if (writing) {
    // A normal line was cut by the signal: the emergency line starts on
    // a line of its own.
    if (write(trace.fd, "\n", 1) < 0) {
    }
  } else {
    write_repeats();
  }
  Line line;
  line.put_access(us, Access{'W', address, value});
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

void trace_guardian_write(uint8_t address, uint8_t value, long pid) {
  char line[256];
  const size_t n = trace_format_guardian(line, sizeof line, address, value, pid,
                                         "high voltage off after the station's end");
  trace_write_whole(line, n);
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
  if (trace.fd >= 0) close(trace.fd);
  trace.fd = -1;
}

const char* trace_take_stop_reason() {
  if (trace.stop_reported) return nullptr;
  trace.stop_reported = true;
  return std::strerror(trace.stop_errno);
}

}  // namespace platform
