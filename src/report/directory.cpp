/*
 * Finds the station's files in one directory and reads them through its open descriptor. open must
 * succeed first; list then classifies each name, checks what it stands for and returns sorted
 * entries, which read takes one at a time. Since the directory may change between the two, read
 * checks the type and size again on the file it has opened. Names are looked up relative to the
 * descriptor, so a renamed directory is still the same one.
 */
#include "report/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "report/diagnostics.h"

namespace report {

const char* kind_name(FileKind kind) {
  static const char* const names[] = {"result", "flags", "complete"};
  return names[static_cast<int>(kind)];
}

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_letters(const std::string& s, size_t at, const char* upper_text) {
  // The size check comes first, so a short name fails instead of being read past its end; only s
  // is folded, so upper_text must be in capitals.
  for (size_t i = 0; upper_text[i]; ++i)
    if (at + i >= s.size() || upper(s[at + i]) != upper_text[i]) return false;
  return true;
}

}  // namespace

bool classify_name(const std::string& name, FileKind& kind, char& pcb_type, int& board) {
  // Three letters, the type and four digits make 8 characters; .TST or .FLG brings 12, .OK 11. The
  // fixed indexes below rely on this.
  if (name.size() != 12 && name.size() != 11) return false;
  if (!same_letters(name, 0, "ZK4")) return false;
  pcb_type = upper(name[3]);
  if (pcb_type != 'B' && pcb_type != 'F' && pcb_type != 'D') return false;
  board = 0;
  for (size_t i = 4; i < 8; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    // For ZK4B0042.TST the board goes 0, 0, 4, 42.
    board = board * 10 + (name[i] - '0');
  }
  if (name.size() == 12 && same_letters(name, 8, ".TST")) kind = FileKind::result;
  else if (name.size() == 12 && same_letters(name, 8, ".FLG")) kind = FileKind::flags;
  else if (name.size() == 11 && same_letters(name, 8, ".OK")) kind = FileKind::complete;
  else return false;
  return true;
}

ResultsDir::~ResultsDir() {
  if (fd_ >= 0) close(fd_);
}

bool ResultsDir::open(const std::string& path, std::string& error) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  return true;
}

std::vector<Entry> ResultsDir::list(Diagnostics& diagnostics) const {
  std::vector<Entry> entries;
  // A directory stream of its own, so that the directory's descriptor stays ours.
  const int dup_fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns dup_fd and closedir closes it; on failure it has to be closed here.
  DIR* dir = dup_fd >= 0 ? fdopendir(dup_fd) : nullptr;
  if (!dir) {
    if (dup_fd >= 0) close(dup_fd);
    diagnostics.report(path_, 0, std::string("cannot list the directory: ") + std::strerror(errno));
    return entries;
  }
  while (const dirent* d = readdir(dir)) {
    Entry e;
    e.name = d->d_name;
    if (!classify_name(e.name, e.kind, e.pcb_type, e.board)) continue;
    struct stat st;
    if (fstatat(fd_, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since the listing
    if (S_ISLNK(st.st_mode)) {
      diagnostics.report(e.name, 0, "a symbolic link, not followed");
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      diagnostics.report(e.name, 0, "not a regular file, not read");
      continue;
    }
    e.size = static_cast<uint64_t>(st.st_size);
    e.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    entries.push_back(std::move(e));
  }
  closedir(dir);
  // readdir promises no order. The name decides last, because names that differ only in letter
  // case share type, board and kind.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.pcb_type != b.pcb_type) return a.pcb_type < b.pcb_type;
    if (a.board != b.board) return a.board < b.board;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.name < b.name;
  });
  return entries;
}

bool ResultsDir::read(const Entry& entry, std::string& bytes, std::string& error) const {
  // O_NOFOLLOW and O_NONBLOCK: a name that became a link or a FIFO since the
  // listing is refused at once instead of followed or waited on.
  const int fd = ::openat(fd_, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = "not a regular file";
    return false;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Checked before the resize, so a refused file costs no memory; exactly 64 MiB still passes.
  if (entry.kind == FileKind::result && size > max_result_file_bytes) {
    close(fd);
    error = "larger than " + std::to_string(max_result_file_bytes >> 20) + " MiB (" + std::to_string(size) +
            " bytes), far more than a station writes: not read";
    return false;
  }
  if (entry.kind != FileKind::result) size = std::min<uint64_t>(size, flag_file_read_bytes);
  bytes.resize(static_cast<size_t>(size));
  size_t got = 0;
  // One read may return fewer bytes than asked, so the loop goes on up to the size taken above;
  // bytes appended meanwhile are left out.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;  // shorter than it was a moment ago
    got += static_cast<size_t>(n);
  }
  // Cuts off the zero bytes from the first resize that a shrunken file left unfilled.
  bytes.resize(got);
  close(fd);
  return true;
}

}  // namespace report
