// The SQLite database: everything loaded once, a re-run that adds nothing,
// a file that grew, a block that was still being written, a file rewritten
// that keeps its old runs, two stations with the same file names, flag
// files renamed to .OK, file text that looks like SQL, databases of the
// first and second schema migrated, the statistics views (a line of one
// value, a tiny spread around a large mean), the aggregates as the rows
// give them after every kind of reload, a run's day and zone, and the
// documented schema.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "report/database.h"
#include "report/diagnostics.h"
#include "report/directory.h"
#include "aggregate_check.h"
#include "measure/line_table.h"
#include "run_report.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

using namespace report;
namespace fx = report_fixtures;

class Database : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(results); }

  LoadCounts load(const std::string& station = "st-1", const std::filesystem::path& from = {}, const Filter& filter = {}) {
    ResultsDir dir;
    std::string error;
    const std::filesystem::path path = from.empty() ? results : from;
    EXPECT_TRUE(dir.open(path.string(), error)) << error;
    std::FILE* sink = std::tmpfile();
    Diagnostics diagnostics(sink);
    LoadCounts counts;
    auto sql = open_sqlite(db.string());
    EXPECT_TRUE(
        load_database(*sql, dir, dir.list(diagnostics), {station, path.string(), "UTC"}, filter, diagnostics, counts, error))
        << error;
    std::rewind(sink);
    char text[4096] = {};
    last_diagnostics = std::string(text, std::fread(text, 1, sizeof text - 1, sink));
    std::fclose(sink);
    return counts;
  }

  long long query(const std::string& sql) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(handle);
    return v;
  }

  void write(const std::string& name, const std::string& bytes) { fx::write_file((results / name).string(), bytes); }
  void expect_aggregates_as_rows() {
    auto sql = open_sqlite(db.string());
    aggregate_check::expect_aggregates_as_rows(*sql);
  }
  void append(const std::string& name, const std::string& bytes) {
    std::ofstream((results / name).string(), std::ios::binary | std::ios::app) << bytes;
  }

  testing_support::ScratchDir scratch;
  std::filesystem::path results = scratch.path() / "results";
  std::filesystem::path db = scratch.path() / "report.db";
  std::string last_diagnostics;
};

TEST_F(Database, ARerunAddsOnlyWhatIsNew) {
  write("ZK4D0042.TST", fx::cx_block('D', 42, 1) + fx::hv_block(42, 1, {480, 25, 25}, {480, 25, 25}));
  write("ZK4B0007.TST", fx::rx_block('B', 7, 2));
  write("ZK4D0042.FLG", fx::flag_line(42, "1........" "1........" "........."));
  LoadCounts first = load();
  EXPECT_EQ(first.files_read, 3);
  EXPECT_EQ(first.blocks_added, 3);
  EXPECT_EQ(first.rows_added, 15 + 2 + 17);
  EXPECT_EQ(query("SELECT count(*) FROM measurements"), 34);
  EXPECT_EQ(query("SELECT count(*) FROM verdicts"), 2);
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE test = 'HV-Test' AND verdict = 'pass'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM measurements WHERE name = '5s average' AND line IS NULL"), 1);

  LoadCounts again = load();
  EXPECT_EQ(again.files_read, 0);
  EXPECT_EQ(again.files_unchanged, 3);
  EXPECT_EQ(again.blocks_added + again.blocks_completed, 0);
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 3);

  // The file grows by a run: only that block is added.
  append("ZK4B0007.TST", fx::rx_block('B', 7, 3));
  const LoadCounts grown = load();
  EXPECT_EQ(grown.files_read, 1);
  EXPECT_EQ(grown.blocks_added, 1);
  EXPECT_EQ(grown.blocks_completed, 0);
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 4);
  EXPECT_EQ(query("SELECT count(*) FROM measurements"), 34 + 17);
  expect_aggregates_as_rows();
}

TEST_F(Database, ABlockStillBeingWrittenIsReplacedWhenItIsWholeNeverDuplicated) {
  const std::string whole = fx::cx_block('D', 42, 1);
  const size_t half = whole.find("\r\n  9 ") + 2;
  write("ZK4D0042.TST", whole.substr(0, half) + "  9    Temp-1  ");  // a station writes it now
  EXPECT_EQ(load().blocks_added, 1);
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE status = 'incomplete'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM measurements"), 7);

  write("ZK4D0042.TST", whole);
  const LoadCounts c = load();
  EXPECT_EQ(c.blocks_added, 0);
  EXPECT_EQ(c.blocks_completed, 1);
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE status = 'complete'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM measurements"), 15);
  EXPECT_EQ(query("SELECT sum(incomplete) * 10 + sum(runs) FROM run_days"), 1);  // the incomplete run's part taken back
  expect_aggregates_as_rows();
}

TEST_F(Database, AFlagFileRenamedToOkTakesItsVerdictsAlong) {
  write("ZK4D0042.FLG", fx::flag_line(42, std::string(26, '1') + "."));
  load();
  EXPECT_EQ(query("SELECT count(*) FROM verdicts"), 26);
  std::filesystem::rename(results / "ZK4D0042.FLG", results / "ZK4D0042.OK");
  write("ZK4D0042.OK", fx::flag_line(42, std::string(27, '1')));
  load();
  EXPECT_EQ(query("SELECT count(*) FROM verdicts"), 27);
  EXPECT_EQ(query("SELECT count(*) FROM files WHERE kind = 'complete'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM files WHERE kind = 'flags'"), 0);
}

