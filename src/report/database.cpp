#include "report/database.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "report/flag_file.h"
#include "report/limits.h"
#include "report/reading.h"
#include "report/result_file.h"
#include "report/text.h"

namespace report {

namespace {

// The schema of both databases; @ID@, @TIME@ and @DAY@ are the dialect's.
const char schema_template[] = R"SQL(CREATE TABLE schema_version (
  version   INTEGER NOT NULL          -- the schema's version; a newer pptest-report migrates it forward
);
CREATE TABLE sources (
  id        @ID@,
  station   TEXT NOT NULL,            -- the station: --station, or the loading machine's host name
  directory TEXT NOT NULL,            -- the results directory, its path with links resolved
  UNIQUE (station, directory)
);
CREATE TABLE files (
  id        @ID@,
  source_id BIGINT NOT NULL REFERENCES sources (id),
  name      TEXT NOT NULL,            -- the name in the results directory
  kind      TEXT NOT NULL,            -- 'result' (.TST), 'flags' (.FLG), 'complete' (.OK)
  pcb_type  TEXT NOT NULL,            -- 'B', 'F' or 'D'
  board     INTEGER NOT NULL,
  size      BIGINT NOT NULL,          -- bytes at the last load
  mtime_ns  BIGINT NOT NULL,          -- last write at the last load, ns since 1970
  UNIQUE (source_id, name)
);
CREATE TABLE blocks (
  id        @ID@,
  file_id   BIGINT NOT NULL REFERENCES files (id),
  position  BIGINT NOT NULL,          -- byte offset of the block in its file
  length    BIGINT NOT NULL,          -- bytes of its complete lines
  hash      TEXT NOT NULL,            -- FNV-1a of those bytes, 16 hex digits
  ordinal   INTEGER NOT NULL,         -- 1 for the file's first block
  file_line INTEGER NOT NULL,         -- line of the block's title
  test      TEXT NOT NULL,            -- 'Cx-Test', 'HV-Test', 'Rx-Test'
  pcb_type  TEXT NOT NULL,
  board     INTEGER NOT NULL,
  socket    INTEGER NOT NULL,         -- 1..9
  started   @TIME@,                   -- date and time of the run, with its time zone; NULL without a date line
  status    TEXT NOT NULL,            -- 'complete', 'key stop', 'incomplete', 'equipment fault'
  verdict   TEXT NOT NULL,            -- 'pass', 'fail', 'incomplete', 'equipment fault'
  UNIQUE (file_id, position, hash)
);
CREATE TABLE measurements (
  id        @ID@,
  block_id  BIGINT NOT NULL REFERENCES blocks (id),
  file_line INTEGER NOT NULL,
  line      INTEGER,                  -- line number 1..18; NULL for the HV-Test's two rows
  name      TEXT NOT NULL,            -- line name, or 'last sample' / '5s average'
  cnn       TEXT,                     -- Cx-Test: the connector contact, 'C01'..'C17'
  cr_nf     DOUBLE PRECISION,         -- Cx-Test: reference and measured capacitance, nF
  cx_nf     DOUBLE PRECISION,
  xcon      INTEGER,                  -- Cx-Test: joined line, 0 none, -1 over range
  rmax_ohm  DOUBLE PRECISION,         -- Rx-Test: largest and measured resistance, ohm
  rx_ohm    DOUBLE PRECISION,
  hv_bias_v DOUBLE PRECISION,         -- HV-Test: bias voltage, V, and the two currents, nA
  ihvret_na DOUBLE PRECISION,
  ignd_na   DOUBLE PRECISION,
  tol       INTEGER,                  -- Cx-Test, Rx-Test: deviation in percent
  verdict   TEXT NOT NULL             -- 'pass', 'fail': every value inside its limits, no warning
);
CREATE TABLE readings (
  id             @ID@,
  measurement_id BIGINT NOT NULL REFERENCES measurements (id),
  quantity   TEXT NOT NULL,           -- the measurements column: 'cx_nf', 'rx_ohm', 'tol', ...
  value      DOUBLE PRECISION NOT NULL,
  unit       TEXT NOT NULL,           -- 'nF', 'ohm', 'V', 'nA', '%'; '' for a line number
  low_limit  DOUBLE PRECISION,        -- the limits that judged the value; NULL: none on that side
  high_limit DOUBLE PRECISION,
  verdict    TEXT                     -- 'pass', 'fail'; NULL for a value no limit judges
);
CREATE TABLE warnings (
  id             @ID@,
  block_id       BIGINT NOT NULL REFERENCES blocks (id),
  measurement_id BIGINT REFERENCES measurements (id),  -- NULL: a note of the whole block
  file_line      INTEGER NOT NULL,
  text           TEXT NOT NULL
);
CREATE TABLE verdicts (
  file_id   BIGINT NOT NULL REFERENCES files (id),  -- the .FLG or .OK file
  test      INTEGER NOT NULL,         -- 1 Cx-Test (F2), 2 HV-Test (F3), 3 Rx-Test (F4)
  socket    INTEGER NOT NULL,         -- 1..9; a socket not yet run has no row
  verdict   TEXT NOT NULL,            -- 'passed' or 'failed'
  PRIMARY KEY (file_id, test, socket)
);
CREATE INDEX blocks_by_board ON blocks (pcb_type, board, socket);
CREATE INDEX measurements_by_block ON measurements (block_id);
CREATE INDEX readings_by_measurement ON readings (measurement_id);
CREATE INDEX warnings_by_block ON warnings (block_id);
-- Per PCB type, test, line and quantity, over complete runs: mean, standard
-- deviation, and Cp and Cpk against the limits (Cp needs both limits).
CREATE VIEW line_statistics AS
SELECT pcb_type, test, line, name, quantity, unit, n, mean, sd, low_limit, high_limit,
       CASE WHEN sd > 0 AND low_limit IS NOT NULL AND high_limit IS NOT NULL
            THEN (high_limit - low_limit) / (6 * sd) END AS cp,
       CASE WHEN sd > 0 THEN
            CASE WHEN low_limit IS NULL THEN (high_limit - mean) / (3 * sd)
                 WHEN high_limit IS NULL OR mean - low_limit < high_limit - mean THEN (mean - low_limit) / (3 * sd)
                 ELSE (high_limit - mean) / (3 * sd) END END AS cpk
-- The spread is taken about the mean (two passes, through a window), not as
-- sum(x*x) - sum(x)^2/n, whose cancellation leaves a line that reads the same
-- value on every run with a tiny sd and a Cpk in the millions; values that
-- are all equal have no spread at all, and no Cp or Cpk.
FROM (SELECT pcb_type, test, line, name, quantity, unit, count(*) AS n, avg(value) AS mean,
             CASE WHEN count(*) > 1 AND max(value) > min(value)
                  THEN sqrt(sum(deviation * deviation) / (count(*) - 1)) ELSE 0 END AS sd,
             min(low_limit) AS low_limit, max(high_limit) AS high_limit
      FROM (SELECT b.pcb_type, b.test, m.line, m.name, r.quantity, r.unit, r.value, r.low_limit, r.high_limit,
                   r.value - avg(r.value) OVER (PARTITION BY b.pcb_type, b.test, m.line, m.name, r.quantity, r.unit)
                     AS deviation
            FROM readings r JOIN measurements m ON m.id = r.measurement_id JOIN blocks b ON b.id = m.block_id
            WHERE b.status = 'complete' AND r.verdict IS NOT NULL) judged
      GROUP BY pcb_type, test, line, name, quantity, unit) spread;
-- What failed runs failed on, by line: each warning, and each value outside
-- its limits that no warning names (the checks the station shows on screen only).
CREATE VIEW failure_pareto AS
SELECT pcb_type, test, line, name, cause, count(*) AS failures
FROM (SELECT b.pcb_type, b.test, m.line, coalesce(m.name, '') AS name, w.text AS cause
      FROM warnings w JOIN blocks b ON b.id = w.block_id LEFT JOIN measurements m ON m.id = w.measurement_id
      WHERE b.verdict = 'fail'
      UNION ALL
      SELECT b.pcb_type, b.test, m.line, m.name, r.quantity || ' outside its limits' AS cause
      FROM readings r JOIN measurements m ON m.id = r.measurement_id JOIN blocks b ON b.id = m.block_id
      WHERE r.verdict = 'fail' AND b.verdict = 'fail'
        AND NOT EXISTS (SELECT 1 FROM warnings w WHERE w.measurement_id = m.id)) causes
GROUP BY pcb_type, test, line, name, cause;
-- Judged runs per day, PCB type and test, and the share that passed.
CREATE VIEW daily_yield AS
SELECT day, pcb_type, test, count(*) AS runs, sum(passed) AS passed, 100.0 * sum(passed) / count(*) AS yield_percent
FROM (SELECT @DAY@ AS day, b.pcb_type, b.test, CASE WHEN b.verdict = 'pass' THEN 1 ELSE 0 END AS passed
      FROM blocks b WHERE b.verdict IN ('pass', 'fail') AND b.started IS NOT NULL) runs
GROUP BY day, pcb_type, test;
)SQL";

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

