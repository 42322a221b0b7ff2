// A PostgreSQL server of the tests' (and benchmarks') own: initdb into a
// temporary directory under an unprivileged account (initdb refuses root:
// the account Debian made for the server, or nobody), listening on a Unix
// socket in that directory only, never on TCP; stopped and removed at the end.
#pragma once

#include <glob.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace testing_support {

// The newest server binaries Debian's postgresql package installed.
inline std::string server_bin() {
  glob_t g{};
  std::string out;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    out = std::filesystem::path(g.gl_pathv[g.gl_pathc - 1]).parent_path().string();
  globfree(&g);
  return out;
}

class PostgresServer {
 public:
  bool start(std::string& why) {
    bin_ = server_bin();
    if (bin_.empty()) {
      installed_ = false;
      why = "PostgreSQL is not installed (Debian package postgresql)";
      return false;
    }
    char dir[] = "/tmp/pptest-pg-XXXXXX";
    if (!mkdtemp(dir)) {
      why = "no temporary directory";
      return false;
    }
    dir_ = dir;
    // initdb refuses root: the server runs as the account Debian made for
    // it (or nobody), the data and the socket in the temporary directory.
    if (geteuid() == 0) {
      const passwd* account = getpwnam("postgres");
      if (!account) account = getpwnam("nobody");
      if (!account) {
        why = "no unprivileged account to run the server";
        return false;
      }
      user_ = account->pw_name;
      if (chown(dir_.c_str(), account->pw_uid, account->pw_gid) != 0) {
        why = "cannot hand the directory to " + user_;
        return false;
      }
      as_ = "runuser -u " + user_ + " -- ";
    } else {
      user_ = getpwuid(geteuid())->pw_name;
    }
    const std::string data = dir_ + "/data";
    if (!sh(bin_ + "/initdb --auth=trust --no-sync -U " + user_ + " -D " + data)) {
      why = "initdb failed: " + read(dir_ + "/log");
      return false;
    }
    if (!sh(bin_ + "/pg_ctl -w -t 60 -D " + data + " -l " + dir_ + "/server.log -o \"-c listen_addresses='' " +
            "-c unix_socket_directories='" + dir_ + "' -c fsync=off -c max_connections=40\" start")) {
      why = "the server did not start: " + read(dir_ + "/server.log");
      return false;
    }
    started_ = true;
    return true;
  }
  void stop() {
    if (started_) sh(bin_ + "/pg_ctl -D " + dir_ + "/data -m immediate stop");
    started_ = false;
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string conninfo(const std::string& db) const { return "host=" + dir_ + " dbname=" + db + " user=" + user_; }
  const std::string& dir() const { return dir_; }
  // After a start that failed: whether the server's package was there at
  // all (when it was, the failure is a fault of its own, not a reason to
  // skip what needs the server).
  bool installed() const { return installed_; }

 private:
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool sh(const std::string& command) {
    return std::system((as_ + command + " >>" + dir_ + "/log 2>&1").c_str()) == 0;
  }
  std::string bin_, dir_, user_, as_;
  bool started_ = false;
  bool installed_ = true;
};

// A test suite's server, started once for the suite (SetUpTestSuite) and
// stopped at its end (TearDownTestSuite). Without Debian's postgresql the
// suite's tests skip (skip()); with it, a server that does not start fails
// them (why()).
class SuiteServer {
 public:
  void start() {
    server_ = std::make_unique<PostgresServer>();
    if (server_->start(why_)) return;
    installed_ = server_->installed();
    server_->stop();
    server_.reset();
  }
  void stop() {
    if (server_) server_->stop();
    server_.reset();
  }
  bool skip() const { return !server_ && !installed_; }
  explicit operator bool() const { return server_ != nullptr; }
  const std::string& why() const { return why_; }
  PostgresServer* operator->() const { return server_.get(); }

 private:
  std::unique_ptr<PostgresServer> server_;
  std::string why_;
  bool installed_ = true;
};

}  // namespace testing_support
