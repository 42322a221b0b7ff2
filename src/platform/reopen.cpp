/*
 * Tries up to three routes to a second open of a descriptor's file, each only after the last
 * failed; those by name must prove they reached the same file.
 */
#include "platform/reopen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace platform {
namespace {

// path opened with flags, kept only when it is the file fd has open.
int open_same(int fd, const char* path, int flags) {
  struct stat want {}, got {};
  if (!path || fstat(fd, &want) != 0) return -1;
  const int again = open(path, flags | O_NOFOLLOW);
  if (again < 0) return -1;
  // Compared after opening, on the descriptor itself, so a name repointed meanwhile cannot slip in
  // another file.
  if (fstat(again, &got) == 0 && got.st_dev == want.st_dev && got.st_ino == want.st_ino) return again;
  close(again);
  return -1;
}

}  // namespace

int reopen_descriptor(int fd, int flags, const char* path) {
  if (fd < 0) return -1;
  flags |= O_CLOEXEC | O_NOCTTY;
  char proc[32];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  int again = open(proc, flags);
  if (again < 0) again = open_same(fd, path, flags);
  // ttyname may give null, which open_same turns into -1.
  if (again < 0 && isatty(fd)) again = open_same(fd, ttyname(fd), flags);
  return again;
}

}  // namespace platform