std::string hex(uint64_t h) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The id a statement with RETURNING id gives.
long long returned_id(Query& q) {
  if (!q.step()) throw DbError("no id returned");
  const long long id = q.integer(0);
  q.run();
  return id;
}

struct StoredFile {
  long long id;
  long long size;
  long long mtime_ns;
  std::string kind;
};

struct StoredBlock {
  long long id;
  long long position;
  long long length;
  std::string hash;
};

// A block's row; in PostgreSQL the first part of the statement that stores its rows too.
constexpr const char* block_insert =
    "INSERT INTO blocks (file_id, position, length, hash, ordinal, file_line, test, pcb_type, board, socket, started, "
    "status, verdict) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
    "ON CONFLICT (file_id, position, hash) DO NOTHING RETURNING id";

// The statements of one load, prepared once.
class Loader {
 public:
  Loader(Sql& db, long long source_id) : db_(db), source_id_(source_id) {
    files_ = db.prepare("SELECT name, id, size, mtime_ns, kind FROM files WHERE source_id = $1");
    file_now_ = db.prepare("SELECT id, size, mtime_ns, kind FROM files WHERE source_id = $1 AND name = $2");
    upsert_file_ = db.prepare(
        "INSERT INTO files (source_id, name, kind, pcb_type, board, size, mtime_ns) VALUES ($1, $2, $3, $4, $5, $6, $7) "
        "ON CONFLICT (source_id, name) DO UPDATE SET kind = excluded.kind, size = excluded.size, "
        "mtime_ns = excluded.mtime_ns RETURNING id");
    blocks_of_ = db.prepare("SELECT id, position, length, hash FROM blocks WHERE file_id = $1");
    insert_block_ = db.prepare(block_insert);
    delete_readings_ = db.prepare(
        "DELETE FROM readings WHERE measurement_id IN (SELECT id FROM measurements WHERE block_id = $1)");
    delete_warnings_ = db.prepare("DELETE FROM warnings WHERE block_id = $1");
    delete_rows_ = db.prepare("DELETE FROM measurements WHERE block_id = $1");
    delete_block_ = db.prepare("DELETE FROM blocks WHERE id = $1");
    delete_verdicts_ = db.prepare("DELETE FROM verdicts WHERE file_id = $1");
    delete_file_ = db.prepare("DELETE FROM files WHERE id = $1");
    insert_verdict_ = db.prepare("INSERT INTO verdicts (file_id, test, socket, verdict) VALUES ($1, $2, $3, $4)");
  }

