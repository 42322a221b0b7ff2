// Every value from the files reaches SQLite as a bound parameter, never as
// SQL text, so nothing a file holds can change what a statement does.
#include "report/database.h"

#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "report/flag_file.h"
#include "report/reading.h"
#include "report/result_file.h"

namespace report {

const char schema_sql[] = R"SQL(CREATE TABLE files (
  id        INTEGER PRIMARY KEY,
  name      TEXT NOT NULL UNIQUE,     -- the name in the results directory
  kind      TEXT NOT NULL,            -- 'result' (.TST), 'flags' (.FLG), 'complete' (.OK)
  pcb_type  TEXT NOT NULL,            -- 'B', 'F' or 'D'
  board     INTEGER NOT NULL,
  size      BIGINT NOT NULL,          -- bytes at the last load
  mtime_ns  BIGINT NOT NULL           -- last write at the last load, ns since 1970
);
CREATE TABLE blocks (
  id        INTEGER PRIMARY KEY,
  file_id   INTEGER NOT NULL REFERENCES files (id),
  position  BIGINT NOT NULL,          -- byte offset of the block in its file
  length    BIGINT NOT NULL,          -- bytes of its complete lines
  hash      TEXT NOT NULL,            -- FNV-1a of those bytes, 16 hex digits
  ordinal   INTEGER NOT NULL,         -- 1 for the file's first block
  file_line INTEGER NOT NULL,         -- line of the block's title
  test      TEXT NOT NULL,            -- 'Cx-Test', 'HV-Test', 'Rx-Test'
  pcb_type  TEXT NOT NULL,
  board     INTEGER NOT NULL,
  socket    INTEGER NOT NULL,         -- 1..9
  started   TEXT,                     -- 'YYYY-MM-DD hh:mm:ss', NULL without a date line
  status    TEXT NOT NULL,            -- 'complete', 'key stop', 'incomplete'
  passed    INTEGER NOT NULL,         -- 1 when the block shows a pass
  UNIQUE (file_id, position)
);
CREATE TABLE measurements (
  id        INTEGER PRIMARY KEY,
  block_id  INTEGER NOT NULL REFERENCES blocks (id),
  file_line INTEGER NOT NULL,
  line      INTEGER,                  -- line number 1..18; NULL for the HV-Test's two rows
  name      TEXT NOT NULL,            -- line name, or 'last sample' / '5s average'
  cnn       TEXT,                     -- Cx-Test: the connector contact, 'C01'..'C17'
  cr_nf     DOUBLE PRECISION,         -- Cx-Test: reference and measured capacitance
  cx_nf     DOUBLE PRECISION,
  xcon      INTEGER,                  -- Cx-Test: joined line, 0 none, -1 over range
  rmax_ohm  DOUBLE PRECISION,         -- Rx-Test: largest and measured resistance
  rx_ohm    DOUBLE PRECISION,
  hv_bias_v DOUBLE PRECISION,         -- HV-Test: bias voltage and the two currents
  ihvret_na DOUBLE PRECISION,
  ignd_na   DOUBLE PRECISION,
  tol       INTEGER                   -- Cx-Test, Rx-Test: deviation in percent
);
CREATE TABLE warnings (
  id             INTEGER PRIMARY KEY,
  block_id       INTEGER NOT NULL REFERENCES blocks (id),
  measurement_id INTEGER REFERENCES measurements (id),  -- NULL: a note of the whole block
  file_line      INTEGER NOT NULL,
  text           TEXT NOT NULL
);
CREATE TABLE verdicts (
  file_id   INTEGER NOT NULL REFERENCES files (id),  -- the .FLG or .OK file
  test      INTEGER NOT NULL,         -- 1 Cx-Test (F2), 2 HV-Test (F3), 3 Rx-Test (F4)
  socket    INTEGER NOT NULL,         -- 1..9; a socket not yet run has no row
  verdict   TEXT NOT NULL,            -- 'passed' or 'failed'
  PRIMARY KEY (file_id, test, socket)
);
CREATE INDEX blocks_by_board ON blocks (pcb_type, board, socket);
CREATE INDEX measurements_by_block ON measurements (block_id);
CREATE INDEX warnings_by_block ON warnings (block_id);
)SQL";

