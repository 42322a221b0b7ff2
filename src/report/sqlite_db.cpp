// The SQLite side of the database connection.
#include <sqlite3.h>

#include <cctype>
#include <cmath>

#include "report/sql.h"

namespace report {

namespace {

// "$1" becomes "?1", SQLite's numbered parameter, outside quoted text.
std::string numbered_parameters(const std::string& sql) {
  // A doubled '' inside a literal flips the flag twice, so the scan is still inside the quotes
  // after it. Only the dollar sign is replaced and the digits follow as they are: "VALUES ($12,
  // '$2')" becomes "VALUES (?12, '$2')".
  std::string out;
  out.reserve(sql.size());
  bool quoted = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '$' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
      out += '?';
    else
      out += c;
  }
  return out;
}

// Owns its prepared statement but only borrows the connection, so it must be destroyed before the
// SqliteDb that made it: sqlite3_close refuses to close while a statement is left.
class SqliteQuery : public Query {
 public:
  SqliteQuery(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, numbered_parameters(sql).c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
      throw DbError(sqlite3_errmsg(db));
  }
  ~SqliteQuery() override { sqlite3_finalize(stmt_); }

  Query& bind(int i, long long v) override { return check(sqlite3_bind_int64(stmt_, i, v)); }
  Query& bind(int i, double v) override { return check(sqlite3_bind_double(stmt_, i, v)); }
  Query& bind(int i, const std::string& v) override {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may be gone before
    // step() runs.
    return check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Query& bind_null(int i) override { return check(sqlite3_bind_null(stmt_, i)); }

  // While this gives true the statement stays on its row and the column getters can read it. Any
  // other outcome, failure included, resets it and clears the bindings, so a parameter not bound
  // again is NULL in the next run. A caller that stops before false cannot bind again, because
  // SQLite refuses that in the middle of a run.
  bool step() override {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_));
    return false;
  }
  bool is_null(int c) const override { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
  long long integer(int c) const override { return sqlite3_column_int64(stmt_, c); }
  double real(int c) const override { return sqlite3_column_double(stmt_, c); }
  std::string text(int c) const override {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    // SQL NULL reads as an empty string here; is_null() tells the two apart.
    return t ? t : "";
  }

 private:
  Query& check(int rc) {
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// One prepared INSERT, bound and run once a row.
class SqliteBulk : public Bulk {
 public:
  // Columns a and b of table t give "INSERT INTO t (a, b) VALUES (?1, ?2)". The table and column
  // names go into the SQL as they are; only the values are bound.
  SqliteBulk(sqlite3* db, const std::string& table, const std::vector<std::string>& columns) : db_(db) {
    std::string sql = "INSERT INTO " + table + " (";
    std::string values;
    for (size_t i = 0; i < columns.size(); ++i) {
      sql += (i ? ", " : "") + columns[i];
      values += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    sql += ") VALUES (" + values + ")";
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK)
      throw DbError(sqlite3_errmsg(db));
  }
  ~SqliteBulk() override { sqlite3_finalize(stmt_); }
  Bulk& add(long long v) override { return check(sqlite3_bind_int64(stmt_, ++at_, v)); }
  Bulk& add(double v) override {
    return check(std::isnan(v) ? sqlite3_bind_null(stmt_, ++at_) : sqlite3_bind_double(stmt_, ++at_, v));
  }
  Bulk& add(std::string_view v) override {
    return check(sqlite3_bind_text(stmt_, ++at_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Bulk& add_null() override { return check(sqlite3_bind_null(stmt_, ++at_)); }
  // Resetting keeps the old bindings, so every column must be added for each row, with add_null()
  // where there is no value; a column left out would repeat the previous row's value.
  void end_row() override {
    const int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    at_ = 0;
    if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_));
  }
  // Nothing is held back: end_row() has already run the INSERT for each row.
  void finish() override {}

 private:
  Bulk& check(int rc) {
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int at_ = 0;
};

class SqliteDb : public Sql {
 public:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  ~SqliteDb() override {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);  // a transaction left open by an error
    sqlite3_close(db_);
  }
  Dialect dialect() const override { return Dialect::sqlite; }
  void exec(const std::string& sql) override {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw DbError(text);
    }
  }
  std::unique_ptr<Query> prepare(const std::string& sql) override { return std::make_unique<SqliteQuery>(db_, sql); }
  // Taking the write lock here makes a second writer wait at the start, under the busy timeout,
  // instead of failing when it first writes in a transaction that began by reading.
  void begin() override { exec("BEGIN IMMEDIATE"); }
  std::unique_ptr<Bulk> bulk(const std::string& table, const std::vector<std::string>& columns) override {
    return std::make_unique<SqliteBulk>(db_, table, columns);
  }

 private:
  sqlite3* db_;
};

}  // namespace

std::unique_ptr<Sql> open_sqlite(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails; it carries the message and
    // must still be closed.
    const std::string error = db ? sqlite3_errmsg(db) : "cannot be opened";
    sqlite3_close(db);
    throw DbError(error);
  }
  sqlite3_busy_timeout(db, 30000);  // another load of the same database finishes its file first
  auto out = std::make_unique<SqliteDb>(db);
  // SQLite keeps this setting per connection, so it has to be made at each opening.
  out->exec("PRAGMA foreign_keys = ON");
  return out;
}

}  // namespace report