  // The file as stored now (another loader may have stored it since this
  // load began); kind empty for none.
  StoredFile stored_file(const std::string& name) {
    StoredFile f{0, -1, -1, ""};
    file_now_->bind(1, source_id_).bind(2, name);
    if (file_now_->step()) f = {file_now_->integer(0), file_now_->integer(1), file_now_->integer(2), file_now_->text(3)};
    file_now_->run();
    return f;
  }

  std::map<std::string, StoredFile> stored_files() {
    std::map<std::string, StoredFile> out;
    files_->bind(1, source_id_);
    while (files_->step())
      out[files_->text(0)] = {files_->integer(1), files_->integer(2), files_->integer(3), files_->text(4)};
    return out;
  }

  // The file's row, made or brought up to date. In PostgreSQL this locks
  // the row until the transaction ends: a second loader of the same file
  // waits here, then sees what the first stored.
  // A file loaded in part (a filter left some of its blocks out) is stored
  // with size -1, so that the next load reads it again.
  long long upsert_file(const Entry& e, bool whole = true) {
    upsert_file_->bind(1, source_id_).bind(2, e.name).bind(3, kind_name(e.kind)).bind(4, std::string(1, e.pcb_type));
    upsert_file_->bind(5, e.board).bind(6, whole ? static_cast<long long>(e.size) : -1LL);
    upsert_file_->bind(7, static_cast<long long>(e.mtime_ns));
    return returned_id(*upsert_file_);
  }

  // Stores the blocks of a result file that are not stored as they stand.
  void result_file(const Entry& e, const std::string& bytes, const ParsedFile& parsed, const Filter& filter,
                   LoadCounts& counts, Diagnostics& diagnostics) {
    auto selected = [&](const Block& b) { return filter.in_scope(b) && filter.in_window(b); };
    const bool whole = std::all_of(parsed.blocks.begin(), parsed.blocks.end(), selected);
    const long long file_id = upsert_file(e, whole);
    std::vector<StoredBlock> stored;
    blocks_of_->bind(1, file_id);
    while (blocks_of_->step())
      stored.push_back({blocks_of_->integer(0), blocks_of_->integer(1), blocks_of_->integer(2), blocks_of_->text(3)});
    int differ = 0;
    for (const Block& b : parsed.blocks) {
      if (!selected(b)) continue;
      const auto position = static_cast<long long>(b.position);
      const std::string hash = hex(b.hash);
      bool present = false;
      const StoredBlock* beginning = nullptr;  // the same run, stored while it was still being written
      bool other = false;                      // another run stored at this place: the file was rewritten
      for (const StoredBlock& s : stored) {
        if (s.position != position) continue;
        if (s.hash == hash && s.length == static_cast<long long>(b.length)) present = true;
        else if (s.length < static_cast<long long>(b.length) &&
                 hex(content_hash(std::string_view(bytes).substr(b.position, static_cast<size_t>(s.length)))) == s.hash)
          beginning = &s;
        else
          other = true;
      }
      if (present) continue;
      if (beginning) delete_block(beginning->id);
      if (!insert(file_id, b, counts)) continue;  // stored a moment ago by another loader
      if (beginning) {
        ++counts.blocks_completed;
      } else {
        ++counts.blocks_added;
        differ += other;
      }
    }
    if (differ > 0)
      diagnostics.report(e.name, 0,
                         std::to_string(differ) + " block(s) differ from the ones stored at their place: the file was "
                                                  "replaced or rewritten; the new blocks are added and the stored "
                                                  "ones kept",
                         false);
  }

