// The loader as pptest-report-load.service runs it every minute: the
// unit's own command line (its ExecStart, with the settings handed over as
// its credential), as an unprivileged account and with every file system
// read-only, as the unit's sandbox leaves them (when the tests run as root),
// against a PostgreSQL server of the test's own. A run that cannot reach
// the database fails and stores nothing; the next one loads everything that
// is new by then; a cut block is a note that fails no run; the password of
// the connection is never shown.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_report.h"
#include "support/postgres_server.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace fx = report_fixtures;

testing_support::SuiteServer server;

const std::string password = "Sesame-4711";

std::string unit_text() { return slurp(std::string(PPTEST_SOURCE_DIR) + "/packaging/pptest-report-load.service.in"); }

// The value of the unit's KEY= line ("" when it has none).
std::string unit_key(const std::string& unit, const std::string& key) {
  std::smatch m;
  if (std::regex_search(unit, m, std::regex("(^|\n)" + key + "=([^\n]*)"))) return m[2];
  return "";
}

long long count(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  long long n = -1;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) n = std::atoll(PQgetvalue(r, 0, 0));
    PQclear(r);
  }
  PQfinish(c);
  return n;
}

class Service : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server.start(); }
  static void TearDownTestSuite() { server.stop(); }
  void SetUp() override {
    if (server.skip()) GTEST_SKIP() << server.why() << ": the service's run is not tested against a server";
    ASSERT_TRUE(server) << server.why();
    db = "s" + std::to_string(++databases);
    PGconn* c = PQconnectdb(server->conninfo("postgres").c_str());
    PGresult* r = PQexec(c, ("CREATE DATABASE " + db).c_str());
    ASSERT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    // The service's account must reach the server's socket and read the
    // results, never write them.
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      ASSERT_NE(nobody, nullptr);
      account = nobody->pw_name;
      uid = nobody->pw_uid;
      ASSERT_EQ(chmod(server->dir().c_str(), 0711), 0);
      ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    }
    fs::create_directories(results);
    fs::create_directories(credentials);
  }

  // The settings file as the administrator writes it, and systemd's copy of
  // it in the credentials directory (the account's alone).
  void settings(const std::string& conninfo) {
    const fs::path file = credentials / "report.conf";
    fs::remove(file);
    fx::write_file(file.string(), "connection = \"" + conninfo + " password=" + password + "\"\n" +
                                      "directories = [\"" + results.string() + "\"]\nstation = \"line-3\"\n");
    ASSERT_EQ(chmod(file.c_str(), 0400), 0);
    if (!account.empty()) {
      ASSERT_EQ(chown(file.c_str(), uid, static_cast<gid_t>(-1)), 0);
    }
  }

  // One run of the unit's ExecStart, its %d the credentials directory.
  ReportRun run() {
    const std::string unit = unit_text();
    std::string command = unit_key(unit, "ExecStart");
    std::string bindir = fs::path(PPTEST_REPORT).parent_path().string();
    if (!account.empty()) {
      // The build directory may be one only its owner can enter (a clone
      // under a private home): the account runs a copy of the program.
      const fs::path copy = scratch.path() / "bin";
      fs::create_directories(copy);
      fs::copy_file(PPTEST_REPORT, copy / "pptest-report", fs::copy_options::overwrite_existing);
      fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      bindir = copy.string();
    }
    command.replace(command.find("@BINDIR@"), 8, bindir);
    command.replace(command.find("%d"), 2, credentials.string());
    std::string shell = command;
    if (!account.empty()) {
      // Every mount read-only but the kernel's own, as ProtectSystem=strict
      // (with PrivateDevices and PrivateTmp) leaves the service's view.
      const fs::path sandbox = scratch.path() / "sandbox.sh";
      fx::write_file(sandbox.string(), R"(awk '$2 !~ /^\/(proc|sys)(\/|$)/ && $2 != "/dev" { print $2 }' /proc/self/mounts |
  while read -r m; do mount -o remount,bind,ro "$m" 2>/dev/null; done
account=$1
shift
exec runuser -u "$account" -- "$@"
)");
      shell = "unshare -m --propagation private sh " + sandbox.string() + " " + account + " " + command;
    }
    const fs::path out = scratch.path() / "run.out", err = scratch.path() / "run.err";
    const int raw = std::system((shell + " >" + out.string() + " 2>" + err.string()).c_str());
    ReportRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out.string()), slurp(err.string())};
    EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
    return r;
  }

  void write_boards(int from, int to) {
    for (int board = from; board <= to; ++board) {
      char name[16];
      std::snprintf(name, sizeof name, "ZK4D%04d.TST", board);
      fx::write_file((results / name).string(), fx::cx_block('D', board, 1) + fx::rx_block('D', board, 1));
    }
  }

  long long blocks() { return count(server->conninfo(db), "SELECT count(*) FROM blocks"); }

  static inline int databases = 0;
  testing_support::ScratchDir scratch;
  fs::path results = scratch.path() / "results";
  fs::path credentials = scratch.path() / "credentials";
  std::string db, account;
  uid_t uid = 0;
};

