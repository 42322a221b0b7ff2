// A station started as root works as the account that started it: with that
// account's IDs while it touches files, root again only for the port, then
// the account for good. Each case runs in a child process (a death test), as
// the IDs belong to the whole process; it reports what it saw on standard
// error.
#include "platform/privileges.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/coverage.h"
#include "support/refusals.h"
#include "support/station_fixture.h"

namespace {

void say(const std::string& text) {
  const ssize_t r = write(STDERR_FILENO, text.data(), text.size());
  (void)r;
}

// The child's end, its coverage counts written out first.
[[noreturn]] void end_child(int status) {
  platform::coverage_write_out();
  _exit(status);
}

std::string ids() {
  uid_t r = 0, e = 0, s = 0;
  getresuid(&r, &e, &s);
  return "uid " + std::to_string(r) + "/" + std::to_string(e) + "/" + std::to_string(s) + " gid " +
         std::to_string(getegid());
}

// The owner of a file created now.
std::string new_file_owner(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return "no file";
  close(fd);
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

void set_sudo(const char* uid, const char* gid) {
  unsetenv("SUDO_UID");
  unsetenv("SUDO_GID");
  if (uid) setenv("SUDO_UID", uid, 1);
  if (gid) setenv("SUDO_GID", gid, 1);
}

// The whole start-up road, with what each step leaves.
void start_up_road() {
  std::string error;
  if (!platform::privileges_lend(error)) {
    say("[lend: " + error + "]");
    end_child(2);
  }
  say("[lent " + ids() + " file " + new_file_owner("FILE1") + "]");
  if (!platform::privileges_take_back(error)) say("[take back: " + error + "]");
  say("[port " + ids() + "]");
  if (!platform::privileges_give_up(error)) {
    say("[give up: " + error + "]");
    end_child(2);
  }
  say("[given up " + ids() + " file " + new_file_owner("FILE2") + (seteuid(0) == 0 ? " root again" : "") + "]");
  end_child(0);
}

TEST(PrivilegesDeathTest, AStationStartedAsRootWorksAsTheAccountThatStartedIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the station's IDs only change when it runs as root";
  testing_support::ScratchDir dir;
  chmod(".", 0777);
  struct Case {
    const char *sudo_uid, *sudo_gid;
    int status;
    const char* seen;
    bool set_user_id = false;  // started by nobody as a set-user-ID program
  };
  // 65534 is nobody and nogroup on Debian.
  const Case cases[] = {
      {"65534", "65534", 0,
       "^\\[lent uid 0/65534/0 gid 65534 file 65534:65534\\]\\[port uid 0/0/0 gid 65534\\]"
       "\\[given up uid 65534/65534/65534 gid 65534 file 65534:65534\\]$"},
      {"65534", nullptr, 0,
       "^\\[lent uid 0/65534/0 gid 65534 file 65534:65534\\]\\[port uid 0/0/0 gid 65534\\]"
       "\\[given up uid 65534/65534/65534 gid 65534 file 65534:65534\\]$"},
      // Root itself, or root through sudo: no other account to return to.
      {nullptr, nullptr, 0,
       "^\\[lent uid 0/0/0 gid 0 file 0:0\\]\\[port uid 0/0/0 gid 0\\]\\[given up uid 0/0/0 gid 0 file 0:0 root again\\]$"},
      {"", "", 0,
       "^\\[lent uid 0/0/0 gid 0 file 0:0\\]\\[port uid 0/0/0 gid 0\\]\\[given up uid 0/0/0 gid 0 file 0:0 root again\\]$"},
      {"0", "0", 0,
       "^\\[lent uid 0/0/0 gid 0 file 0:0\\]\\[port uid 0/0/0 gid 0\\]\\[given up uid 0/0/0 gid 0 file 0:0 root again\\]$"},
      // What sudo never sets: the station does not start rather than guess.
      {"nobody", "65534", 2, "^\\[lend: SUDO_UID=nobody names no user ID\\]$"},
      {"-1", "65534", 2, "^\\[lend: SUDO_UID=-1 names no user ID\\]$"},
      {"4294967295", "65534", 2, "^\\[lend: SUDO_UID=4294967295 names no user ID\\]$"},
      {"65534", "0x10", 2, "^\\[lend: SUDO_GID=0x10 names no group ID\\]$"},
      {"00000000001", "65534", 2, "^\\[lend: SUDO_UID=00000000001 names no user ID\\]$"},
      {"4242", nullptr, 2, "^\\[lend: SUDO_UID=4242 without SUDO_GID names no known user\\]$"},
      // A set-user-ID start: the real user is the account (sudo's words do not count).
      {"1234", "1234", 0,
       "^\\[lent uid 65534/65534/0 gid 65534 file 65534:65534\\]\\[port uid 65534/0/0 gid 65534\\]"
       "\\[given up uid 65534/65534/65534 gid 65534 file 65534:65534\\]$",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sudo_uid ? c.sudo_uid : "(unset)") + " " + (c.sudo_gid ? c.sudo_gid : "(unset)"));
    const std::string sub = "case" + std::to_string(n++);
    mkdir(sub.c_str(), 0777);
    chmod(sub.c_str(), 0777);
    EXPECT_EXIT(
        {
          if (chdir(sub.c_str()) != 0) end_child(3);
          set_sudo(c.sudo_uid, c.sudo_gid);
          if (c.set_user_id && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 0, 0) != 0)) end_child(3);
          start_up_road();
        },
        ::testing::ExitedWithCode(c.status), c.seen);
  }
}