  // The verdicts of a flag file as it stands now.
  void flag_file(const Entry& e, const Flags* flags) {
    const long long file_id = upsert_file(e);
    delete_verdicts_->bind(1, file_id).run();
    if (!flags) return;
    for (const Test t : all_tests)
      for (int s = 1; s <= socket_count; ++s) {
        const Verdict v = flags->at(t, s);
        if (v == Verdict::none) continue;
        insert_verdict_->bind(1, file_id).bind(2, static_cast<int>(t)).bind(3, s);
        insert_verdict_->bind(4, v == Verdict::passed ? "passed" : "failed").run();
      }
  }

  // A flag file that has left the directory (renamed to .OK): its verdicts go.
  void flag_file_gone(long long file_id) {
    delete_verdicts_->bind(1, file_id).run();
    delete_file_->bind(1, file_id).run();
  }

 private:
  void delete_block(long long id) {
    delete_readings_->bind(1, id).run();
    delete_warnings_->bind(1, id).run();
    delete_rows_->bind(1, id).run();
    delete_block_->bind(1, id).run();
  }

  // "(CAST($7 AS INTEGER), $8, ...)": one group of parameters from `first`,
  // each cast to its type where one is given.
  static std::string group(int first, const std::vector<const char*>& casts) {
    std::string s = "(";
    for (size_t k = 0; k < casts.size(); ++k) {
      const std::string p = "$" + std::to_string(first + static_cast<int>(k));
      s += (k ? ", " : "") + (*casts[k] ? std::string("CAST(") + p + " AS " + casts[k] + ")" : p);
    }
    return s + ")";
  }

  // `count` groups of `casts`, numbered from `first`; `first` moves past them.
  static std::string groups(int& first, size_t count, const std::vector<const char*>& casts) {
    std::string s;
    for (size_t i = 0; i < count; ++i, first += static_cast<int>(casts.size())) s += (i ? ", " : "") + group(first, casts);
    return s;
  }

  // The parameters of a measured row, of one of its values, of a warning.
  static inline const std::vector<const char*> row_types = {
      "INTEGER", "INTEGER", "TEXT", "TEXT", "DOUBLE PRECISION", "DOUBLE PRECISION", "INTEGER", "DOUBLE PRECISION",
      "DOUBLE PRECISION", "DOUBLE PRECISION", "DOUBLE PRECISION", "DOUBLE PRECISION", "INTEGER", "TEXT"};
  static inline const std::vector<const char*> value_types = {
      "INTEGER", "TEXT", "DOUBLE PRECISION", "TEXT", "DOUBLE PRECISION", "DOUBLE PRECISION", "TEXT"};
  static inline const std::vector<const char*> message_types = {"INTEGER", "INTEGER", "TEXT"};
  // The head of the statement that stores a block's values with their
  // limits, each value found with its row by the row's line in the file.
  static constexpr const char* readings_insert =
      "INSERT INTO readings (measurement_id, quantity, value, unit, low_limit, high_limit, verdict) SELECT "
      "m.id, v.column2, v.column3, v.column4, v.column5, v.column6, v.column7 FROM (VALUES ";
  static constexpr const char* row_columns =
      "file_line, line, name, cnn, cr_nf, cx_nf, xcon, rmax_ohm, rx_ohm, hv_bias_v, ihvret_na, ignd_na, tol, verdict";

  static size_t value_count(const std::vector<Row>& rows) {
    size_t n = 0;
    for (const Row& r : rows)
      for (int c = 0; c < column_count; ++c) n += r.has(static_cast<Column>(c));
    return n;
  }
  static size_t message_count(const std::vector<Row>& rows, const std::vector<Message>& notes) {
    size_t n = notes.size();
    for (const Row& r : rows) n += r.warnings.size();
    return n;
  }

  void bind_optional(Query& q, int i, double v) {
    if (std::isnan(v))
      q.bind_null(i);
    else
      q.bind(i, v);
  }

