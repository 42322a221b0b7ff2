// One connection to a database, SQLite or PostgreSQL, behind the few calls
// the loader needs. Statements are written once, with $1, $2, ... for their
// parameters, and every value reaches the database as a bound parameter,
// never as SQL text, so nothing a file holds can change what a statement does.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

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
};

// Opens (creating it when it does not exist) an SQLite database file.
std::unique_ptr<Sql> open_sqlite(const std::string& path);

// Connects to PostgreSQL with a libpq connection string or URI. Errors
// never show the connection string: it may hold a password.
std::unique_ptr<Sql> open_postgres(const std::string& conninfo);

// A connection string for messages: any password in it replaced by "***".
std::string conninfo_for_display(const std::string& conninfo);

}  // namespace report
