// The PostgreSQL side of the database connection, through libpq. Values
// go as text parameters of prepared statements; the server gives each the
// type of the column or expression it meets.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "report/sql.h"

namespace report {

namespace {

// The highest $N of a statement: the number of its parameters.
int parameter_count(const std::string& sql) {
  int most = 0;
  // Takes the highest number, not a count of the signs, since one parameter may be used twice: "a
  // = $2 OR b = $10 OR c = $2" gives 10.
  for (size_t i = 0; i + 1 < sql.size(); ++i)
    if (sql[i] == '$' && std::isdigit(static_cast<unsigned char>(sql[i + 1])))
      most = std::max(most, std::atoi(sql.c_str() + i + 1));
  return most;
}

// Strips the line feeds and blanks at the end of a libpq message. Line feeds inside it stay, so a
// message of several lines is kept whole; null gives an empty text.
std::string first_line(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A statement prepared once and run many times. The first step() after binding executes it, the
// following ones walk the rows, and the step() that returns false drops the result and the
// bindings, ready for the next run. The connection is borrowed and must outlive the query.
class PgQuery : public Query {
 public:
  PgQuery(PGconn* conn, const std::string& sql, int number) : conn_(conn), name_("q" + std::to_string(number)) {
    values_.resize(static_cast<size_t>(parameter_count(sql)));
    // A parameter that is not bound goes to the server as NULL.
    nulls_.assign(values_.size(), true);
    PGresult* r = PQprepare(conn, name_.c_str(), sql.c_str(), 0, nullptr);
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    // The result is already freed here, so the message is taken from the connection, which keeps
    // the last error.
    if (!ok) throw DbError(first_line(PQerrorMessage(conn)));
  }
  ~PgQuery() override {
    clear();
    // The statement goes with the connection (libpq has no call to
    // deallocate one before version 17).
  }

  Query& bind(int i, long long v) override { return set(i, std::to_string(v)); }
  Query& bind(int i, double v) override {
    char text[40];
    // 17 significant digits are enough for any finite double to read back unchanged.
    std::snprintf(text, sizeof text, "%.17g", v);
    return set(i, text);
  }
  Query& bind(int i, const std::string& v) override { return set(i, v); }
  Query& bind_null(int i) override {
    at(i);
    nulls_[static_cast<size_t>(i - 1)] = true;
    return *this;
  }

  bool step() override {
    if (!result_) {
      std::vector<const char*> params(values_.size());
      // The pointers lead into values_, which must not change until the call below returns. A null
      // pointer stands for SQL NULL.
      for (size_t i = 0; i < values_.size(); ++i) params[i] = nulls_[i] ? nullptr : values_[i].c_str();
      // Without lengths and formats the parameters count as zero-terminated text, and the final 0
      // asks for text results, which the getters below rely on.
      result_ = PQexecPrepared(conn_, name_.c_str(), static_cast<int>(params.size()), params.data(), nullptr,
                               nullptr, 0);
      const ExecStatusType s = PQresultStatus(result_);
      if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
        // The message belongs to the result, so it is copied before clear() frees it.
        const std::string error = first_line(PQresultErrorMessage(result_));
        clear();
        throw DbError(error);
      }
      row_ = -1;
    }
    // With two rows the calls return true, true, false. A statement that yields no rows is
    // executed by the first call, which returns false at once.
    if (++row_ < PQntuples(result_)) return true;
    clear();
    return false;
  }
  // The getters hold only after a step() that returned true. libpq gives an empty text for NULL,
  // which reads as 0 or "", so only is_null() can tell the difference.
  bool is_null(int c) const override { return PQgetisnull(result_, row_, c) != 0; }
  long long integer(int c) const override { return std::atoll(PQgetvalue(result_, row_, c)); }
  double real(int c) const override { return std::atof(PQgetvalue(result_, row_, c)); }
  std::string text(int c) const override { return PQgetvalue(result_, row_, c); }

 private:
  void at(int i) {
    // Parameters count from 1 as in the SQL text, while the vectors count from 0.
    if (i < 1 || static_cast<size_t>(i) > values_.size()) throw DbError("parameter $" + std::to_string(i) + " out of range");
  }
  Query& set(int i, std::string v) {
    at(i);
    values_[static_cast<size_t>(i - 1)] = std::move(v);
    nulls_[static_cast<size_t>(i - 1)] = false;
    return *this;
  }
  void clear() {
    if (result_) PQclear(result_);
    result_ = nullptr;
    // Forgets the bindings too, so that no value of one run slips into the next.
    nulls_.assign(values_.size(), true);
  }
  PGconn* conn_;
  std::string name_;
  std::vector<std::string> values_;
  std::vector<bool> nulls_;
  PGresult* result_ = nullptr;
  int row_ = -1;
};

// COPY FROM STDIN in its text format: a row a line, tab between columns,
// \N for NULL, a backslash, tab, line feed or carriage return in a text
// escaped. The rows are kept and sent in large pieces by finish().
class PgBulk : public Bulk {
 public:
  PgBulk(PGconn* conn, const std::string& table, const std::vector<std::string>& columns) : conn_(conn) {
    // Table and column names go in unquoted and must be valid SQL as they stand, for example "COPY
    // t (a, b) FROM STDIN".
    command_ = "COPY " + table + " (";
    for (size_t i = 0; i < columns.size(); ++i) command_ += (i ? ", " : "") + columns[i];
    command_ += ") FROM STDIN";
  }
  Bulk& add(long long v) override {
    separate();
    char text[24];
    // to_chars writes no terminating zero, so the length comes from the end pointer. The longest
    // value, with its sign, takes 20 characters.
    data_.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
    return *this;
  }
  // The shortest text that reads back as the same double.
  Bulk& add(double v) override {
    if (std::isnan(v)) return add_null();
    separate();
    char text[40];
    data_.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, v).ptr - text));
    return *this;
  }
  Bulk& add(std::string_view v) override {
    separate();
    // An unescaped tab or line feed would end the column or the row, and an unescaped backslash
    // would let the text \N read as NULL.
    for (const char c : v) {
      switch (c) {
        case '\\': data_ += "\\\\"; break;
        case '\t': data_ += "\\t"; break;
        case '\n': data_ += "\\n"; break;
        case '\r': data_ += "\\r"; break;
        default: data_ += c;
      }
    }
    return *this;
  }
  Bulk& add_null() override {
    separate();
    // Appended directly, since add() would double the backslash and store the two characters as
    // text.
    data_ += "\\N";
    return *this;
  }
  void end_row() override {
    data_ += '\n';
    first_ = true;
    ++rows_;
  }
  void finish() override {
    if (rows_ == 0) return;
    PGresult* r = PQexec(conn_, command_.c_str());
    const bool copying = PQresultStatus(r) == PGRES_COPY_IN;
    PQclear(r);
    if (!copying) throw DbError(first_line(PQerrorMessage(conn_)));
    // Pieces may cut a row in two, since the server joins them into one stream: 2.5 MiB go out as
    // 1, 1 and 0.5 MiB.
    constexpr size_t piece = 1 << 20;
    bool sent = true;
    for (size_t at = 0; at < data_.size() && sent; at += piece) {
      const size_t n = std::min(piece, data_.size() - at);
      sent = PQputCopyData(conn_, data_.data() + at, static_cast<int>(n)) == 1;
    }
    // Emptied before anything below can throw, so a failed batch is not sent again with the next
    // one.
    data_.clear();
    rows_ = 0;
    // An error text in place of null makes the server fail the COPY, so a batch sent in part is
    // not stored.
    if (PQputCopyEnd(conn_, sent ? nullptr : "the rows could not be sent") != 1)
      throw DbError(first_line(PQerrorMessage(conn_)));
    std::string error;
    // libpq takes no new command until PQgetResult() has returned null, so the loop reads on after
    // an error and keeps the first message.
    while (PGresult* done = PQgetResult(conn_)) {
      if (PQresultStatus(done) != PGRES_COMMAND_OK && error.empty()) error = first_line(PQresultErrorMessage(done));
      PQclear(done);
    }
    if (!error.empty()) throw DbError(error);
  }

 private:
  void separate() {
    if (!first_) data_ += '\t';
    first_ = false;
  }
  PGconn* conn_;
  std::string command_;
  std::string data_;
  bool first_ = true;
  size_t rows_ = 0;
};

