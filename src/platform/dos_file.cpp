#include "platform/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/background.h"
#include "platform/clock.h"
#include "platform/guardian.h"
#include "platform/shutdown.h"

namespace platform {

struct DosFile {
  int fd = -1;
  bool can_read = false;
  bool can_write = false;
  bool unsynced = false;        // written since the disk last confirmed it
  bool sync_directory = false;  // a new name: its directory entry must reach the disk too
  bool write_failed = false;    // a write failed since the last flush
  bool ever_failed = false;     // a write or a flush failed since the open (never cleared)
  bool appending = false;       // every write goes to the end of the file
  std::string out;              // text-mode bytes waiting to be written
  std::vector<unsigned char> in;
  size_t in_pos = 0;            // read-ahead: in[in_pos..] not yet handed out
  // Written behind (dos_write_behind): the writer's thread writes, syncs and
  // closes; the station only hands over. Under the writer's lock.
  bool behind = false;
  int behind_jobs = 0;          // handed over, not yet done
  bool behind_failed = false;   // a write, sync or close the writer made failed
  bool behind_orphan = false;   // closed by the station before the writer was done
};

// A name found by the search: as reported (upper case) and as on the disk.
struct DosSearchEntry {
  char name[13];
  char disk_name[13];
};

// The names that match, in name order. Each entry's attributes, size and
// time are read only when it is handed out, so a caller that stops early
// (a page of a long list) never pays for the rest of the directory.
struct DosSearch {
  std::vector<DosSearchEntry> entries;
  size_t next = 0;
  uint8_t attrib = 0;
};

DosFindData::DosFindData() = default;
DosFindData::~DosFindData() = default;

namespace {

constexpr unsigned char ctrl_z = 0x1A;
constexpr size_t write_chunk = 8192;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool dos_name_char(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return false;
  return *a == *b;
}

// A DOS name or pattern in the fixed form the directory search compares:
// eight characters of name and three of extension, blank-padded; a '*'
// fills the rest of its field with '?', and what follows it in that field is
// ignored, as DOS does. fill_field makes one field from the text up to a dot
// or the end and returns where it stopped.
const char* fill_field(const char* p, char* field, int width) {
  for (int i = 0; *p && *p != '.'; ++p) {
    if (i >= width) continue;
    if (*p == '*') {
      while (i < width) field[i++] = '?';
    } else {
      field[i++] = upper(*p);
    }
  }
  return p;
}

void fixed_form(const char* text, char out[11]) {
  std::memset(out, ' ', 11);
  const char* p = fill_field(text, out, 8);
  if (*p == '.') ++p;
  fill_field(p, out + 8, 3);
}

bool entry_exists(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0;
}

// The name under which name exists in the current directory: itself, or an
// entry that differs only in case; name itself when there is none.
std::string resolve_name(const char* name) {
  if (entry_exists(name)) return name;
  std::string found = name;
  DIR* dir = opendir(".");
  if (!dir) return found;
  while (dirent* e = readdir(dir)) {
    if (dos_valid_name(e->d_name) && same_name(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

void sync_current_directory() {
  const int dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

// Writes out the buffered bytes. A failure loses them (nothing is retried)
// and is remembered for the next flush. A write that went on at the end of
// the file and failed part of the way (a full disk, a size limit) is taken
// back, so that no half line stays in the file.
int write_bytes(DosFile& f, const std::string& bytes) {
  if (bytes.empty()) return 0;
  struct stat st;
  off_t start = lseek(f.fd, 0, SEEK_CUR);
  if (fstat(f.fd, &st) == 0 && (f.appending || start >= st.st_size)) start = st.st_size;
  else start = -1;  // within the file: nothing to take back
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done > 0 && start >= 0 && ftruncate(f.fd, start) == 0) lseek(f.fd, start, SEEK_SET);
      f.write_failed = true;
      f.ever_failed = true;
      return -1;
    }
    done += static_cast<size_t>(n);
    f.unsynced = true;
  }
  return 0;
}

int write_out(DosFile& f) {
  const int result = write_bytes(f, f.out);
  f.out.clear();
  return result;
}

// Hands back the read-ahead that was not used, so that a write lands where
// the reader has got to.
void drop_read_ahead(DosFile& f) {
  const size_t unread = f.in.size() - f.in_pos;
  if (unread > 0) lseek(f.fd, -static_cast<off_t>(unread), SEEK_CUR);
  f.in.clear();
  f.in_pos = 0;
}

// The next byte without taking it, or -1 at the end of the file or on error.
int peek_byte(DosFile& f) {
  if (f.in_pos < f.in.size()) return f.in[f.in_pos];
  f.in.resize(4096);
  f.in_pos = 0;
  for (;;) {
    const ssize_t n = read(f.fd, f.in.data(), f.in.size());
    if (n < 0 && errno == EINTR) continue;
    f.in.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return n > 0 ? f.in[0] : -1;
  }
}

// Waits until the disk has what was written (and a new name's entry).
int sync_to_disk(DosFile& f) {
  int result = f.write_failed ? -1 : 0;
  f.write_failed = false;
  if (f.unsynced) {
    // A device or pipe (EINVAL) has nothing to sync.
    if (fsync(f.fd) != 0 && errno != EINVAL) result = -1;
    f.unsynced = false;
  }
  if (result != 0) f.ever_failed = true;
  if (f.sync_directory) {
    sync_current_directory();
    f.sync_directory = false;
  }
  return result;
}

int flush_to_disk(DosFile& f) {
  const int written = write_out(f);
  const int synced = sync_to_disk(f);
  return written == 0 && synced == 0 ? 0 : -1;
}

// --- the writer of the files written behind ----------------------------------
//
// One thread, in the order the station handed the work over: each piece is
// written, then synced (and the file closed, when that was asked), and only
// then the next, so that nothing reaches the disk out of order or cut. A
// disk that stops answering holds the thread, never the station; the
// oldest piece still waiting tells for how long (to the station and, through
// the shared watch, to its guardian).
struct BehindJob {
  DosFile* file;
  std::string bytes;
  bool close;
  uint64_t since_us;  // handed over, on the station's clock
  uint64_t since_ns;  // the same on the guardian's
};

struct Writer {
  std::mutex lock;
  std::condition_variable work;  // a job, or the hold lifted
  std::condition_variable done;  // a job done
  std::deque<BehindJob> jobs;
  bool held = false;
  bool started = false;
};

// Never destroyed: a thread that a disk holds may still use it at exit.
Writer& writer() {
  static Writer* w = new Writer;
  return *w;
}

void publish_oldest(Writer& w) {
  guardian_writer_pending(writer_results, w.jobs.empty() ? 0 : w.jobs.front().since_ns);
}

void run_job(DosFile& f, const BehindJob& job, bool& failed) {
  if (write_bytes(f, job.bytes) != 0) failed = true;
  if (sync_to_disk(f) != 0) failed = true;
  if (job.close && close(f.fd) != 0) failed = true;
}

void writer_main() {
  Writer& w = writer();
  std::unique_lock<std::mutex> hold(w.lock);
  for (;;) {
    w.work.wait(hold, [&] { return !w.jobs.empty() && !w.held; });
    publish_oldest(w);
    const BehindJob job = w.jobs.front();
    hold.unlock();
    bool failed = false;
    run_job(*job.file, job, failed);
    hold.lock();
    w.jobs.pop_front();
    DosFile* f = job.file;
    if (failed) f->behind_failed = true;
    --f->behind_jobs;
    publish_oldest(w);
    if (job.close && f->behind_orphan) delete f;
    w.done.notify_all();
  }
}

// Hands the file's buffered bytes over (and the close); never waits. On a
// test's virtual clock, whose time has no relation to the disk's, the work
// is done at once, in the station's thread, unless the test holds the disk
// or work it held is still waiting (the order of the lines comes first).
void hand_over(DosFile& f, bool close_it) {
  Writer& w = writer();
  std::unique_lock<std::mutex> hold(w.lock);
  if (clock_is_virtual() && !w.held && w.jobs.empty()) {
    hold.unlock();
    const BehindJob job{&f, std::move(f.out), close_it, 0, 0};
    f.out.clear();
    bool failed = false;
    run_job(f, job, failed);
    hold.lock();
    if (failed) f.behind_failed = true;
    return;
  }
  if (!w.started) {
    w.started = true;
    start_background_thread(writer_main);
  }
  w.jobs.push_back(BehindJob{&f, std::move(f.out), close_it, time_us(), guardian_clock_ns()});
  f.out.clear();
  ++f.behind_jobs;
  if (w.jobs.size() == 1) publish_oldest(w);
  w.work.notify_one();
}

// A file written in the station's own thread waits until the writer has
// done what it was handed (lines written behind come first, as they were
// written first; with the high voltage off, a disk that does not answer may
// hold the station, as it would the write itself).
void wait_for_writer() {
  Writer& w = writer();
  std::unique_lock<std::mutex> hold(w.lock);
  w.done.wait(hold, [&] { return w.jobs.empty() || w.held; });
}

// Waits (real time) up to limit_ms until the writer is done with the file.
bool wait_behind(DosFile& f, int limit_ms) {
  Writer& w = writer();
  std::unique_lock<std::mutex> hold(w.lock);
  return w.done.wait_for(hold, std::chrono::milliseconds(limit_ms), [&] { return f.behind_jobs == 0; });
}

// Why a name is no file of the station's: 0 for a regular file of one link,
// else the error to report. A hard link is a name of a file that is also
// somewhere else, perhaps outside the directory, so it is refused as a
// symbolic link is.
int refusal(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return st.st_nlink > 1 ? EMLINK : 0;
  return S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
}

// Only a regular file is opened, in every mode: a pipe, a device or a
// directory named like a result or flag file is refused (it would block the
// station, or take a record that no one ever reads back), and so is a
// symbolic link, wherever it points, and a file with more than one link: a
// link is never followed, so a record never lands in a file outside the
// directory and a dangling link never creates its target. What the name
// shows is checked before anything is opened, and the open itself neither
// follows a link nor waits, should the name change in between.
DosFile* open_flags(const char* name, int flags) {
  if (!dos_valid_name(name)) {
    errno = EINVAL;
    return nullptr;
  }
  const std::string actual = resolve_name(name);
  struct stat st;
  if (lstat(actual.c_str(), &st) == 0 && refusal(st) != 0) {
    errno = refusal(st);
    return nullptr;
  }
  const bool is_new = (flags & O_CREAT) && !entry_exists(actual.c_str());
  const int fd = open(actual.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || refusal(st) != 0) {
    const int why = refusal(st);
    close(fd);
    errno = why != 0 ? why : EINVAL;
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto* f = new DosFile;
  f->fd = fd;
  const int access = flags & O_ACCMODE;
  f->can_read = access != O_WRONLY;
  f->can_write = access != O_RDONLY;
  f->sync_directory = is_new;
  f->appending = (flags & O_APPEND) != 0;
  // Appending after an end-of-file mark would hide the new lines from every
  // text-mode reader: drop the mark first. A file whose last line was cut
  // off (by a crash, or by another program) gets its line end first, so that
  // what is appended never starts inside that line.
  if ((flags & O_APPEND) && st.st_size > 0) {
    unsigned char last = 0;
    off_t size = st.st_size;
    if (pread(fd, &last, 1, size - 1) == 1 && last == ctrl_z) {
      if (ftruncate(fd, size - 1) == 0) f->unsynced = true;
      --size;
      if (size == 0 || pread(fd, &last, 1, size - 1) != 1) last = '\n';
    }
    if (last != '\n') f->out = "\r\n";
  }
  return f;
}

// One try for the exclusive lock: 0 when the file is locked now (or the file
// system has no locks: one station still works there), 1 when another
// process holds it.
int try_lock(DosFile& f) {
  for (;;) {
    if (flock(f.fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? 1 : 0;
  }
}

// The packed date holds the years 1980 to 2107: a write time outside them
// becomes the nearest moment it can hold, never a wrapped year. A time too
// far out for the calendar counts by its sign.
void pack_time(time_t when, uint16_t& date, uint16_t& time) {
  std::tm t{};
  const bool known = localtime_r(&when, &t) != nullptr;
  if (known ? t.tm_year < 80 : when < 0) {
    date = (1 << 5) | 1;  // 1980-01-01
    time = 0;
    return;
  }
  if (!known || t.tm_year > 80 + 127) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (std::min(t.tm_sec, 59) / 2));
}

uint8_t attributes_of(const struct stat& st) {
  uint8_t a = 0;
  if (S_ISDIR(st.st_mode)) {
    a |= dos_attr_directory;
  } else if (S_ISREG(st.st_mode)) {
    a |= dos_attr_archive;
  } else {
    a |= dos_attr_system;
  }
  if (!(st.st_mode & S_IWUSR)) a |= dos_attr_read_only;
  return a;
}

// Hands out the next entry that still exists and that the attribute mask
// lets through. Returns false at the end of the search.
bool deliver(DosFindData& data) {
  DosSearch& search = *data.search;
  const uint8_t special = dos_attr_hidden | dos_attr_system | dos_attr_directory;
  while (search.next < search.entries.size()) {
    const DosSearchEntry& e = search.entries[search.next++];
    struct stat st;
    if (stat(e.disk_name, &st) != 0) continue;  // gone, or a dangling link
    const uint8_t attrib = attributes_of(st);
    if (attrib & special & ~search.attrib) continue;
    std::memcpy(data.name, e.name, sizeof data.name);
    data.attrib = attrib;
    pack_time(st.st_mtime, data.date, data.time);
    data.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
    return true;
  }
  return false;
}

struct FixedClock {
  bool fixed = false;
  std::tm moment{};
};

FixedClock& fixed_clock() {
  static FixedClock c;
  return c;
}

std::tm now_local() {
  if (fixed_clock().fixed) return fixed_clock().moment;
  const time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

// The last two decimal digits of a date or time field ("%02u" then fills
// exactly two columns).
unsigned two_digits(int field) { return static_cast<unsigned>(field % 100 + 100) % 100; }

}  // namespace

bool dos_valid_name(const char* name) {
  int base = 0;
  int ext = -1;  // -1: no dot yet
  for (const char* p = name; *p; ++p) {
    if (*p == '.') {
      if (ext >= 0 || base == 0) return false;
      ext = 0;
    } else if (!dos_name_char(*p)) {
      return false;
    } else if (ext >= 0) {
      if (++ext > 3) return false;
    } else if (++base > 8) {
      return false;
    }
  }
  return base > 0 && ext != 0;
}

bool dos_name_matches(const char* pattern, const char* name) {
  if (std::strchr(pattern, '/') || std::strchr(pattern, '\\')) return false;
  char want[11];
  char have[11];
  fixed_form(pattern, want);
  fixed_form(name, have);
  for (int i = 0; i < 11; ++i)
    if (want[i] != '?' && want[i] != have[i]) return false;
  return true;
}

DosFile* dos_fopen(const char* name, const char* mode) {
  int flags = 0;
  const bool update = std::strchr(mode, '+') != nullptr;
  const bool exclusive = std::strchr(mode, 'x') != nullptr;
  if (std::strspn(mode + 1, "+tx") != std::strlen(mode + 1) || (exclusive && mode[0] != 'w')) {
    errno = EINVAL;
    return nullptr;
  }
  switch (mode[0]) {
    case 'r':
      flags = update ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
      break;
    case 'a':
      flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  return open_flags(name, flags);
}

DosFile* dos_fopen_locked(const char* name, DosLockedOpen& outcome) {
  // Missing, then created by someone else before our create: open it after
  // all. A name that stays taken without a file behind it ends the attempts.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DosFile* f = open_flags(name, O_RDWR);
    if (!f && errno != ENOENT) {
      outcome = DosLockedOpen::cannot_open;
      return nullptr;
    }
    if (!f) {
      f = open_flags(name, O_RDWR | O_CREAT | O_EXCL);
      if (!f && errno != EEXIST) {
        outcome = DosLockedOpen::cannot_create;
        return nullptr;
      }
    }
    if (f) {
      if (try_lock(*f) != 0) {
        // Another station is updating it: the caller decides how long to wait.
        dos_fclose(f);
        outcome = DosLockedOpen::busy;
        return nullptr;
      }
      outcome = DosLockedOpen::opened;
      return f;
    }
  }
  outcome = DosLockedOpen::cannot_create;
  return nullptr;
}

int dos_trylock(DosFile* file) { return file ? try_lock(*file) : 0; }

int dos_fputs(const char* text, DosFile* file) {
  if (!file || !file->can_write) return -1;
  drop_read_ahead(*file);
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') file->out += '\r';
    file->out += *p;
  }
  if (file->out.size() >= write_chunk) {
    if (!file->behind) return write_out(*file);
    hand_over(*file, false);
  }
  return 0;
}

char* dos_fgets(char* buffer, int size, DosFile* file) {
  if (!file || !file->can_read || size <= 0) return nullptr;
  if (!file->out.empty()) write_out(*file);
  int count = 0;
  while (count < size - 1) {
    int c = peek_byte(*file);
    if (c < 0 || c == ctrl_z) break;
    ++file->in_pos;
    if (c == '\r' && peek_byte(*file) == '\n') {
      ++file->in_pos;
      c = '\n';
    }
    buffer[count++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[count] = '\0';
  return (count > 0 || size == 1) ? buffer : nullptr;
}

int dos_fflush(DosFile* file) {
  if (!file) return -1;
  if (!file->behind) {
    wait_for_writer();
    return flush_to_disk(*file);
  }
  if (!file->out.empty()) hand_over(*file, false);
  std::lock_guard<std::mutex> hold(writer().lock);
  return file->behind_failed ? -1 : 0;
}

DosWriteState dos_write_state(const DosFile* file) {
  if (!file) return DosWriteState::failed;
  if (file->behind) {
    std::lock_guard<std::mutex> hold(writer().lock);
    if (file->behind_failed) return DosWriteState::failed;
    if (file->behind_jobs > 0 || !file->out.empty()) return DosWriteState::pending;
    return DosWriteState::on_disk;
  }
  if (file->ever_failed) return DosWriteState::failed;
  if (!file->out.empty() || file->unsynced) return DosWriteState::pending;
  return DosWriteState::on_disk;
}

void dos_write_behind(DosFile* file) {
  if (!file || file->behind) return;
  // What is buffered so far goes out first, from here.
  flush_to_disk(*file);
  file->behind = true;
  file->behind_failed = file->ever_failed;
}

DosWriteState dos_wait_written(DosFile* file, int limit_ms) {
  if (file && file->behind) {
    if (!file->out.empty()) hand_over(*file, false);
    wait_behind(*file, limit_ms);
  }
  return dos_write_state(file);
}

// A disk a test holds answers never: its writes age on the station's clock
// alone.
uint64_t dos_oldest_write_us() {
  Writer& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  if (w.jobs.empty()) return 0;
  const BehindJob& oldest = w.jobs.front();
  if (w.held) {
    const uint64_t now = time_us();
    return now > oldest.since_us ? now - oldest.since_us : 0;
  }
  return handed_over_age_us(oldest.since_us, oldest.since_ns);
}

void dos_hold_writes(bool held) {
  Writer& w = writer();
  std::lock_guard<std::mutex> hold(w.lock);
  w.held = held;
  w.work.notify_one();
}

int dos_rewind(DosFile* file) {
  if (!file) return -1;
  const int written = write_out(*file);
  file->in.clear();
  file->in_pos = 0;
  return (lseek(file->fd, 0, SEEK_SET) == 0 && written == 0) ? 0 : -1;
}

int32_t dos_filelength(DosFile* file) {
  struct stat st;
  if (!file || fstat(file->fd, &st) != 0) return -1;
  return st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
}

int dos_fclose(DosFile* file) {
  if (!file) return -1;
  if (file->behind) {
    // The close follows the file's last writes; the station waits for it a
    // bounded time (the high voltage is off by then), and a disk that does
    // not answer in it is a failed close: the writer finishes (and frees the
    // file) whenever the disk answers again.
    hand_over(*file, true);
    const bool done = wait_behind(*file, dos_write_wait_ms);
    std::lock_guard<std::mutex> hold(writer().lock);
    if (file->behind_jobs > 0) {
      file->behind_orphan = true;
      return -1;
    }
    const int result = file->behind_failed || !done ? -1 : 0;
    delete file;
    return result;
  }
  wait_for_writer();
  int result = flush_to_disk(*file);
  if (close(file->fd) != 0) result = -1;
  delete file;
  return result;
}

int dos_rename(const char* from, const char* to) {
  if (!dos_valid_name(from) || !dos_valid_name(to)) return -1;
  wait_for_writer();
  const std::string source = resolve_name(from);
  if (!entry_exists(source.c_str())) return -1;
  // A name that differs only in case is the same name to DOS.
  if (entry_exists(resolve_name(to).c_str())) return -1;
  int done = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, to, RENAME_NOREPLACE);
  if (done != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
    // No atomic no-replace rename here: a hard link refuses an existing
    // name just as well. Without hard links either (a FAT stick), only the
    // check above stands between the rename and an existing file.
    done = link(source.c_str(), to);
    if (done == 0) {
      if (unlink(source.c_str()) != 0) {
        unlink(to);
        done = -1;
      }
    } else if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
      done = entry_exists(to) ? -1 : rename(source.c_str(), to);
    }
  }
  if (done != 0) return -1;
  sync_current_directory();
  return 0;
}

int dos_findfirst(const char* pattern, DosFindData& data, uint8_t attrib) {
  data.search = std::make_unique<DosSearch>();
  data.search->attrib = attrib;
  DIR* dir = opendir(".");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (!dos_valid_name(e->d_name)) continue;
    DosSearchEntry entry{};
    for (int i = 0; e->d_name[i]; ++i) entry.name[i] = upper(e->d_name[i]);
    if (!dos_name_matches(pattern, entry.name)) continue;
    std::memcpy(entry.disk_name, e->d_name, std::strlen(e->d_name) + 1);
    data.search->entries.push_back(entry);
  }
  closedir(dir);
  std::sort(data.search->entries.begin(), data.search->entries.end(),
            [](const DosSearchEntry& a, const DosSearchEntry& b) {
              return std::strcmp(a.name, b.name) < 0;
            });
  return dos_findnext(data);
}

int dos_findnext(DosFindData& data) {
  if (!data.search) return -1;
  return deliver(data) ? 0 : -1;
}

void dos_date_text(char text[9]) {
  const std::tm t = now_local();
  std::snprintf(text, 9, "%02u/%02u/%02u", two_digits(t.tm_mon + 1), two_digits(t.tm_mday), two_digits(t.tm_year));
}

void dos_time_text(char text[9]) {
  const std::tm t = now_local();
  std::snprintf(text, 9, "%02u:%02u:%02u", two_digits(t.tm_hour), two_digits(t.tm_min), two_digits(t.tm_sec));
}

void dos_clock_fix(int year, int month, int day, int hour, int minute, int second) {
  FixedClock& c = fixed_clock();
  c.fixed = true;
  c.moment = std::tm{};
  c.moment.tm_year = year - 1900;
  c.moment.tm_mon = month - 1;
  c.moment.tm_mday = day;
  c.moment.tm_hour = hour;
  c.moment.tm_min = minute;
  c.moment.tm_sec = second;
}

void dos_clock_release() { fixed_clock().fixed = false; }

}  // namespace platform
