// The postgres command against a real PostgreSQL server that the test
// starts itself: initdb into a temporary directory under an unprivileged
// account, listening on a Unix socket in that directory only (no TCP).
// Ten loaders of two stations' directories at once lose and duplicate
// nothing, add each run to the aggregates once, and store what one SQLite
// load stores; a re-run adds nothing;
// the views answer; a password in the connection string is never shown.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "aggregate_check.h"
#include "report/sql.h"
#include "run_report.h"
#include "support/postgres_server.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace fx = report_fixtures;

using testing_support::PostgresServer;
PostgresServer* server = nullptr;
// Why there is no server: PostgreSQL is not installed (the tests skip), or
// it is and the server could not be started (the tests fail).
std::string no_server;
bool server_installed = true;

// One query's single value, as text ("" for none).
std::string value(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  std::string out;
  if (PQstatus(c) == CONNECTION_OK) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
    else if (PQresultStatus(r) != PGRES_TUPLES_OK) out = "error: " + std::string(PQresultErrorMessage(r));
    PQclear(r);
  } else {
    out = "error: " + std::string(PQerrorMessage(c));
  }
  PQfinish(c);
  return out;
}

bool exec(const std::string& conninfo, const std::string& sql) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  bool ok = PQstatus(c) == CONNECTION_OK;
  if (ok) {
    PGresult* r = PQexec(c, sql.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
  }
  PQfinish(c);
  return ok;
}

class Postgres : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new PostgresServer;
    if (!server->start(no_server)) {
      server_installed = server->installed();
      server->stop();
      delete server;
      server = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (server) server->stop();
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!server && !server_installed) GTEST_SKIP() << no_server << ": the loader is not tested against a server";
    ASSERT_NE(server, nullptr) << no_server;
    // A database of each test's own.
    db = "t" + std::to_string(++count);
    ASSERT_TRUE(exec(server->conninfo("postgres"), "CREATE DATABASE " + db));
    conninfo = server->conninfo(db);
  }
  static inline int count = 0;
  std::string db, conninfo;
  testing_support::ScratchDir scratch;
};

// Two stations' directories with the same file names: 30 boards each, all
// three tests, a failing run and its retest now and then.
long write_station(const fs::path& dir, int offset) {
  fs::create_directories(dir);
  long rows = 0;
  for (int board = 1; board <= 30; ++board) {
    std::string file = fx::cx_block('D', board, 1, (board + offset) % 7 - 3);
    rows += 15;
    if ((board + offset) % 9 == 0) {
      file += fx::cx_block('D', board, 2, 40) + fx::cx_block('D', board, 2, 1);
      rows += 30;
    }
    file += fx::hv_block(board, 1, {480, 25, 25}, {470.0 + board, 20.0 + offset, 24.5});
    file += fx::rx_block('D', board, 1, 0.02 + 0.001 * board);
    rows += 2 + 16;
    char name[16];
    std::snprintf(name, sizeof name, "ZK4D%04d.TST", board);
    fx::write_file((dir / name).string(), file);
  }
  fx::write_file((dir / "ZK4D0001.FLG").string(), fx::flag_line(1, "1........1........1........"));
  return rows;
}

std::string sq(const std::string& s) { return "'" + s + "'"; }

TEST_F(Postgres, TenLoadersAtOnceLoseAndDuplicateNothing) {
  const long rows = write_station("a", 0) + write_station("b", 3);
  std::vector<std::thread> loaders;
  std::vector<int> status(10, -1);
  for (int i = 0; i < 10; ++i)
    loaders.emplace_back([&, i] {
      // Both directories, in either order, under the one station name.
      const std::string dirs = i % 2 ? "a b" : "b a";
      const std::string out = (scratch.path() / ("loader" + std::to_string(i))).string();
      status[static_cast<size_t>(i)] = std::system((std::string(PPTEST_REPORT) + " postgres --station line-1 " +
                                                    sq(conninfo) + " " + dirs + " >" + out + ".out 2>" + out +
                                                    ".err").c_str());
    });
  for (std::thread& t : loaders) t.join();
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(status[static_cast<size_t>(i)], 0)
        << slurp((scratch.path() / ("loader" + std::to_string(i) + ".err")).string());

  // Each block was added by one loader alone: the ten reports add up to the directories' blocks.
  long added = 0;
  for (int i = 0; i < 10; ++i) {
    const std::string out = slurp((scratch.path() / ("loader" + std::to_string(i) + ".out")).string());
    for (size_t at = out.find("blocks added"); at != std::string::npos; at = out.find("blocks added", at + 1))
      added += std::stol(out.substr(out.rfind("; ", at) + 2));
  }
  EXPECT_EQ(added, 2 * (30 * 3 + 3 * 2));
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM blocks"), std::to_string(added));
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM sources"), "2");
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM files"), "62");
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM measurements"), std::to_string(rows));
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM (SELECT file_id, position FROM blocks GROUP BY file_id, position "
                            "HAVING count(*) > 1) twice"),
            "0");
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM (SELECT block_id, file_line FROM measurements GROUP BY block_id, "
                            "file_line HAVING count(*) > 1) twice"),
            "0");
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM verdicts"), "6");

  // The same directories into SQLite store the same, row for row.
  ASSERT_EQ(run_report("sqlite --station line-1 a s.db").status, 0);
  ASSERT_EQ(run_report("sqlite --station line-1 b s.db").status, 0);
  EXPECT_EQ(std::to_string(rows), value(conninfo, "SELECT count(*) FROM measurements"));
  const std::string pg_readings = value(conninfo, "SELECT count(*) FROM readings");
  const std::string pg_failed = value(conninfo, "SELECT count(*) FROM blocks WHERE verdict = 'fail'");
  const std::string csv = run_report("csv --long a").out + run_report("csv --long b").out;
  EXPECT_EQ(std::to_string(std::count(csv.begin(), csv.end(), '\n') - 2), pg_readings);
  EXPECT_EQ(pg_failed, "6");  // the boards retested after a failure, three a station

  // A re-run of one loader adds nothing.
  const ReportRun again = run_report("postgres --station line-1 " + sq(conninfo) + " a b");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("a: 0 files read, 31 unchanged; 0 blocks added"), std::string::npos) << again.out;
  // Each run added its part of the aggregates once.
  auto stored = report::open_postgres(conninfo);
  aggregate_check::expect_aggregates_as_rows(*stored);
}

