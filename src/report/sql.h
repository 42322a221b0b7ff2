// One connection to a database, SQLite or PostgreSQL, behind the few calls
// the loader needs. Statements are written once, with $1, $2, ... for their
// parameters, and every value reaches the database as a bound parameter,
// never as SQL text, so nothing a file holds can change what a statement does.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace report {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Query {
 public:
  virtual ~Query() = default;
  virtual Query& bind(int index, long long value) = 0;
  virtual Query& bind(int index, double value) = 0;
  virtual Query& bind(int index, const std::string& value) = 0;
  virtual Query& bind_null(int index) = 0;
  Query& bind(int index, int value) { return bind(index, static_cast<long long>(value)); }
  Query& bind(int index, const char* value) { return bind(index, std::string(value)); }
  // Runs the statement on its first call; true while it gives a row. After
  // the last row the statement is ready to be bound and run again.
  virtual bool step() = 0;
  void run() {
    while (step()) {
    }
  }
  virtual bool is_null(int column) const = 0;
  virtual long long integer(int column) const = 0;
  virtual double real(int column) const = 0;
  virtual std::string text(int column) const = 0;
};

// Many rows for one table, written in one piece: PostgreSQL's COPY FROM
// STDIN (the rows go to the server when finish is called), SQLite's one
// prepared INSERT run once a row. Values are given in the order of the
// columns; a NaN double is NULL.
class Bulk {
 public:
  virtual ~Bulk() = default;
  virtual Bulk& add(long long value) = 0;
  virtual Bulk& add(double value) = 0;
  virtual Bulk& add(std::string_view value) = 0;
  virtual Bulk& add_null() = 0;
  Bulk& add(int value) { return add(static_cast<long long>(value)); }
  Bulk& add(const char* value) { return add(std::string_view(value)); }
  Bulk& add(const std::string& value) { return add(std::string_view(value)); }
  virtual void end_row() = 0;
  // Sends what is left; the writer may then be used again.
  virtual void finish() = 0;
};

enum class Dialect { sqlite, postgres };

class Sql {
 public:
  virtual ~Sql() = default;
  virtual Dialect dialect() const = 0;
  // SQL without parameters, one or more statements.
  virtual void exec(const std::string& sql) = 0;
  virtual std::unique_ptr<Query> prepare(const std::string& sql) = 0;
  // Starts a transaction that writes; on SQLite it takes the write lock at once.
  virtual void begin() = 0;
  virtual std::unique_ptr<Bulk> bulk(const std::string& table, const std::vector<std::string>& columns) = 0;
};

// Opens (creating it when it does not exist) an SQLite database file.
std::unique_ptr<Sql> open_sqlite(const std::string& path);

// Connects to PostgreSQL with a libpq connection string or URI. Errors
// never show the connection string: it may hold a password.
std::unique_ptr<Sql> open_postgres(const std::string& conninfo);

// A connection string for messages: any password in it replaced by "***".
std::string conninfo_for_display(const std::string& conninfo);

}  // namespace report
