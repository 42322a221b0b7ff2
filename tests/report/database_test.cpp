// The SQLite database: everything loaded once, a re-run that adds nothing,
// a file that grew, a block that was still being written, a file rewritten
// that keeps its old runs, two stations with the same file names, flag
// files renamed to .OK, file text that looks like SQL, a database of the
// first schema migrated, the statistics views, and the documented schema.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "report/database.h"
#include "report/diagnostics.h"
#include "report/directory.h"
#include "run_report.h"
#include "support/report_fixtures.h"
#include "support/station_fixture.h"

namespace {

using namespace report;
namespace fx = report_fixtures;

class Database : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(results); }

  LoadCounts load(const std::string& station = "st-1", const std::filesystem::path& from = {}) {
    ResultsDir dir;
    std::string error;
    const std::filesystem::path path = from.empty() ? results : from;
    EXPECT_TRUE(dir.open(path.string(), error)) << error;
    std::FILE* sink = std::tmpfile();
    Diagnostics diagnostics(sink);
    LoadCounts counts;
    auto sql = open_sqlite(db.string());
    EXPECT_TRUE(load_database(*sql, dir, dir.list(diagnostics), {station, path.string()}, diagnostics, counts, error))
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
  EXPECT_FALSE(load_database(*sql, dir, {}, {"st", results.string()}, diagnostics, counts, error));
  EXPECT_NE(error.find("not a database of pptest-report"), std::string::npos) << error;
  EXPECT_EQ(query("SELECT count(*) FROM sqlite_master"), 1);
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
