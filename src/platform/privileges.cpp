#include "platform/privileges.h"

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// The account that started a station running as root, once it is known.
struct Account {
  bool known = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};
Account account;
bool account_looked_up = false;

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A user or group ID as sudo passes it: decimal digits only, within the
// IDs a system hands out (-1 means "none" to the system calls).
bool parse_id(const char* text, unsigned long& id) {
  if (!text || !*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 10)
    return false;
  id = std::strtoul(text, nullptr, 10);
  return id < 0xFFFFFFFFul;
}

// The account's groups, as at its login; only its own group when the
// system does not know its name.
std::vector<gid_t> groups_of(uid_t uid, gid_t gid) {
  std::vector<gid_t> groups{gid};
  const passwd* pw = getpwuid(uid);
  if (!pw) return groups;
  int count = 32;
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::vector<gid_t> list(static_cast<size_t>(count));
    const int wanted = count;
    if (getgrouplist(pw->pw_name, gid, list.data(), &count) >= 0) {
      list.resize(static_cast<size_t>(count));
      return list;
    }
    if (count <= wanted) break;
  }
  return groups;
}

// Who started the station, when it runs as root: the real user of a
// set-user-ID start, or the user sudo names. False with the reason when sudo
// names no account that can be used.
bool look_up_account(std::string& error) {
  if (account_looked_up) return true;
  account_looked_up = true;
  if (geteuid() != 0) return true;
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (uid == 0) {
    const char* sudo_uid = std::getenv("SUDO_UID");
    if (!sudo_uid || !*sudo_uid) return true;  // root itself started the station
    unsigned long id = 0;
    if (!parse_id(sudo_uid, id)) {
      error = std::string("SUDO_UID=") + sudo_uid + " names no user ID";
      return false;
    }
    uid = static_cast<uid_t>(id);
    const char* sudo_gid = std::getenv("SUDO_GID");
    if (sudo_gid && *sudo_gid) {
      if (!parse_id(sudo_gid, id)) {
        error = std::string("SUDO_GID=") + sudo_gid + " names no group ID";
        return false;
      }
      gid = static_cast<gid_t>(id);
    } else if (const passwd* pw = getpwuid(uid)) {
      gid = pw->pw_gid;
    } else {
      error = std::string("SUDO_UID=") + sudo_uid + " without SUDO_GID names no known user";
      return false;
    }
  }
  if (uid == 0) return true;  // started by root through sudo: stays root
  account.known = true;
  account.uid = uid;
  account.gid = gid;
  account.groups = groups_of(uid, gid);
  return true;
}

}  // namespace

bool privileges_lend(std::string& error) {
  if (!look_up_account(error)) return false;
  if (!account.known) return true;
  if (setgroups(account.groups.size(), account.groups.data()) != 0) {
    error = system_error("cannot take on the groups of the account that started the station");
    return false;
  }
  if (setegid(account.gid) != 0 || seteuid(account.uid) != 0) {
    error = system_error("cannot take on the account that started the station");
    return false;
  }
  return true;
}

bool privileges_take_back(std::string& error) {
  if (!account.known || geteuid() == 0) return true;
  if (seteuid(0) != 0) {
    error = system_error("cannot take root back for the parallel port");
    return false;
  }
  return true;
}

bool privileges_give_up(std::string& error) {
  if (!look_up_account(error)) return false;
  if (!account.known) return true;
  // Root again for a moment: only root may set every ID at once.
  if (geteuid() != 0 && seteuid(0) != 0) {
    error = system_error("cannot give up root");
    return false;
  }
  const uid_t uid = account.uid;
  const gid_t gid = account.gid;
  if (setgroups(account.groups.size(), account.groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    error = system_error("cannot give up root");
    return false;
  }
  uid_t r = 0, e = 0, s = 0;
  if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid || setuid(0) == 0 || seteuid(0) == 0) {
    error = "cannot give up root: it could still be taken back";
    return false;
  }
  return true;
}

}  // namespace platform