namespace {

constexpr int schema_version = 1;

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) throw DbError(sqlite3_errmsg(db));
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, long long v) { return check(sqlite3_bind_int64(stmt_, i, v)); }
  Statement& bind(int i, int v) { return bind(i, static_cast<long long>(v)); }
  Statement& bind(int i, double v) { return check(sqlite3_bind_double(stmt_, i, v)); }
  Statement& bind(int i, const std::string& v) {
    return check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
  }
  Statement& bind(int i, const char* v) { return check(sqlite3_bind_text(stmt_, i, v, -1, SQLITE_TRANSIENT)); }
  Statement& bind_null(int i) { return check(sqlite3_bind_null(stmt_, i)); }

  // One step; true while it gives a row.
  bool step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw DbError(sqlite3_errmsg(db_));
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    return false;
  }
  void run() {
    while (step()) {
    }
  }
  long long integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) const {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return t ? t : "";
  }

 private:
  Statement& check(int rc) {
    if (rc != SQLITE_OK) throw DbError(sqlite3_errmsg(db_));
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw DbError(text);
  }
}

std::string hex(uint64_t h) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

struct StoredFile {
  long long id;
  long long size;
  long long mtime_ns;
  std::string kind;
};

struct StoredBlock {
  long long id;
  std::string hash;
  long long length;
};