TEST_F(Database, TextFromTheFilesIsStoredAsTextNeverRunAsSql) {
  const std::string evil = ">> '); DROP TABLE blocks; --\"";
  write("ZK4D0042.TST", fx::cx_block('D', 42, 1) + fx::line(evil));
  load();
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM warnings WHERE text = '>> ''); DROP TABLE blocks; --\"'"), 1);
}

TEST_F(Database, AnotherDatabaseIsLeftAlone) {
  {
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    sqlite3_exec(handle, "CREATE TABLE accounts (id INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(handle);
  }
  ResultsDir dir;
  std::string error;
  ASSERT_TRUE(dir.open(results.string(), error));
  Diagnostics diagnostics;
  LoadCounts counts;
  auto sql = open_sqlite(db.string());
  EXPECT_FALSE(load_database(*sql, dir, {}, {"st", results.string(), "UTC"}, {}, diagnostics, counts, error));
  EXPECT_NE(error.find("not a database of pptest-report"), std::string::npos) << error;
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(Database, ARewrittenFileAddsItsNewBlocksAndNeverDeletesAStoredRun) {
  write("ZK4D0042.TST", fx::cx_block('D', 42, 1) + fx::rx_block('D', 42, 1));
  load();
  EXPECT_EQ(query("SELECT count(*) FROM measurements"), 15 + 16);
  // The file replaced by one whose block at byte 0 is another run.
  write("ZK4D0042.TST", fx::cx_block('D', 42, 2, 0, "06/01/96"));
  const LoadCounts c = load();
  EXPECT_EQ(c.blocks_added, 1);
  EXPECT_EQ(c.blocks_completed, 0);
  EXPECT_NE(last_diagnostics.find("1 block(s) differ from the ones stored at their place: the file was replaced or "
                                  "rewritten; the new blocks are added and the stored ones kept"),
            std::string::npos) << last_diagnostics;
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 3);
  EXPECT_EQ(query("SELECT count(*) FROM measurements"), 15 + 16 + 15);
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE socket = 1"), 2);
  expect_aggregates_as_rows();
}

TEST_F(Database, AFilteredLoadStoresWhatItSelectsAndTheNextLoadTheRest) {
  write("ZK4D0042.TST", fx::cx_block('D', 42, 1, 0, "05/01/26") + fx::rx_block('D', 42, 1, 0.02, "05/03/26"));
  write("ZK4B0007.TST", fx::cx_block('B', 7, 1, 0, "05/03/26"));
  write("ZK4B0007.FLG", fx::flag_line(7, "1........" "........." "........."));
  Filter d_since;
  d_since.pcb_type = 'D';
  d_since.since = "2026-05-02";
  const LoadCounts part = load("st-1", {}, d_since);
  EXPECT_EQ(part.blocks_added, 1);  // the Rx-Test of board 42
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM files"), 1);
  const LoadCounts rest = load();
  EXPECT_EQ(rest.files_read, 3);  // the one loaded in part is read again
  EXPECT_EQ(rest.blocks_added, 2);
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 3);
  EXPECT_EQ(query("SELECT count(*) FROM verdicts"), 1);
  // A load of one type leaves the other type's flag files as they are.
  load("st-1", {}, d_since);
  EXPECT_EQ(query("SELECT count(*) FROM verdicts"), 1);
  EXPECT_EQ(load().files_unchanged, 3);
}

TEST_F(Database, TwoStationsWithTheSameFileNamesAreTwoFiles) {
  const std::filesystem::path other = scratch.path() / "other";
  std::filesystem::create_directory(other);
  write("ZK4B0001.TST", fx::cx_block('B', 1, 1));
  fx::write_file((other / "ZK4B0001.TST").string(), fx::cx_block('B', 1, 1, 5));
  load("line-1");
  load("line-2", other);
  load("line-1");  // again: nothing new
  EXPECT_EQ(query("SELECT count(*) FROM sources"), 2);
  EXPECT_EQ(query("SELECT count(*) FROM files WHERE name = 'ZK4B0001.TST'"), 2);
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 2);
  EXPECT_EQ(query("SELECT count(*) FROM blocks b JOIN files f ON f.id = b.file_id JOIN sources s ON s.id = "
                  "f.source_id WHERE s.station = 'line-2'"),
            1);
}