// A directory of more than two batches goes through more connections side
// by side; four such loaders at once still store each run once.
TEST_F(Postgres, LoadersOfManyBatchesAtOnceStoreEachRunOnce) {
  fs::create_directories("many");
  for (int board = 0; board < 2100; ++board) {
    char name[32];
    std::snprintf(name, sizeof name, "many/ZK4F%04d.TST", board);
    fx::write_file(name, fx::rx_block('F', board, 1, 0.02 + 0.0001 * (board % 50), "12/10/26"));
  }
  std::vector<std::thread> loaders;
  std::vector<int> status(4, -1);
  for (size_t i = 0; i < status.size(); ++i)
    loaders.emplace_back([&, i] {
      status[i] = std::system((std::string(PPTEST_REPORT) + " postgres --station line-1 " + sq(conninfo) +
                               " many >/dev/null 2>&1").c_str());
    });
  for (std::thread& t : loaders) t.join();
  for (const int s : status) EXPECT_EQ(s, 0);
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM blocks"), "2100");
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM measurements"), std::to_string(2100 * 17));
  EXPECT_EQ(value(conninfo, "SELECT sum(n) FROM line_days l JOIN line_references r ON r.id = l.line_id WHERE "
                            "r.quantity = 'rx_ohm'"),
            std::to_string(2100 * 17));
  auto stored = report::open_postgres(conninfo);
  aggregate_check::expect_aggregates_as_rows(*stored);
}

TEST_F(Postgres, TimesWithTheirZoneAndTheStatisticsViews) {
  write_station("a", 0);
  const ReportRun r = run_report("postgres --station line-1 " + sq(conninfo) + " a");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(value(conninfo, "SELECT pg_typeof(started)::text FROM blocks LIMIT 1"), "timestamp with time zone");
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM blocks WHERE started IS NULL"), "0");
  // Line 4's Tol30 over its 36 complete runs (-3..+3 %, three at +40 and
  // their retests at +1), against -30..+30 %: mean 3.33, sd 11.36.
  EXPECT_EQ(value(conninfo, "SELECT n || ' ' || round(mean::numeric, 2) || ' ' || round(sd::numeric, 2) || ' ' || "
                            "round(cp::numeric, 3) || ' ' || round(cpk::numeric, 3) FROM line_statistics WHERE test = "
                            "'Cx-Test' AND line = 4 AND quantity = 'tol' AND days IS NULL AND station IS NULL"),
            "36 3.33 11.36 0.880 0.782");
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM daily_yield"), "3");  // a day, three tests
  EXPECT_EQ(value(conninfo, "SELECT sum(failures) FROM failure_pareto WHERE station IS NULL"), "45");  // 3 runs x 15 lines
  EXPECT_EQ(value(conninfo, "SELECT max(version) FROM schema_version"), "3");
}

TEST_F(Postgres, APasswordIsNeverShownAndAnotherDatabaseIsLeftAlone) {
  write_station("a", 0);
  for (const std::string& bad : {"host=" + server->dir() + " dbname=nosuch password=s3cret-word",
                                 "postgresql://someone:s3cret-word@/nosuch?host=" + server->dir()}) {
    SCOPED_TRACE(bad);
    const ReportRun r = run_report("postgres " + sq(bad) + " a");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("password=***"), std::string::npos) << r.err;
  }
  ASSERT_TRUE(exec(conninfo, "CREATE TABLE accounts (id integer)"));
  const ReportRun other = run_report("postgres " + sq(conninfo) + " a");
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("not a database of pptest-report"), std::string::npos) << other.err;
  EXPECT_EQ(value(conninfo, "SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public'"), "1");
}

}  // namespace
