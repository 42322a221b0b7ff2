// Helpers for tests of the station's files: the bytes of a file, setting
// its last-write time, the names in the scratch directory, and a fixture
// whose operator answers every key wait at once and remembers the screen as
// it stood at each wait (a message is cleared again after its key).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "station/station.h"
#include "support/station_fixture.h"

// Present in a coverage build (--coverage) only.
extern "C" void __gcov_dump() __attribute__((weak));

namespace testing_support {

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The lines of a file without their CR LF (a last line without one is left out).
inline std::vector<std::string> crlf_lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = read_bytes(path);
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// A file the station produced against its golden copy in
// tests/program/golden/; with PPTEST_UPDATE_GOLDEN set the golden copy is
// rewritten from it first (after a deliberate change of the rig).
inline void expect_matches_golden(const std::string& produced_path, const std::string& golden_name) {
  const std::string golden_path = std::string(PPTEST_SOURCE_DIR) + "/tests/program/golden/" + golden_name;
  const std::string produced = read_bytes(produced_path);
  if (std::getenv("PPTEST_UPDATE_GOLDEN")) write_bytes(golden_path, produced);
  EXPECT_EQ(produced, read_bytes(golden_path))
      << "result file differs from " << golden_path
      << " (PPTEST_UPDATE_GOLDEN=1 rewrites it after a deliberate change of the rig)";
}

inline bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The names in the current directory, sorted.
inline std::vector<std::string> directory_names() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The moment of a local date and time, as the file system keeps it.
inline time_t local_moment(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

inline void set_write_time(const std::string& path, time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

inline time_t write_time(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

// The account a test runs as where it needs to be refused what root may do
// anyway: the process's own, or nobody's under root.
struct Unprivileged {
  uid_t uid;
  gid_t gid;
  bool from_root;
};
inline Unprivileged unprivileged_account() {
  if (geteuid() != 0) return {geteuid(), getegid(), false};
  const passwd* nobody = getpwnam("nobody");
  return {nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534, true};
}

// run_in_child(body): runs body in a child process and returns what it
// returned, with " (the child did not end normally)" after it when the
// child did not end by itself.
inline std::string run_in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    std::string verdict = body();
    if (write(pipe_fds[1], verdict.data(), verdict.size()) < 0) verdict.clear();
    // A coverage build counts what the child ran only when it is written out.
    if (__gcov_dump) __gcov_dump();
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string verdict;
  char buffer[256];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) verdict.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    verdict += " (the child did not end normally)";
  return verdict;
}

// run_unprivileged(check): runs check in a child process under
// unprivileged_account() and returns what check returned (empty for "as
// expected", else what went wrong) or why it could not run. Root writes
// and reads where permissions forbid it, so under root (as CI runs) the
// child becomes nobody, without a way back.
inline std::string run_unprivileged(const std::function<std::string()>& check) {
  const Unprivileged account = unprivileged_account();
  return run_in_child([&]() -> std::string {
    if (account.from_root &&
        (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0 || setuid(0) == 0))
      return "cannot become nobody";
    return check();
  });
}

// in_read_only_directory(check): run_unprivileged with the current
// directory read-only for the child: its owner (under root, nobody is given
// the directory first), without the right to write there. Afterwards the
// directory is the test's again, writable as before.
inline std::string in_read_only_directory(const std::function<std::string()>& check) {
  const Unprivileged account = unprivileged_account();
  if (account.from_root && chown(".", account.uid, account.gid) != 0)
    return std::string("cannot give the directory to nobody: ") + std::strerror(errno);
  std::string verdict = run_unprivileged([&check]() -> std::string {
    if (chmod(".", 0555) != 0) return std::string("cannot make the directory read-only: ") + std::strerror(errno);
    if (access(".", W_OK) == 0) return "the directory is still writable";
    return check();
  });
  if (account.from_root && chown(".", 0, 0) != 0) verdict += " (the directory stays nobody's)";
  chmod(".", 0755);
  return verdict;
}

class RecordsFixture : public StationFixture {
 protected:
  // The screen at one key wait, rows 1..25 with trailing blanks removed.
  struct Wait {
    std::vector<std::string> rows;
    unsigned bells;  // bells rung before the wait
    std::string row(int r) const { return rows[r - 1]; }
  };

  void SetUp() override {
    StationFixture::SetUp();
    pcb_type = 'D';
    platform::dos_clock_fix(1996, 5, 9, 14, 7, 33);
    platform::keyboard_set_feeder([this](bool blocking) {
      if (!blocking || platform::keys_pending() > 0) return;
      Wait w;
      for (int r = 1; r <= platform::screen_rows; ++r) w.rows.push_back(trimmed(r));
      w.bells = platform::bell_count();
      waits.push_back(w);
      if (waits.size() > 50) throw OperatorGone();
      platform::key_push(' ');
    });
  }

  void TearDown() override {
    platform::dos_clock_release();
    StationFixture::TearDown();
  }

  // The message rows of every wait, "row 24 | row 25" each.
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (const Wait& w : waits) m.push_back(w.row(24) + " | " + w.row(25));
    return m;
  }

  ScratchDir dir;
  std::vector<Wait> waits;
};

}  // namespace testing_support