TEST_F(Database, EveryRowHasItsVerdictAndEveryValueItsLimitsAndTheViewsAnswer) {
  // Line 4 over four runs at -2, 0, +2 and +4 %, and one run out of tolerance.
  int socket = 1;
  std::string file;
  for (const int offset : {-2, 0, 2, 4}) file += fx::cx_block('D', 42, socket++, offset);
  write("ZK4D0042.TST", file + fx::cx_block('D', 42, 5, 31));
  load();
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE verdict = 'fail'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM measurements WHERE verdict = 'fail'"), 15);
  EXPECT_EQ(query("SELECT count(*) FROM readings WHERE quantity = 'tol' AND low_limit = -30 AND high_limit = 30 "
                  "AND unit = '%'"),
            75);
  EXPECT_EQ(query("SELECT count(*) FROM readings WHERE quantity = 'cx_nf' AND verdict IS NULL AND unit = 'nF'"), 75);
  // n 5, mean 7, sd = sqrt((9^2 + 7^2 + 5^2 + 3^2 + 24^2) / 4) = 13.601, Cp 60 / 6 sd, Cpk 23 / 3 sd.
  EXPECT_EQ(query("SELECT n FROM line_statistics WHERE line = 4 AND quantity = 'tol' AND "
                  "days IS NULL AND station IS NULL"), 5);
  EXPECT_EQ(query("SELECT round(mean * 1000) FROM line_statistics WHERE line = 4 AND quantity = 'tol' AND "
                  "days IS NULL AND station IS NULL"), 7000);
  EXPECT_EQ(query("SELECT round(sd * 1000) FROM line_statistics WHERE line = 4 AND quantity = 'tol' AND "
                  "days IS NULL AND station IS NULL"), 13601);
  EXPECT_EQ(query("SELECT round(cp * 1000) FROM line_statistics WHERE line = 4 AND quantity = 'tol' AND "
                  "days IS NULL AND station IS NULL"), 735);
  EXPECT_EQ(query("SELECT round(cpk * 1000) FROM line_statistics WHERE line = 4 AND quantity = 'tol' AND "
                  "days IS NULL AND station IS NULL"), 564);
  EXPECT_EQ(query("SELECT sum(failures) FROM failure_pareto WHERE station IS NULL"), 15);
  EXPECT_EQ(query("SELECT runs * 100 + passed FROM daily_yield"), 504);
}

// A line that reads the same value on every run has no spread: no Cp or
// Cpk, not the millions that rounding noise in the sums would give.
TEST_F(Database, ALineWithTheSameValueOnEveryRunHasNoSpread) {
  std::string file;
  for (int socket = 1; socket <= 5; ++socket) file += fx::rx_block('B', 7, socket, 0.023);
  write("ZK4B0007.TST", file);
  load();
  const std::string line_1 = "FROM line_statistics WHERE line = 1 AND quantity = 'rx_ohm' AND days IS NULL AND station "
                             "IS NULL";
  EXPECT_EQ(query("SELECT count(*) " + line_1 + " AND n = 5"), 1);
  EXPECT_EQ(query("SELECT count(*) " + line_1 + " AND sd = 0 AND cp IS NULL AND cpk IS NULL"), 1);
}

// The first schema, as an older pptest-report left it.
const char schema_1[] = R"SQL(
CREATE TABLE files (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, kind TEXT NOT NULL, pcb_type TEXT NOT NULL,
  board INTEGER NOT NULL, size BIGINT NOT NULL, mtime_ns BIGINT NOT NULL);
CREATE TABLE blocks (id INTEGER PRIMARY KEY, file_id INTEGER NOT NULL REFERENCES files (id), position BIGINT NOT NULL,
  length BIGINT NOT NULL, hash TEXT NOT NULL, ordinal INTEGER NOT NULL, file_line INTEGER NOT NULL, test TEXT NOT NULL,
  pcb_type TEXT NOT NULL, board INTEGER NOT NULL, socket INTEGER NOT NULL, started TEXT, status TEXT NOT NULL,
  passed INTEGER NOT NULL, UNIQUE (file_id, position));
CREATE TABLE measurements (id INTEGER PRIMARY KEY, block_id INTEGER NOT NULL REFERENCES blocks (id),
  file_line INTEGER NOT NULL, line INTEGER, name TEXT NOT NULL, cnn TEXT, cr_nf DOUBLE PRECISION,
  cx_nf DOUBLE PRECISION, xcon INTEGER, rmax_ohm DOUBLE PRECISION, rx_ohm DOUBLE PRECISION,
  hv_bias_v DOUBLE PRECISION, ihvret_na DOUBLE PRECISION, ignd_na DOUBLE PRECISION, tol INTEGER);
CREATE TABLE warnings (id INTEGER PRIMARY KEY, block_id INTEGER NOT NULL REFERENCES blocks (id),
  measurement_id INTEGER REFERENCES measurements (id), file_line INTEGER NOT NULL, text TEXT NOT NULL);
CREATE TABLE verdicts (file_id INTEGER NOT NULL REFERENCES files (id), test INTEGER NOT NULL, socket INTEGER NOT NULL,
  verdict TEXT NOT NULL, PRIMARY KEY (file_id, test, socket));
CREATE INDEX blocks_by_board ON blocks (pcb_type, board, socket);
CREATE INDEX measurements_by_block ON measurements (block_id);
CREATE INDEX warnings_by_block ON warnings (block_id);
INSERT INTO files VALUES (1, 'ZK4B0007.TST', 'result', 'B', 7, 100, 5);
INSERT INTO blocks VALUES (1, 1, 0, 100, '0000000000000001', 1, 2, 'Rx-Test', 'B', 7, 2, '1996-05-09 14:09:02',
  'complete', 1);
INSERT INTO blocks VALUES (2, 1, 100, 50, '0000000000000002', 2, 30, 'Rx-Test', 'B', 7, 3, NULL, 'complete', 0);
INSERT INTO measurements VALUES (10, 1, 5, 1, 'HV-Bias', NULL, NULL, NULL, NULL, 0.5, 0.02, NULL, NULL, NULL, -96);
INSERT INTO measurements VALUES (11, 2, 31, 1, 'HV-Bias', NULL, NULL, NULL, NULL, 0.5, 0.7, NULL, NULL, NULL, 40);
INSERT INTO warnings VALUES (1, 2, 11, 32, 'Warning :  Line   1 out of tollerance !');
INSERT INTO verdicts VALUES (1, 3, 2, 'passed');
PRAGMA user_version = 1;
)SQL";