TEST(ServiceUnit, ItsCommandReadsTheSettingsSystemdHandsOver) {
  const std::string unit = unit_text();
  const std::string credential = unit_key(unit, "LoadCredential");
  ASSERT_EQ(credential, "report.conf:@SYSCONFDIR@/pptest/report.conf");
  EXPECT_EQ(unit_key(unit, "ExecStart"), "@BINDIR@/pptest-report postgres --config %d/report.conf");
  EXPECT_EQ(unit_key(unit, "User"), "pptest-report");
  EXPECT_EQ(unit_key(unit, "ProtectSystem"), "strict");
  EXPECT_EQ(unit_key(unit, "NoNewPrivileges"), "yes");
}

// A settings file the loader cannot use stops it before it connects, with
// the file, the line and what is wrong, and never with the password.
TEST(LoaderSettings, WhatCannotBeUsedIsToldWithItsLineAndNeverWithThePassword) {
  testing_support::ScratchDir scratch;
  fs::create_directories("results");
  const std::string connection = "connection = \"host=/nonexistent dbname=x password=" + password + "\"\n";
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    const char* args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an unknown key", connection + "directories = [\"results\"]\nstaton = \"line-3\"\n", 0600, "",
       "report.conf:3: unknown key \"staton\""},
      {"no directories", connection, 0600, "", "report.conf: directories is missing"},
      {"a directory that is no text", connection + "directories = [\"results\", 7]\n", 0600, "",
       "report.conf:2: directories takes a list"},
      {"a station that is no text", connection + "directories = [\"results\"]\nstation = 3\n", 0600, "",
       "report.conf:3: station takes a text in quotes"},
      {"a zone the system does not know", connection + "directories = [\"results\"]\nzone = \"Mars/Olympus\"\n", 0600,
       "", "report.conf:3: zone \"Mars/Olympus\" is no time zone"},
      {"a line that is no TOML, the password in it", "connection = \"password=" + password + "\ndirectories = []\n", 0600,
       "", "report.conf:1: not TOML"},
      {"a password that every account may read", connection + "directories = [\"results\"]\n", 0644, "",
       "report.conf: holds a password and every account may read it"},
      {"a station the command line refuses", connection + "directories = [\"results\"]\nstation = \"a\tb\"\n", 0600,
       "", "--station takes a name"},
      {"operands besides the file", connection + "directories = [\"results\"]\n", 0600, " results",
       "postgres --config takes no CONNINFO or DIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("report.conf");
    fx::write_file("report.conf", c.text);
    ASSERT_EQ(chmod("report.conf", c.mode), 0);
    const ReportRun r = run_report(std::string("postgres --config report.conf") + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("connection to server"), std::string::npos) << r.err;
  }
  EXPECT_NE(run_report("csv --config report.conf results").err.find("--config does not apply to csv"), std::string::npos);
  // Without a password, a file that others may read is fine: the load goes
  // on to the database (which is not there).
  fx::write_file("report.conf", "connection = \"host=/nonexistent dbname=x\"\ndirectories = [\"results\"]\n");
  ASSERT_EQ(chmod("report.conf", 0644), 0);
  const ReportRun plain = run_report("postgres --config=report.conf");
  EXPECT_EQ(plain.status, 2);
  EXPECT_NE(plain.err.find("host=/nonexistent"), std::string::npos) << plain.err;
}

TEST_F(Service, ARunWithoutTheDatabaseFailsAndTheNextCatchesUp) {
  write_boards(1, 5);
  settings(server->conninfo(db));
  ReportRun first = run();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("5 files read"), std::string::npos) << first.out;
  EXPECT_EQ(blocks(), 10);

  // The database is away (no server at the socket) while the stations go on.
  write_boards(6, 12);
  const fs::path away = scratch.path() / "no-server";
  fs::create_directories(away);
  settings("host=" + away.string() + " dbname=" + db);
  const ReportRun failed = run();
  EXPECT_EQ(failed.status, 2) << failed.err;
  EXPECT_NE(failed.err.find("password=***"), std::string::npos) << failed.err;
  EXPECT_EQ(blocks(), 10);

  // Back again: the next run loads what came meanwhile, once.
  settings(server->conninfo(db));
  const ReportRun next = run();
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("7 files read, 5 unchanged"), std::string::npos) << next.out;
  EXPECT_EQ(blocks(), 24);
  const ReportRun again = run();
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(blocks(), 24);
}

TEST_F(Service, ACutBlockIsANoteThatFailsNoRun) {
  write_boards(1, 2);
  // A block cut short by a later one, and a last block that ends early in
  // a file not written for two days: cut for good.
  fx::write_file((results / "ZK4D0003.TST").string(),
                 fx::header("Cx-Test", 3, 2) + fx::cx_heading() + fx::cx_row(1, 15, 15, 0, 0) + fx::cx_block('D', 3, 2));
  const fs::path old = results / "ZK4D0004.TST";
  fx::write_file(old.string(), fx::cx_block('D', 4, 1) + fx::header("Rx-Test", 4, 1) + fx::rx_heading() +
                                   fx::rx_row(1, 0.02, -96));
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(48));
  settings(server->conninfo(db));
  for (int minute = 0; minute < 2; ++minute) {
    const ReportRun r = run();
    EXPECT_EQ(r.status, 0) << r.err;
    if (minute == 0) {
      EXPECT_NE(r.err.find("is cut short"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("cut short and will not be finished"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(blocks(), 4 + 2 + 2);
}

}  // namespace