// What the kernel refuses is said, step by step, and nothing is taken on
// that was refused: the account's groups or IDs (a capability taken away),
// root again for the port, or root again to give it up for good (refused
// for good, as a security module might), the groups at the give-up.
TEST(PrivilegesDeathTest, EachRefusalOfTheKernelIsSaid) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the station's IDs only change when it runs as root";
  testing_support::ScratchDir dir;
  chmod(".", 0777);
  enum class Refused { groups, ids, root_again, groups_at_the_end };
  struct Case {
    Refused refused;
    const char* seen;
  };
  const Case cases[] = {
      {Refused::groups, "^\\[lend: cannot take on the groups of the account that started the station: Operation not "
                        "permitted\\]$"},
      {Refused::ids, "^\\[lend: cannot take on the account that started the station: Operation not permitted\\]$"},
      {Refused::root_again,
       "^\\[take back: cannot take root back for the parallel port: Operation not permitted\\]"
       "\\[give up: cannot give up root: Operation not permitted\\]$"},
      {Refused::groups_at_the_end, "^\\[give up: cannot give up root: Operation not permitted\\]$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.refused));
    EXPECT_EXIT(
        {
          set_sudo("65534", "65534");
          if (c.refused == Refused::groups && !testing_support::drop_capability(CAP_SETGID)) end_child(3);
          if (c.refused == Refused::ids && !testing_support::drop_capability(CAP_SETUID)) end_child(3);
          std::string error;
          if (!platform::privileges_lend(error)) {
            say("[lend: " + error + "]");
            end_child(2);
          }
          if (c.refused == Refused::root_again && !testing_support::refuse_root_again()) end_child(3);
          if (c.refused == Refused::groups_at_the_end) {
            // Root again for the port, its groups' capability gone before
            // the give-up.
            if (!platform::privileges_take_back(error) || !testing_support::drop_capability(CAP_SETGID)) end_child(3);
          } else if (!platform::privileges_take_back(error)) {
            say("[take back: " + error + "]");
          }
          if (!platform::privileges_give_up(error)) {
            say("[give up: " + error + "]");
            end_child(2);
          }
          end_child(0);
        },
        ::testing::ExitedWithCode(2), c.seen);
  }
}

// Not root: every step leaves the station as it is.
TEST(PrivilegesDeathTest, AStationNotRunAsRootKeepsItsAccount) {
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) end_child(3);
        set_sudo("1234", "1234");
        const std::string before = ids();
        std::string error;
        const bool all = platform::privileges_lend(error) && platform::privileges_take_back(error) &&
                         platform::privileges_give_up(error);
        say(all && ids() == before ? "[unchanged]" : "[changed: " + ids() + " " + error + "]");
        end_child(0);
      },
      ::testing::ExitedWithCode(0), "^\\[unchanged\\]$");
}

}  // namespace