TEST_F(Database, ADatabaseOfTheFirstSchemaIsMigratedForwardKeepingEveryRow) {
  setenv("TZ", "UTC", 1);
  tzset();
  {
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    ASSERT_EQ(sqlite3_exec(handle, schema_1, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
  }
  load();
  EXPECT_EQ(query("PRAGMA user_version"), 3);
  EXPECT_EQ(query("SELECT max(version) FROM schema_version"), 3);
  EXPECT_EQ(query("SELECT count(*) FROM sources WHERE station = 'st-1'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM files WHERE id = 1 AND source_id = 1"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE started = '1996-05-09T14:09:02+00:00'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM measurements WHERE id = 10 AND verdict = 'pass'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM measurements WHERE id = 11 AND verdict = 'fail'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM readings WHERE measurement_id = 11 AND quantity = 'rx_ohm' AND "
                  "verdict = 'fail' AND abs(high_limit - 0.505) < 1e-9"),
            1);
  EXPECT_EQ(query("SELECT count(*) FROM warnings"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM verdicts"), 1);
  // A block of one row is no whole Rx-Test: judged again, it is incomplete.
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE verdict = 'incomplete'"), 2);
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE name LIKE 'v1_%' OR name LIKE 'v2_%'"), 0);
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE day = '1996-05-09'"), 1);
  expect_aggregates_as_rows();
}

// Runs that the first schema stored as it judged them then, before the
// reader knew the station's lines that decide a run whatever its rows: a
// failed write, a converter's or a card's message, a void high-voltage run.
// Migrated, each is what a load of its lines gives now.
TEST_F(Database, AMigratedRunIsJudgedByTheStationsOwnLinesItHolds) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    const char* test;
    const char* stored_status;
    int stored_passed;
    int rows;                // HV rows kept: 0, 1 (the last sample) or 2
    bool under_row;          // the line stands under the last row (else a note of the block)
    const char* line;
    const char* status;      // after the migration; the verdict is the same but for the last
  };
  const Case cases[] = {
      {"HV-Test", "complete", 0, 2, true, ">> Result file error : block incomplete !", "incomplete"},
      {"HV-Test", "complete", 0, 2, true, ">> ERROR : ADC reading problems !", "equipment fault"},
      {"HV-Test", "incomplete", 0, 1, true, ">> HV OFF : No conversion for 612 ms : no verdict !", "void"},
      {"Rx-Test", "incomplete", 0, 0, false, ">> ERROR : Rx-Test card not initiallized !", "equipment fault"},
      {"HV-Test", "complete", 0, 2, true, "WARNING : Low output voltage :  +432.5 V !", "complete"},
  };
  std::string sql = schema_1;
  sql += "INSERT INTO files VALUES (2, 'ZK4B0008.TST', 'result', 'B', 8, 900, 5);\n";
  int id = 3, measurement = 20, warning = 2;
  for (const Case& c : cases) {
    const int socket = id - 2;
    sql += "INSERT INTO blocks VALUES (" + std::to_string(id) + ", 2, " + std::to_string(id * 100) + ", 100, '" +
           std::to_string(1000 + id) + "', " + std::to_string(id - 2) + ", 2, '" + c.test + "', 'B', 8, " +
           std::to_string(socket) + ", '2026-12-10 10:0" + std::to_string(socket) + ":00', '" + c.stored_status +
           "', " + std::to_string(c.stored_passed) + ");\n";
    for (int r = 0; r < c.rows; ++r) {
      const double bias = std::string(c.line).find("Low output") != std::string::npos ? 432.5 : 480;
      sql += "INSERT INTO measurements VALUES (" + std::to_string(++measurement) + ", " + std::to_string(id) + ", " +
             std::to_string(7 + 2 * r) + ", NULL, '" + (r == 0 ? "last sample" : "5s average") +
             "', NULL, NULL, NULL, NULL, NULL, NULL, " + std::to_string(bias) + ", 25, 25, NULL);\n";
    }
    sql += "INSERT INTO warnings VALUES (" + std::to_string(warning++) + ", " + std::to_string(id) + ", " +
           (c.under_row ? std::to_string(measurement) : std::string("NULL")) + ", 12, '" + c.line + "');\n";
    ++id;
  }
  {
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    ASSERT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
  }
  load();
  ASSERT_EQ(query("PRAGMA user_version"), 3);
  id = 3;
  for (const Case& c : cases) {
    const std::string verdict = std::string(c.status) == "complete" ? "fail" : c.status;
    EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE id = " + std::to_string(id++) + " AND status = '" + c.status +
                    "' AND verdict = '" + verdict + "'"),
              1)
        << c.line;
  }
  // The day's figures count them as the lines say: one run of the board,
  // one cut short, two of a rig fault, one without a verdict.
  EXPECT_EQ(query("SELECT runs * 1000 + incomplete * 100 + equipment_faults * 10 + no_verdict FROM first_pass_yield "
                  "WHERE station IS NULL AND day = '2026-12-10' AND test = 'HV-Test'"),
            1111);
  EXPECT_EQ(query("SELECT equipment_faults FROM first_pass_yield WHERE station IS NULL AND day = '2026-12-10' AND "
                  "test = 'Rx-Test'"),
            1);
  EXPECT_EQ(query("SELECT n FROM line_statistics WHERE days IS NULL AND station IS NULL AND quantity = 'hv_bias_v' AND "
                  "name = 'last sample'"),
            1);
  expect_aggregates_as_rows();
}