  void bind_rows(Query& q, int& p, Test test, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      q.bind(p, r.file_line);
      if (r.line > 0) q.bind(p + 1, r.line); else q.bind_null(p + 1);
      q.bind(p + 2, r.name);
      if (r.cnn > 0) q.bind(p + 3, r.cnn_text()); else q.bind_null(p + 3);
      for (int c = 0; c < column_count; ++c) {
        if (!r.has(static_cast<Column>(c)))
          q.bind_null(p + 4 + c);
        else if (column_info[c].integer)
          q.bind(p + 4 + c, static_cast<long long>(r.value[c]));
        else
          q.bind(p + 4 + c, r.value[c]);
      }
      q.bind(p + 13, row_passed(test, r) ? "pass" : "fail");
      p += static_cast<int>(row_types.size());
    }
  }

  void bind_values(Query& q, int& p, Test test, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      const std::vector<Judgement> judged = judge_row(test, r);
      for (int c = 0; c < column_count; ++c) {
        if (!r.has(static_cast<Column>(c))) continue;
        const Judgement* j = judgement_of(judged, static_cast<Column>(c));
        q.bind(p, r.file_line).bind(p + 1, column_info[c].name).bind(p + 2, r.value[c]).bind(p + 3, column_info[c].unit);
        bind_optional(q, p + 4, j ? j->low : NAN);
        bind_optional(q, p + 5, j ? j->high : NAN);
        if (j) q.bind(p + 6, j->passed ? "pass" : "fail"); else q.bind_null(p + 6);
        p += static_cast<int>(value_types.size());
      }
    }
  }

  void bind_messages(Query& q, int& p, const std::vector<Row>& rows, const std::vector<Message>& notes) {
    for (const Row& r : rows)
      for (const Message& w : r.warnings) {
        q.bind(p, r.file_line).bind(p + 1, w.file_line).bind(p + 2, w.text);
        p += 3;
      }
    for (const Message& n : notes) {
      q.bind_null(p).bind(p + 1, n.file_line).bind(p + 2, n.text);  // a note of the whole block
      p += 3;
    }
  }

  // One statement of each shape, prepared once and kept.
  Query& statement(std::tuple<int, size_t, size_t, size_t> shape, const std::function<std::string()>& sql) {
    std::unique_ptr<Query>& q = statements_[shape];
    if (!q) q = db_.prepare(sql());
    return *q;
  }

 public:
  // Every row of a block in one statement, their values with their limits
  // in a second, their warnings and the block's notes in a third: a row is
  // found again by its line in the file, which no two rows share.
  // (readings_only: the rows and warnings are stored already.)
  void insert_rows(long long block_id, Test test, const std::vector<Row>& rows, const std::vector<Message>& notes,
                   bool readings_only = false) {
    const size_t values = value_count(rows), messages = message_count(rows, notes);
    if (!rows.empty() && !readings_only) {
      Query& q = statement({1, rows.size(), 0, 0}, [&] {
        int p = 2;
        return "INSERT INTO measurements (block_id, " + std::string(row_columns) + ") SELECT $1, v.* FROM (VALUES " +
               groups(p, rows.size(), row_types) + ") AS v";
      });
      int p = 2;
      bind_rows(q.bind(1, block_id), p, test, rows);
      q.run();
    }
    if (values > 0) {
      Query& q = statement({2, values, 0, 0}, [&] {
        int p = 2;
        return readings_insert + groups(p, values, value_types) +
               ") AS v JOIN measurements m ON m.block_id = $1 AND m.file_line = "
               "v.column1";
      });
      int p = 2;
      bind_values(q.bind(1, block_id), p, test, rows);
      q.run();
    }
    if (messages > 0 && !readings_only) {
      Query& q = statement({3, messages, 0, 0}, [&] {
        int p = 2;
        return "INSERT INTO warnings (block_id, measurement_id, file_line, text) SELECT $1, m.id, v.column2, "
               "v.column3 FROM (VALUES " + groups(p, messages, message_types) +
               ") AS v LEFT JOIN measurements m ON m.block_id = $1 AND m.file_line = v.column1";
      });
      int p = 2;
      bind_messages(q.bind(1, block_id), p, rows, notes);
      q.run();
    }
  }

 private:
  void bind_block(Query& q, long long file_id, const Block& b) {
    q.bind(1, file_id).bind(2, static_cast<long long>(b.position)).bind(3, static_cast<long long>(b.length));
    q.bind(4, hex(b.hash)).bind(5, b.ordinal).bind(6, b.file_line).bind(7, test_name(b.test));
    q.bind(8, std::string(1, b.pcb_type)).bind(9, b.board).bind(10, b.socket);
    if (b.date.empty())
      q.bind_null(11);
    else
      q.bind(11, iso_timestamp(b.date, b.time));
    q.bind(12, status_name(b.status)).bind(13, block_verdict(b));
  }

  // PostgreSQL: the block, its rows, values and warnings in one statement,
  // one round trip to the server; nothing of it when the block is stored
  // already. False then.
  bool insert_at_once(long long file_id, const Block& b) {
    const size_t values = value_count(b.rows), messages = message_count(b.rows, b.notes);
    Query& q = statement({4, b.rows.size(), values, messages}, [&] {
      std::string sql = std::string("WITH b AS (") + block_insert + ")";
      int p = 14;
      if (!b.rows.empty())
        sql += ", m AS (INSERT INTO measurements (block_id, " + std::string(row_columns) + ") SELECT b.id, v.* FROM b, " +
               "(VALUES " + groups(p, b.rows.size(), row_types) + ") AS v RETURNING id, file_line)";
      if (values > 0)
        sql += std::string(", r AS (") + readings_insert + groups(p, values, value_types) +
               ") AS v JOIN m ON m.file_line = v.column1)";
      if (messages > 0)
        sql += ", w AS (INSERT INTO warnings (block_id, measurement_id, file_line, text) SELECT b.id, " +
               std::string(b.rows.empty() ? "NULL" : "m.id") + ", v.column2, v.column3 FROM b CROSS JOIN (VALUES " +
               groups(p, messages, message_types) + ") AS v" +
               (b.rows.empty() ? "" : " LEFT JOIN m ON m.file_line = v.column1") + ")";
      return sql + " SELECT id FROM b";
    });
    bind_block(q, file_id, b);
    int p = 14;
    bind_rows(q, p, b.test, b.rows);
    bind_values(q, p, b.test, b.rows);
    bind_messages(q, p, b.rows, b.notes);
    const bool added = q.step();
    q.run();
    return added;
  }

  // False when the block is stored already.
  bool insert(long long file_id, const Block& b, LoadCounts& counts) {
    if (db_.dialect() == Dialect::postgres) {
      if (!insert_at_once(file_id, b)) return false;
    } else {
      bind_block(*insert_block_, file_id, b);
      if (!insert_block_->step()) return false;
      const long long block_id = insert_block_->integer(0);
      insert_block_->run();
      insert_rows(block_id, b.test, b.rows, b.notes);
    }
    counts.rows_added += static_cast<long>(b.rows.size());
    return true;
  }

 private:
  Sql& db_;
  long long source_id_;
  std::unique_ptr<Query> files_, file_now_, upsert_file_, blocks_of_, insert_block_;
  std::unique_ptr<Query> delete_readings_, delete_warnings_, delete_rows_, delete_block_, delete_verdicts_;
  std::unique_ptr<Query> delete_file_, insert_verdict_;
  std::map<std::tuple<int, size_t, size_t, size_t>, std::unique_ptr<Query>> statements_;
};