// The statements of one load, prepared once.
class Loader {
 public:
  explicit Loader(sqlite3* db)
      : db_(db),
        files_(db, "SELECT name, id, size, mtime_ns, kind FROM files"),
        insert_file_(db,
                     "INSERT INTO files (name, kind, pcb_type, board, size, mtime_ns) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                     "ON CONFLICT (name) DO UPDATE SET kind = ?2, size = ?5, mtime_ns = ?6"),
        file_id_(db, "SELECT id FROM files WHERE name = ?1"),
        blocks_of_(db, "SELECT position, id, hash, length FROM blocks WHERE file_id = ?1"),
        insert_block_(db,
                      "INSERT INTO blocks (file_id, position, length, hash, ordinal, file_line, test, pcb_type, board, "
                      "socket, started, status, passed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"),
        insert_row_(db,
                    "INSERT INTO measurements (block_id, file_line, line, name, cnn, cr_nf, cx_nf, xcon, rmax_ohm, "
                    "rx_ohm, hv_bias_v, ihvret_na, ignd_na, tol) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
                    "?11, ?12, ?13, ?14)"),
        insert_warning_(db,
                        "INSERT INTO warnings (block_id, measurement_id, file_line, text) VALUES (?1, ?2, ?3, ?4)"),
        delete_warnings_(db, "DELETE FROM warnings WHERE block_id = ?1"),
        delete_rows_(db, "DELETE FROM measurements WHERE block_id = ?1"),
        delete_block_(db, "DELETE FROM blocks WHERE id = ?1"),
        delete_verdicts_(db, "DELETE FROM verdicts WHERE file_id = ?1"),
        delete_file_(db, "DELETE FROM files WHERE id = ?1"),
        insert_verdict_(db, "INSERT INTO verdicts (file_id, test, socket, verdict) VALUES (?1, ?2, ?3, ?4)") {}

  std::map<std::string, StoredFile> stored_files() {
    std::map<std::string, StoredFile> out;
    while (files_.step()) out[files_.text(0)] = {files_.integer(1), files_.integer(2), files_.integer(3), files_.text(4)};
    return out;
  }

  long long upsert_file(const Entry& e) {
    insert_file_.bind(1, e.name).bind(2, kind_name(e.kind)).bind(3, std::string(1, e.pcb_type)).bind(4, e.board);
    insert_file_.bind(5, static_cast<long long>(e.size)).bind(6, static_cast<long long>(e.mtime_ns)).run();
    file_id_.bind(1, e.name);
    if (!file_id_.step()) throw DbError("file row missing after insert");
    const long long id = file_id_.integer(0);
    file_id_.run();
    return id;
  }

  // Stores the blocks of a result file that are not stored as they stand.
  void result_file(const Entry& e, const ParsedFile& parsed, LoadCounts& counts, Diagnostics& diagnostics) {
    const long long file_id = upsert_file(e);
    std::map<long long, StoredBlock> stored;
    blocks_of_.bind(1, file_id);
    while (blocks_of_.step())
      stored[blocks_of_.integer(0)] = {blocks_of_.integer(1), blocks_of_.text(2), blocks_of_.integer(3)};
    std::set<long long> positions;
    for (const Block& b : parsed.blocks) {
      const auto position = static_cast<long long>(b.position);
      positions.insert(position);
      const auto it = stored.find(position);
      if (it != stored.end()) {
        if (it->second.hash == hex(b.hash) && it->second.length == static_cast<long long>(b.length)) continue;
        delete_block(it->second.id);
        ++counts.blocks_replaced;
      } else {
        ++counts.blocks_added;
      }
      insert(file_id, b, counts);
    }
    int gone = 0;
    for (const auto& [position, block] : stored) gone += positions.count(position) == 0;
    if (gone > 0)
      diagnostics.report(e.name, 0,
                         std::to_string(gone) + " stored block(s) no longer begin where they did: the file was "
                                                "rewritten; the stored blocks are kept",
                         false);
  }

  // The verdicts of a flag file as it stands now.
  void flag_file(const Entry& e, const Flags* flags) {
    const long long file_id = upsert_file(e);
    delete_verdicts_.bind(1, file_id).run();
    if (!flags) return;
    for (const Test t : all_tests)
      for (int s = 1; s <= socket_count; ++s) {
        const Verdict v = flags->at(t, s);
        if (v == Verdict::none) continue;
        insert_verdict_.bind(1, file_id).bind(2, static_cast<int>(t)).bind(3, s);
        insert_verdict_.bind(4, v == Verdict::passed ? "passed" : "failed").run();
      }
  }

  // A flag file that has left the directory (renamed to .OK): its verdicts go.
  void flag_file_gone(long long file_id) {
    delete_verdicts_.bind(1, file_id).run();
    delete_file_.bind(1, file_id).run();
  }

 private:
  void delete_block(long long id) {
    delete_warnings_.bind(1, id).run();
    delete_rows_.bind(1, id).run();
    delete_block_.bind(1, id).run();
  }

  void insert(long long file_id, const Block& b, LoadCounts& counts) {
    insert_block_.bind(1, file_id).bind(2, static_cast<long long>(b.position)).bind(3, static_cast<long long>(b.length));
    insert_block_.bind(4, hex(b.hash)).bind(5, b.ordinal).bind(6, b.file_line).bind(7, test_name(b.test));
    insert_block_.bind(8, std::string(1, b.pcb_type)).bind(9, b.board).bind(10, b.socket);
    if (b.date.empty())
      insert_block_.bind_null(11);
    else
      insert_block_.bind(11, b.started());
    insert_block_.bind(12, status_name(b.status)).bind(13, block_passed(b) ? 1 : 0).run();
    const long long block_id = sqlite3_last_insert_rowid(db_);
    for (const Row& r : b.rows) {
      insert_row_.bind(1, block_id).bind(2, r.file_line);
      if (r.line > 0) insert_row_.bind(3, r.line); else insert_row_.bind_null(3);
      insert_row_.bind(4, r.name);
      if (r.cnn > 0) {
        char cnn[16];
        std::snprintf(cnn, sizeof cnn, "C%02d", r.cnn);
        insert_row_.bind(5, cnn);
      } else {
        insert_row_.bind_null(5);
      }
      for (int c = 0; c < column_count; ++c) {
        const int param = 6 + c;
        if (!r.has(static_cast<Column>(c)))
          insert_row_.bind_null(param);
        else if (column_info[c].integer)
          insert_row_.bind(param, static_cast<long long>(r.value[c]));
        else
          insert_row_.bind(param, r.value[c]);
      }
      insert_row_.run();
      ++counts.rows_added;
      const long long row_id = sqlite3_last_insert_rowid(db_);
      for (const Message& w : r.warnings)
        insert_warning_.bind(1, block_id).bind(2, row_id).bind(3, w.file_line).bind(4, w.text).run();
    }
    for (const Message& n : b.notes) {
      insert_warning_.bind(1, block_id).bind_null(2).bind(3, n.file_line).bind(4, n.text).run();
    }
  }

  sqlite3* db_;
  Statement files_, insert_file_, file_id_, blocks_of_, insert_block_, insert_row_, insert_warning_;
  Statement delete_warnings_, delete_rows_, delete_block_, delete_verdicts_, delete_file_, insert_verdict_;
};

// Creates the schema in a new database, or checks that an existing one is ours.
void prepare_schema(sqlite3* db) {
  long long version = 0;
  long long tables = 0;
  {
    Statement v(db, "PRAGMA user_version");
    if (v.step()) version = v.integer(0);
    v.run();
    Statement t(db, "SELECT count(*) FROM sqlite_master");
    if (t.step()) tables = t.integer(0);
    t.run();
  }
  if (version == schema_version) return;
  if (version != 0 || tables != 0)
    throw DbError("not a database of pptest-report (schema " + std::to_string(schema_version) + ")");
  exec(db, schema_sql);
  exec(db, ("PRAGMA user_version = " + std::to_string(schema_version)).c_str());
}

}  // namespace