// The control limits' baseline comes from the settings: a whole number of
// days, at least 1. Anything else there is told and the first 20 days are
// taken, so that a mistyped setting neither drops a station's limits (they
// did not come back when it was put right) nor fails its loads.
TEST_F(Database, ABaselineSettingThatIsNoNumberOfDaysIsToldAndTwentyDaysTaken) {
  for (int day = 1; day <= 4; ++day) {
    char date[16], name[16];
    std::snprintf(date, sizeof date, "12/%02d/26", day);
    std::snprintf(name, sizeof name, "ZK4B%04d.TST", day);
    write(name, fx::rx_block('B', day, 1, 0.02 + 0.001 * day, date, "10:00:00"));
  }
  load();
  const std::string limits = "SELECT count(*) FROM control_limits WHERE station = 'st-1' AND test = 'Rx-Test' AND line "
                             "= 1 AND quantity = 'rx_ohm'";
  struct Case {
    const char* value;
    int baseline_days;  // as the limits are made
    int days;           // in the baseline
    bool told;
  };
  const Case cases[] = {{"2", 2, 2, false}, {"0", 20, 4, true},  {"abc", 20, 4, true}, {"3", 3, 3, false},
                        {"-5", 20, 4, true}, {"2.5", 20, 4, true}, {"", 20, 4, true},  {" 2 ", 2, 2, false},
                        {"99999999999", 20, 4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("setting \"") + c.value + "\"");
    {
      sqlite3* handle = nullptr;
      sqlite3_open(db.c_str(), &handle);
      const std::string set = std::string("UPDATE settings SET value = '") + c.value + "' WHERE name = "
                              "'control_baseline_days'";
      ASSERT_EQ(sqlite3_exec(handle, set.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(handle);
    }
    EXPECT_EQ(load().files_read, 0);
    EXPECT_EQ(query(limits + " AND baseline_days = " + std::to_string(c.baseline_days) + " AND days = " +
                    std::to_string(c.days) + " AND sigma > 0"),
              1);
    EXPECT_EQ(last_diagnostics.find("control_baseline_days holds \"" + std::string(c.value) +
                                    "\", not a whole number of days of at least 1") != std::string::npos,
              c.told)
        << last_diagnostics;
  }
  // A database whose limits an older pptest-report dropped for a setting of
  // 0 days: the next load makes them again.
  {
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    ASSERT_EQ(sqlite3_exec(handle, "DELETE FROM line_limits", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
  }
  EXPECT_EQ(load().files_read, 0);
  EXPECT_EQ(query(limits + " AND baseline_days = 20 AND days = 4"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM control_limits"), query("SELECT count(DISTINCT line_id) FROM line_days"));
}

// A run's part of the aggregates is added once and taken back when its
// block turns out otherwise: a complete run whose station filed afterwards
// that a write failed leaves the statistics, and a rewritten file whose new
// first block is an earlier run of the same connector moves the first run.
TEST_F(Database, TheAggregatesAreWhatTheStoredRowsGiveAfterEveryKindOfReload) {
  const std::string cx = fx::cx_block('D', 42, 1, 0, "12/10/26", "10:00:00");
  const std::string rx = fx::rx_block('D', 42, 1, 0.02, "12/10/26", "10:05:00");
  write("ZK4D0042.TST", cx + rx);
  write("ZK4D0043.TST", fx::rx_block('D', 43, 1, 0.03, "12/10/26", "11:00:00"));
  load();
  expect_aggregates_as_rows();
  const std::string rx_line_1 = "FROM line_statistics WHERE days IS NULL AND station IS NULL AND test = 'Rx-Test' AND "
                                "line = 1 AND quantity = 'rx_ohm'";
  EXPECT_EQ(query("SELECT n " + rx_line_1), 2);
  EXPECT_EQ(query("SELECT round(min * 1000) " + rx_line_1), 20);

  // The Rx run of board 42 was whole, then its station filed that a write
  // failed: it is incomplete, and its values leave the statistics.
  append("ZK4D0042.TST", fx::line(" >> Result file error : block incomplete !"));
  EXPECT_EQ(load().blocks_completed, 1);
  expect_aggregates_as_rows();
  EXPECT_EQ(query("SELECT n " + rx_line_1), 1);
  EXPECT_EQ(query("SELECT round(min * 1000) " + rx_line_1), 30);  // found again, not the value that left
  EXPECT_EQ(query("SELECT incomplete FROM first_pass_yield WHERE station IS NULL AND test = 'Rx-Test'"), 1);

  // The file rewritten with an earlier, failed run of the same connector
  // in front: that run is the connector's first, and no first pass.
  EXPECT_EQ(query("SELECT first_passed FROM first_pass_yield WHERE station IS NULL AND test = 'Cx-Test'"), 1);
  write("ZK4D0042.TST", fx::cx_block('D', 42, 1, 40, "12/10/26", "09:00:00") + cx + rx);
  load();
  expect_aggregates_as_rows();
  EXPECT_EQ(query("SELECT connectors * 100 + first_passed * 10 + runs FROM first_pass_yield WHERE station IS NULL AND "
                  "test = 'Cx-Test'"),
            102);
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE first_run = 1 AND test = 'Cx-Test' AND started LIKE '%09:00:00%'"),
            1);
  EXPECT_EQ(load().files_read, 0);
  expect_aggregates_as_rows();
}

// The spread of a line that reads nearly the same every time: about a
// large mean the sums of squares would cancel; about the line's reference
// they do not. A line of one value has none.
TEST_F(Database, ATinySpreadAroundALargeMeanIsMeasuredAndOneValueHasNone) {
  std::string file;
  for (int run = 0; run < 20; ++run) {
    file += fx::header("Cx-Test", 7, 1, "12/10/26", "10:00:00") + fx::cx_heading();
    for (int i = 0; i <= cx_last_index('B'); ++i) {
      if (line_is_skipped('B', i)) continue;
      const double cr = cx_reference_nf('B', i);
      const double cx = i == 3 ? 1000000.0 + (run % 2 ? 0.01 : 0.0) : i == 4 ? 1000000.0 : cr;
      file += fx::cx_row(i + 1, cr, cx, 0, 0);
    }
  }
  write("ZK4B0007.TST", file);
  load();
  const std::string of = "FROM line_statistics WHERE days IS NULL AND station IS NULL AND quantity = 'cx_nf' AND line = ";
  // Ten at 1000000.00 and ten at 1000000.01: sd 0.01 * sqrt(5 / 19).
  sqlite3* handle = nullptr;
  sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle, ("SELECT sd, mean " + of + "4").c_str(), -1, &s, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_NEAR(sqlite3_column_double(s, 0), 0.01 * std::sqrt(5.0 / 19.0), 1e-9);
  EXPECT_NEAR(sqlite3_column_double(s, 1), 1000000.005, 1e-9);
  sqlite3_finalize(s);
  sqlite3_close(handle);
  EXPECT_EQ(query("SELECT count(*) " + of + "5 AND sd = 0 AND cp IS NULL AND cpk IS NULL AND n = 20"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM line_statistics_daily WHERE quantity = 'cx_nf' AND line = 5 AND sd = 0"), 2);
}

// A high-voltage run that the station made void judges nothing: it is
// counted as a run without a verdict, no first run, and its values are in
// no statistics.
TEST_F(Database, AVoidRunIsNoFirstRunAndInNoStatistics) {
  std::string hv = fx::hv_block(7, 1, {480, 25, 25}, {480, 25, 25}, false, "12/10/26", "10:00:00");
  hv = hv.substr(0, hv.find(">> 5s average")) + fx::line(">> HV OFF : No conversion for 612 ms : no verdict !");
  write("ZK4B0007.TST", hv + fx::hv_block(7, 1, {481, 25, 25}, {481, 25, 25}, false, "12/10/26", "10:05:00"));
  load();
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE verdict = 'void' AND first_run = 0"), 1);
  EXPECT_EQ(query("SELECT no_verdict * 100 + runs * 10 + connectors FROM first_pass_yield WHERE station IS NULL"), 111);
  EXPECT_EQ(query("SELECT n FROM line_statistics WHERE days IS NULL AND station IS NULL AND quantity = 'hv_bias_v' AND "
                  "name = 'last sample'"),
            1);
  expect_aggregates_as_rows();
}

// Schema 2, as a load of an older pptest-report left it in SQLite.
const char schema_2[] = R"SQL(
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE sources (id INTEGER PRIMARY KEY, station TEXT NOT NULL, directory TEXT NOT NULL, UNIQUE (station, directory));
CREATE TABLE files (id INTEGER PRIMARY KEY, source_id BIGINT NOT NULL REFERENCES sources (id), name TEXT NOT NULL,
  kind TEXT NOT NULL, pcb_type TEXT NOT NULL, board INTEGER NOT NULL, size BIGINT NOT NULL, mtime_ns BIGINT NOT NULL,
  UNIQUE (source_id, name));
CREATE TABLE blocks (id INTEGER PRIMARY KEY, file_id BIGINT NOT NULL REFERENCES files (id), position BIGINT NOT NULL,
  length BIGINT NOT NULL, hash TEXT NOT NULL, ordinal INTEGER NOT NULL, file_line INTEGER NOT NULL, test TEXT NOT NULL,
  pcb_type TEXT NOT NULL, board INTEGER NOT NULL, socket INTEGER NOT NULL, started TEXT, status TEXT NOT NULL,
  verdict TEXT NOT NULL, UNIQUE (file_id, position, hash));
CREATE TABLE measurements (id INTEGER PRIMARY KEY, block_id BIGINT NOT NULL REFERENCES blocks (id),
  file_line INTEGER NOT NULL, line INTEGER, name TEXT NOT NULL, cnn TEXT, cr_nf DOUBLE PRECISION, cx_nf DOUBLE PRECISION,
  xcon INTEGER, rmax_ohm DOUBLE PRECISION, rx_ohm DOUBLE PRECISION, hv_bias_v DOUBLE PRECISION,
  ihvret_na DOUBLE PRECISION, ignd_na DOUBLE PRECISION, tol INTEGER, verdict TEXT NOT NULL);
CREATE TABLE readings (id INTEGER PRIMARY KEY, measurement_id BIGINT NOT NULL REFERENCES measurements (id),
  quantity TEXT NOT NULL, value DOUBLE PRECISION NOT NULL, unit TEXT NOT NULL, low_limit DOUBLE PRECISION,
  high_limit DOUBLE PRECISION, verdict TEXT);
CREATE TABLE warnings (id INTEGER PRIMARY KEY, block_id BIGINT NOT NULL REFERENCES blocks (id),
  measurement_id BIGINT REFERENCES measurements (id), file_line INTEGER NOT NULL, text TEXT NOT NULL);
CREATE TABLE verdicts (file_id BIGINT NOT NULL REFERENCES files (id), test INTEGER NOT NULL, socket INTEGER NOT NULL,
  verdict TEXT NOT NULL, PRIMARY KEY (file_id, test, socket));
CREATE VIEW daily_yield AS SELECT 1 AS day;
INSERT INTO schema_version VALUES (2);
INSERT INTO sources VALUES (1, 'line-9', '/srv/old'), (2, 'st-1', '/srv/other');
INSERT INTO files VALUES (1, 1, 'ZK4B0007.TST', 'result', 'B', 7, 100, 5), (2, 2, 'ZK4B0008.TST', 'result', 'B', 8, 90, 5);
INSERT INTO blocks VALUES (1, 1, 0, 100, '0000000000000001', 1, 2, 'HV-Test', 'B', 7, 2, '2026-12-10T00:20:00+01:00',
  'complete', 'fail');
INSERT INTO blocks VALUES (2, 2, 0, 90, '0000000000000002', 1, 2, 'HV-Test', 'B', 8, 3, '2026-12-10T09:00:00+01:00',
  'complete', 'pass');
INSERT INTO measurements VALUES (10, 1, 7, NULL, 'last sample', NULL, NULL, NULL, NULL, NULL, NULL, 432.5, 25, 25, NULL,
  'fail'), (11, 1, 9, NULL, '5s average', NULL, NULL, NULL, NULL, NULL, NULL, 431.5, 25, 25, NULL, 'fail'),
  (12, 2, 7, NULL, 'last sample', NULL, NULL, NULL, NULL, NULL, NULL, 480, 25, 25, NULL, 'pass'),
  (13, 2, 9, NULL, '5s average', NULL, NULL, NULL, NULL, NULL, NULL, 481, 25, 25, NULL, 'pass');
INSERT INTO readings VALUES (100, 10, 'hv_bias_v', 432.5, 'V', 450, NULL, 'fail'), (101, 11, 'hv_bias_v', 431.5, 'V',
  450, NULL, 'fail'), (102, 12, 'hv_bias_v', 480, 'V', 450, NULL, 'pass'), (103, 13, 'hv_bias_v', 481, 'V', 450, NULL,
  'pass'), (104, 10, 'ihvret_na', 25, 'nA', -100, 100, 'pass'), (105, 10, 'ignd_na', 25, 'nA', -100, 100, 'pass'),
  (106, 11, 'ihvret_na', 25, 'nA', -100, 100, 'pass'), (107, 11, 'ignd_na', 25, 'nA', -100, 100, 'pass'),
  (108, 12, 'ihvret_na', 25, 'nA', -100, 100, 'pass'), (109, 12, 'ignd_na', 25, 'nA', -100, 100, 'pass'),
  (110, 13, 'ihvret_na', 25, 'nA', -100, 100, 'pass'), (111, 13, 'ignd_na', 25, 'nA', -100, 100, 'pass');
INSERT INTO blocks VALUES (3, 1, 100, 60, '0000000000000003', 2, 12, 'HV-Test', 'B', 7, 4, '2026-12-10T10:00:00+01:00',
  'incomplete', 'incomplete');
INSERT INTO measurements VALUES (14, 3, 17, NULL, 'last sample', NULL, NULL, NULL, NULL, NULL, NULL, 480, 25, 25, NULL,
  'pass');
INSERT INTO warnings VALUES (1, 1, 10, 5, 'WARNING : Low output voltage :  +432.5 V !');
INSERT INTO warnings VALUES (2, 3, 14, 18, '>> HV OFF : The HV guardian is stopped : no verdict !');
PRAGMA user_version = 2;
)SQL";

TEST_F(Database, ADatabaseOfTheSecondSchemaIsMigratedExactly) {
  {
    sqlite3* handle = nullptr;
    sqlite3_open(db.c_str(), &handle);
    ASSERT_EQ(sqlite3_exec(handle, schema_2, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
  }
  load("st-1");
  EXPECT_EQ(query("PRAGMA user_version"), 3);
  // Every row kept with its id, the day the date of the stored local time.
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE id IN (1, 2) AND day = '2026-12-10'"), 2);
  EXPECT_EQ(query("SELECT count(*) FROM readings WHERE id = 100 AND day = '2026-12-10' AND measurement_id = 10"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM sources s JOIN stations t ON t.id = s.station_id WHERE s.id = 1 AND t.name = "
                  "'line-9' AND t.zone = ''"),
            1);
  // The station of this load now has its zone; the other one's is not known.
  EXPECT_EQ(query("SELECT count(*) FROM stations WHERE name = 'st-1' AND zone = 'UTC'"), 1);
  EXPECT_EQ(query("SELECT connectors * 10 + first_passed FROM first_pass_yield WHERE station IS NULL"), 21);
  // The second schema did not know a void run: it kept it as cut short.
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE id = 3 AND status = 'void' AND verdict = 'void'"), 1);
  EXPECT_EQ(query("SELECT no_verdict * 10 + incomplete FROM first_pass_yield WHERE station = 'line-9'"), 10);
  EXPECT_EQ(query("SELECT count(*) FROM failure_pareto WHERE station = 'line-9' AND cause = 'WARNING : Low output "
                  "voltage : # V !' AND value_min = 432.5 AND unit = 'V'"),
            1);
  EXPECT_EQ(query("SELECT n FROM line_statistics WHERE days IS NULL AND station IS NULL AND quantity = 'hv_bias_v' AND "
                  "name = 'last sample'"),
            2);
  expect_aggregates_as_rows();
}

// The day is the date line's, the time is taken in the station's zone and
// the zone stored with the station; another zone for the same station is
// refused, as is a zone the system does not know.
TEST_F(Database, ARunsDayIsItsDateLinesAndItsTimeIsOfTheStationsZone) {
  write("ZK4B0007.TST", fx::cx_block('B', 7, 1, 0, "12/10/26", "00:20:00"));
  const std::string in = " --station Prüfplatz-3 '" + results.string() + "' '" + db.string() + "'";
  const ReportRun berlin = run_report("sqlite --zone Europe/Berlin" + in);
  ASSERT_EQ(berlin.status, 0) << berlin.err;
  EXPECT_EQ(query("SELECT count(*) FROM blocks WHERE day = '2026-12-10' AND started = '2026-12-10T00:20:00+01:00'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM stations WHERE name = 'Prüfplatz-3' AND zone = 'Europe/Berlin'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM first_pass_yield WHERE day = '2026-12-10' AND station = 'Prüfplatz-3'"), 1);

  write("ZK4B0008.TST", fx::cx_block('B', 8, 1, 0, "12/10/26", "08:00:00"));
  const ReportRun tokyo = run_report("sqlite --zone Asia/Tokyo" + in);
  EXPECT_EQ(tokyo.status, 2);
  EXPECT_NE(tokyo.err.find("stored with the times of zone Europe/Berlin, and this load would take its times in "
                           "Asia/Tokyo: load it with --zone Europe/Berlin"),
            std::string::npos)
      << tokyo.err;
  EXPECT_EQ(query("SELECT count(*) FROM blocks"), 1);
  const ReportRun nowhere = run_report("sqlite --zone Nowhere/City" + in);
  EXPECT_EQ(nowhere.status, 2);
  EXPECT_NE(nowhere.err.find("has no zone \"Nowhere/City\""), std::string::npos) << nowhere.err;
}

// Line ends of another system's editor are line ends; a file of which
// nothing could be read is said so at every load, with exit status 1, and
// never stored as loaded; a block cut short is a note, not a failure.
TEST_F(Database, EveryLineEndIsReadAndAFileThatCannotBeReadIsNeverLoadedInSilence) {
  // CR alone; and CR LF, LF and CR by turns.
  auto line_ends = [](const std::string& crlf, int every) {
    std::string out;
    int n = 0;
    for (const char c : crlf) {
      if (c == '\r') continue;
      if (c != '\n') out += c;
      else out += every == 0 ? "\r" : n++ % 3 == 0 ? "\r\n" : n % 3 == 1 ? "\n" : "\r";
    }
    return out;
  };
  const std::string cr = line_ends(fx::cx_block('D', 42, 1) + fx::rx_block('D', 42, 1), 0);
  const std::string mixed = line_ends(fx::cx_block('D', 43, 1) + fx::rx_block('D', 43, 1), 3);
  write("ZK4D0042.TST", cr);
  write("ZK4D0043.TST", mixed);
  write("ZK4D0044.TST", std::string(300, 'x'));  // no line end at all, longer than any line of a station
  const std::string in = " '" + results.string() + "' '" + db.string() + "'";
  for (int again = 0; again < 2; ++again) {
    SCOPED_TRACE(again);
    const ReportRun r = run_report("sqlite" + in);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ZK4D0044.TST:1: a line without its end, 300 bytes: longer than any line the station writes, "
                         "not read"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("ZK4D0042"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ZK4D0043"), std::string::npos) << r.err;
  }
  EXPECT_EQ(query("SELECT count(*) FROM files"), 2);
  EXPECT_EQ(query("SELECT count(*) FROM measurements m JOIN blocks b ON b.id = m.block_id JOIN files f ON f.id = "
                  "b.file_id WHERE f.name = 'ZK4D0042.TST'"),
            15 + 16);
  EXPECT_EQ(query("SELECT count(*) FROM blocks b JOIN files f ON f.id = b.file_id WHERE f.name = 'ZK4D0043.TST' AND "
                  "b.status = 'complete'"),
            2);

  // A block cut short by a later one: a note, exit status 0.
  std::filesystem::remove(results / "ZK4D0044.TST");
  const std::string whole = fx::cx_block('D', 45, 1);
  write("ZK4D0045.TST", whole.substr(0, whole.find("\r\n  9 ") + 2) + fx::rx_block('D', 45, 1));
  const ReportRun cut = run_report("sqlite" + in);
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("is cut short (a later block follows it)"), std::string::npos) << cut.err;
}

TEST(DatabaseSchema, TheReadmeDocumentsTheSchemaAsTheProgramMakesIt) {
  const std::string readme = slurp(std::string(PPTEST_SOURCE_DIR) + "/README.md");
  const std::string open = "```sql\n";
  const size_t at = readme.find(open);
  ASSERT_NE(at, std::string::npos);
  const size_t end = readme.find("```", at + open.size());
  EXPECT_EQ(readme.substr(at + open.size(), end - at - open.size()), schema_sql(Dialect::postgres));
}

}  // namespace
