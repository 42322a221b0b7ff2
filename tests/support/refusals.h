// What the kernel may refuse a station started as root, for the tests of its
// error roads: a capability taken away (the process keeps its IDs, but may
// no longer change them so), and root refused for good (a seccomp filter:
// every call that would make an ID root again fails with EPERM, as a
// security module might have it). Both for the process and what it runs
// after them; each for a test's child process alone.
#pragma once

#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

// cap (CAP_SETUID, CAP_SETGID) out of the effective, permitted and
// inheritable sets. False when the kernel would not.
inline bool drop_capability(int cap) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned word = static_cast<unsigned>(cap) / 32, bit = 1u << (static_cast<unsigned>(cap) % 32);
  data[word].effective &= ~bit;
  data[word].permitted &= ~bit;
  data[word].inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

// From now on no user ID becomes 0 again: setuid(0), and setreuid or
// setresuid with a real, effective or saved ID of 0, fail with EPERM (an ID
// of -1, "unchanged", passes). False when the filter could not be set.
inline bool refuse_root_again() {
  const auto arg = [](int n) { return static_cast<__u32>(offsetof(seccomp_data, args) + 8 * n); };
  constexpr __u32 deny = SECCOMP_RET_ERRNO | 1;  // EPERM
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setuid, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setreuid, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_setresuid, 3, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // setuid(uid): refused for 0.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(0)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 6, 7),
      // setreuid and setresuid: refused when one of the IDs is 0.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(0)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(1)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(2)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, deny),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace testing_support