void quiet(void*, const char*) {}  // notices ("already exists, skipping") are not the engineer's business

class PgDb : public Sql {
 public:
  explicit PgDb(PGconn* conn) : conn_(conn) { PQsetNoticeProcessor(conn_, quiet, nullptr); }
  // The connection is owned here, so queries and bulks made from it must be gone or unused by now.
  ~PgDb() override { PQfinish(conn_); }
  Dialect dialect() const override { return Dialect::postgres; }
  void exec(const std::string& sql) override {
    PGresult* r = PQexec(conn_, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    PQclear(r);
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) throw DbError(first_line(PQerrorMessage(conn_)));
  }
  std::unique_ptr<Query> prepare(const std::string& sql) override {
    // The number is never reused, because a prepared statement keeps its name on the server for as
    // long as the connection lasts.
    return std::make_unique<PgQuery>(conn_, sql, ++statements_);
  }
  void begin() override { exec("BEGIN"); }
  std::unique_ptr<Bulk> bulk(const std::string& table, const std::vector<std::string>& columns) override {
    return std::make_unique<PgBulk>(conn_, table, columns);
  }

 private:
  PGconn* conn_;
  int statements_ = 0;
};

}  // namespace

std::unique_ptr<Sql> open_postgres(const std::string& conninfo) {
  char* parse_error = nullptr;
  // Parsed only to check its form; PQconnectdb() reads the string again itself.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parse_error);
  if (!options) {
    // libpq's message may quote the string, and so a password: not shown.
    PQfreemem(parse_error);
    throw DbError("the connection string cannot be read (see the manual page for its form)");
  }
  PQconninfoFree(options);
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    const std::string error = conn ? first_line(PQerrorMessage(conn)) : "out of memory";
    // A failed connection must be released as well, and only after its message has been copied.
    PQfinish(conn);
    throw DbError(error);
  }
  return std::make_unique<PgDb>(conn);
}

std::string conninfo_for_display(const std::string& conninfo) {
  char* parse_error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parse_error);
  if (!options) {
    PQfreemem(parse_error);
    return "(a connection string that cannot be read)";
  }
  std::string out;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    // libpq lists every option it knows; those the string does not set have no value and are left
    // out.
    if (!o->val || !*o->val) continue;
    if (!out.empty()) out += ' ';
    out += o->keyword;
    out += '=';
    out += std::string(o->keyword) == "password" ? "***" : o->val;
  }
  PQconninfoFree(options);
  return out.empty() ? "(defaults)" : out;
}

}  // namespace report
