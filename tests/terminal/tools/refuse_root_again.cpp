// refuse_root_again PROGRAM ARG...: runs PROGRAM with every call that would
// make a user ID root again refused (EPERM), as a security module might:
// for the test of a station start that cannot take root back for its port.
#include <unistd.h>

#include <cstdio>

#include "support/refusals.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: refuse_root_again PROGRAM ARG...\n", stderr);
    return 2;
  }
  if (!testing_support::refuse_root_again()) {
    std::perror("refuse_root_again: no seccomp filter");
    return 2;
  }
  execv(argv[1], argv + 1);
  std::perror("refuse_root_again");
  return 2;
}