long long single_integer(Sql& db, const std::string& sql) {
  auto q = db.prepare(sql);
  long long v = 0;
  if (q->step()) v = q->is_null(0) ? 0 : q->integer(0);
  q->run();
  return v;
}

// Schema 1 (SQLite only: one directory, no station, no limits) to 2: its
// rows keep their ids and go to the source of this load; every row gets its
// verdict and its values with their limits.
void migrate_from_1(Sql& db, const Source& source) {
  db.exec("ALTER TABLE warnings RENAME TO v1_warnings; ALTER TABLE verdicts RENAME TO v1_verdicts;"
          "ALTER TABLE measurements RENAME TO v1_measurements; ALTER TABLE blocks RENAME TO v1_blocks;"
          "ALTER TABLE files RENAME TO v1_files; DROP INDEX blocks_by_board; DROP INDEX measurements_by_block;"
          "DROP INDEX warnings_by_block;");
  db.exec(schema_sql(Dialect::sqlite));
  auto add_source = db.prepare("INSERT INTO sources (station, directory) VALUES ($1, $2) RETURNING id");
  add_source->bind(1, source.station).bind(2, source.directory);
  const long long source_id = returned_id(*add_source);
  auto files = db.prepare("INSERT INTO files (id, source_id, name, kind, pcb_type, board, size, mtime_ns) "
                          "SELECT id, $1, name, kind, pcb_type, board, size, mtime_ns FROM v1_files");
  files->bind(1, source_id).run();
  db.exec("INSERT INTO blocks (id, file_id, position, length, hash, ordinal, file_line, test, pcb_type, board, socket, "
          "started, status, verdict) SELECT id, file_id, position, length, hash, ordinal, file_line, test, pcb_type, "
          "board, socket, started, status, CASE WHEN status = 'incomplete' THEN 'incomplete' WHEN passed = 1 THEN "
          "'pass' ELSE 'fail' END FROM v1_blocks;"
          "INSERT INTO measurements (id, block_id, file_line, line, name, cnn, cr_nf, cx_nf, xcon, rmax_ohm, rx_ohm, "
          "hv_bias_v, ihvret_na, ignd_na, tol, verdict) SELECT id, block_id, file_line, line, name, cnn, cr_nf, cx_nf, "
          "xcon, rmax_ohm, rx_ohm, hv_bias_v, ihvret_na, ignd_na, tol, '' FROM v1_measurements;"
          "INSERT INTO warnings SELECT * FROM v1_warnings; INSERT INTO verdicts SELECT * FROM v1_verdicts;");
  // The date and time with the zone.
  {
    auto blocks = db.prepare("SELECT id, started FROM blocks WHERE started IS NOT NULL");
    auto set = db.prepare("UPDATE blocks SET started = $2 WHERE id = $1");
    std::vector<std::pair<long long, std::string>> started;
    while (blocks->step()) started.push_back({blocks->integer(0), blocks->text(1)});
    for (const auto& [id, text] : started)
      if (text.size() == 19) set->bind(1, id).bind(2, iso_timestamp(text.substr(0, 10), text.substr(11))).run();
  }
  // Each row's verdict and readings, and each block judged again by the
  // rule that a row missing from it leaves it incomplete.
  Loader loader(db, source_id);
  auto rows = db.prepare(
      "SELECT m.id, b.id, b.test, b.pcb_type, m.line, m.cr_nf, m.cx_nf, m.xcon, m.rmax_ohm, m.rx_ohm, m.hv_bias_v, "
      "m.ihvret_na, m.ignd_na, m.tol, (SELECT count(*) FROM warnings w WHERE w.measurement_id = m.id), m.file_line "
      "FROM measurements m JOIN blocks b ON b.id = m.block_id ORDER BY b.id, m.file_line");
  auto set_row = db.prepare("UPDATE measurements SET verdict = $2 WHERE id = $1");
  auto set_incomplete = db.prepare("UPDATE blocks SET status = 'incomplete', verdict = 'incomplete' WHERE id = $1");
  struct OldBlock {
    Test test = Test::cx;
    char type = 'B';
    std::vector<long long> ids;
    std::vector<Row> rows;
  };
  std::map<long long, OldBlock> old;
  while (rows->step()) {
    OldBlock& o = old[rows->integer(1)];
    const std::string test = rows->text(2);
    o.test = test == "Cx-Test" ? Test::cx : test == "HV-Test" ? Test::hv : Test::rx;
    o.type = rows->text(3).empty() ? 'B' : rows->text(3)[0];
    Row r;
    r.line = rows->is_null(4) ? 0 : static_cast<int>(rows->integer(4));
    for (int c = 0; c < column_count; ++c)
      if (!rows->is_null(5 + c)) r.value[c] = rows->real(5 + c);
    if (rows->integer(14) > 0) r.warnings.push_back({0, "(warning)"});
    r.file_line = static_cast<int>(rows->integer(15));
    o.ids.push_back(rows->integer(0));
    o.rows.push_back(std::move(r));
  }
  for (const auto& [block, o] : old) {
    for (size_t i = 0; i < o.rows.size(); ++i)
      set_row->bind(1, o.ids[i]).bind(2, row_passed(o.test, o.rows[i]) ? "pass" : "fail").run();
    loader.insert_rows(block, o.test, o.rows, {}, true);
  }
  auto complete = db.prepare("SELECT id FROM blocks WHERE status = 'complete' AND test <> 'HV-Test'");
  std::vector<long long> judged_again;
  while (complete->step()) judged_again.push_back(complete->integer(0));
  for (const long long id : judged_again) {
    const auto it = old.find(id);
    std::vector<int> lines;
    if (it != old.end())
      for (const Row& r : it->second.rows)
        if (r.line > 0) lines.push_back(r.line);
    if (it == old.end() || lines != expected_lines(it->second.test, it->second.type)) set_incomplete->bind(1, id).run();
  }
  db.exec("DROP TABLE v1_warnings; DROP TABLE v1_verdicts; DROP TABLE v1_measurements; DROP TABLE v1_blocks;"
          "DROP TABLE v1_files;");
}