bool load_database(const ResultsDir& dir, const std::vector<Entry>& entries, const std::string& db_path,
                   Diagnostics& diagnostics, LoadCounts& counts, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    error = db_path + ": " + (db ? sqlite3_errmsg(db) : "cannot be opened");
    sqlite3_close(db);
    return false;
  }
  sqlite3_busy_timeout(db, 5000);  // another load of the same database finishes first
  bool ok = true;
  try {
    exec(db, "PRAGMA foreign_keys = ON");
    exec(db, "BEGIN IMMEDIATE");
    prepare_schema(db);
    Loader loader(db);
    std::map<std::string, StoredFile> stored = loader.stored_files();
    std::set<std::string> present;
    std::string bytes, read_error;
    diagnostics.progress_start("loading", entries.size());
    size_t done = 0;
    for (const Entry& e : entries) {
      diagnostics.progress(++done);
      present.insert(e.name);
      const auto it = stored.find(e.name);
      if (it != stored.end() && it->second.size == static_cast<long long>(e.size) &&
          it->second.mtime_ns == e.mtime_ns && it->second.kind == kind_name(e.kind)) {
        ++counts.files_unchanged;
        continue;
      }
      if (!dir.read(e, bytes, read_error)) {
        diagnostics.report(e.name, 0, "cannot be read: " + read_error);
        continue;
      }
      ++counts.files_read;
      if (e.kind == FileKind::result) {
        const ParsedFile parsed = parse_result_file(bytes, e.pcb_type, e.board);
        report_problems(e, parsed, diagnostics);
        loader.result_file(e, parsed, counts, diagnostics);
      } else {
        Flags flags;
        std::string why;
        const bool readable = parse_flag_line(bytes, flags, why);
        if (!readable) diagnostics.report(e.name, 1, why);
        loader.flag_file(e, readable ? &flags : nullptr);
      }
    }
    diagnostics.progress_end();
    for (const auto& [name, f] : stored)
      if (f.kind != kind_name(FileKind::result) && present.count(name) == 0) loader.flag_file_gone(f.id);
    exec(db, "COMMIT");
  } catch (const DbError& e) {
    diagnostics.progress_end();
    error = db_path + ": " + e.what();
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    ok = false;
  }
  sqlite3_close(db);
  return ok;
}

}  // namespace report