// A database that a newer pptest-report made is left as it is.
[[noreturn]] void refuse_newer(long long version) {
  throw DbError("schema " + std::to_string(version) + " is newer than this pptest-report's (" +
                std::to_string(schema_version) + ")");
}

// Creates the schema in a new database, migrates an older one, or checks
// that an existing one is ours.
void prepare_schema(Sql& db, const Source& source) {
  db.begin();
  if (db.dialect() == Dialect::postgres) {
    // Ten loaders starting at once on an empty database: one makes the schema.
    db.exec("SELECT pg_advisory_xact_lock(727401)");
    const bool ours = single_integer(db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = "
                                         "current_schema() AND table_name = 'schema_version'") > 0;
    const long long tables =
        single_integer(db, "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()");
    const long long version = ours ? single_integer(db, "SELECT max(version) FROM schema_version") : 0;
    if (!ours && tables > 0) throw DbError("not a database of pptest-report (its schema holds other tables)");
    if (version > schema_version) refuse_newer(version);
    if (!ours) {
      db.exec(schema_sql(Dialect::postgres));
      db.exec("INSERT INTO schema_version VALUES (" + std::to_string(schema_version) + ")");
    }
    db.exec("COMMIT");
    return;
  }
  const long long version = single_integer(db, "PRAGMA user_version");
  const long long tables = single_integer(db, "SELECT count(*) FROM sqlite_master");
  if (version == schema_version) {
    db.exec("COMMIT");
    return;
  }
  if (version > schema_version) refuse_newer(version);
  if (version == 1) {
    migrate_from_1(db, source);
  } else if (version != 0 || tables != 0) {
    throw DbError("not a database of pptest-report (schema " + std::to_string(schema_version) + ")");
  } else {
    db.exec(schema_sql(Dialect::sqlite));
  }
  db.exec("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" + std::to_string(schema_version) +
          "); PRAGMA user_version = " + std::to_string(schema_version));
  db.exec("COMMIT");
}

long long source_id_of(Sql& db, const Source& source) {
  auto add = db.prepare("INSERT INTO sources (station, directory) VALUES ($1, $2) ON CONFLICT (station, directory) "
                        "DO NOTHING");
  add->bind(1, source.station).bind(2, source.directory).run();
  auto find = db.prepare("SELECT id FROM sources WHERE station = $1 AND directory = $2");
  find->bind(1, source.station).bind(2, source.directory);
  return returned_id(*find);
}

}  // namespace

std::string schema_sql(Dialect dialect) {
  std::string s = schema_template;
  const bool pg = dialect == Dialect::postgres;
  replace_all(s, "@ID@", pg ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY");
  replace_all(s, "@TIME@", pg ? "TIMESTAMPTZ" : "TEXT");
  replace_all(s, "@DAY@", pg ? "to_char(b.started, 'YYYY-MM-DD')" : "substr(b.started, 1, 10)");
  return s;
}

bool load_database(Sql& db, const ResultsDir& dir, const std::vector<Entry>& entries, const Source& source,
                   const Filter& filter, Diagnostics& diagnostics, LoadCounts& counts, std::string& error) {
  try {
    prepare_schema(db, source);
    const long long source_id = source_id_of(db, source);
    Loader loader(db, source_id);
    // PostgreSQL: one transaction a file, so that many loaders share the
    // database. SQLite has one writer at a time anyway: the whole load is
    // one transaction (and one sync to the disk), all or nothing.
    const bool per_file = db.dialect() == Dialect::postgres;
    if (!per_file) db.begin();
    std::map<std::string, StoredFile> stored = loader.stored_files();
    std::set<std::string> present;
    std::string bytes, read_error;
    diagnostics.progress_start("loading", entries.size());
    size_t done = 0;
    // Loaders that start at once start at different files, so that they
    // share the work instead of waiting on one another file after file.
    std::vector<const Entry*> order;
    for (const Entry& e : entries) order.push_back(&e);
    if (per_file && !order.empty())
      std::rotate(order.begin(), order.begin() + static_cast<long>(static_cast<size_t>(getpid()) % order.size()),
                  order.end());
    for (const Entry* each : order) {
      const Entry& e = *each;
      diagnostics.progress(++done);
      present.insert(e.name);
      if (!filter.in_scope(e)) continue;
      auto unchanged = [&](const StoredFile& f) {
        return f.size == static_cast<long long>(e.size) && f.mtime_ns == e.mtime_ns && f.kind == kind_name(e.kind);
      };
      const auto it = stored.find(e.name);
      // Another loader may have stored the file since this load began.
      if ((it != stored.end() && unchanged(it->second)) || (per_file && unchanged(loader.stored_file(e.name)))) {
        ++counts.files_unchanged;
        continue;
      }
      if (!dir.read(e, bytes, read_error)) {
        diagnostics.report(e.name, 0, "cannot be read: " + read_error);
        continue;
      }
      ++counts.files_read;
      if (per_file) db.begin();
      if (e.kind == FileKind::result) {
        const ParsedFile parsed = parse_result_file(bytes, e.pcb_type, e.board);
        report_problems(e, parsed, diagnostics);
        loader.result_file(e, bytes, parsed, filter, counts, diagnostics);
      } else {
        Flags flags;
        std::string why;
        const bool readable = parse_flag_line(bytes, flags, why);
        if (!readable) diagnostics.report(e.name, 1, why);
        loader.flag_file(e, readable ? &flags : nullptr);
      }
      if (per_file) db.exec("COMMIT");
    }
    diagnostics.progress_end();
    if (per_file) db.begin();
    for (const auto& [name, f] : stored)
      if (f.kind != kind_name(FileKind::result) && present.count(name) == 0) loader.flag_file_gone(f.id);
    db.exec("COMMIT");
  } catch (const DbError& e) {
    diagnostics.progress_end();
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace report
