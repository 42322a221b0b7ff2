#include "report/database.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "report/aggregates.h"
#include "report/flag_file.h"
#include "report/limits.h"
#include "report/reading.h"
#include "report/result_file.h"
#include "report/stations.h"
#include "report/text.h"

namespace report {

namespace {

// How many files a batch (one transaction) holds at most, and how many rows.
constexpr size_t batch_files = 1000;
constexpr size_t batch_rows = 60000;
// PostgreSQL: the connections that store batches side by side.
constexpr int parallel_connections = 4;

std::string hex(uint64_t h) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

long long single_integer(Sql& db, const std::string& sql) {
  auto q = db.prepare(sql);
  long long v = 0;
  if (q->step()) v = q->is_null(0) ? 0 : q->integer(0);
  q->run();
  return v;
}

// The instant of a station's local date and time in the process's zone,
// seconds since 1970: the order of a connector's runs.
long long epoch_of(const std::string& date, const std::string& time) {
  std::tm tm{};
  tm.tm_year = std::atoi(date.c_str()) - 1900;
  tm.tm_mon = std::atoi(date.c_str() + 5) - 1;
  tm.tm_mday = std::atoi(date.c_str() + 8);
  tm.tm_hour = std::atoi(time.c_str());
  tm.tm_min = std::atoi(time.c_str() + 3);
  tm.tm_sec = std::atoi(time.c_str() + 6);
  tm.tm_isdst = -1;
  return static_cast<long long>(std::mktime(&tm));
}

Test test_of_name(const std::string& name) {
  return name == "HV-Test" ? Test::hv : name == "Rx-Test" ? Test::rx : Test::cx;
}

BlockStatus status_of_name(const std::string& name) {
  for (const BlockStatus s : {BlockStatus::complete, BlockStatus::key_stop, BlockStatus::incomplete, BlockStatus::equipment,
                              BlockStatus::void_run})
    if (name == status_name(s)) return s;
  return BlockStatus::incomplete;
}

std::string quantity_name(int column) { return column_info[column].name; }

// The day as the dialect returns it, always YYYY-MM-DD.
std::string day_column(Dialect d, const std::string& column) {
  return d == Dialect::postgres ? "to_char(" + column + ", 'YYYY-MM-DD')" : column;
}
std::string epoch_column(Dialect d, const std::string& column) {
  return d == Dialect::postgres ? "CAST(extract(epoch FROM " + column + ") AS BIGINT)"
                                : "CAST(strftime('%s', " + column + ") AS INTEGER)";
}

// A stored block as the loader read it, made again from its rows: what it
// added to the aggregates can be taken back, and a database of an older
// schema gets its aggregates.
struct StoredRun {
  long long id = 0;
  long long file_id = 0;
  long long station_id = 0;
  std::string verdict;
  bool first_run = false;
  Block block;
  std::vector<long long> measurement_ids;  // of block.rows
};

// Calls `use` with every stored block that `where` selects (a condition on
// blocks b), in the order of their ids, rows and warnings with them. (With
// schema_2, the blocks of that schema's tables, on the way from schema 1.)
void for_each_stored_run(Sql& db, const std::string& where, const std::function<void(StoredRun&)>& use,
                         bool schema_2 = false, const std::function<void(Query&)>& bind = {}) {
  const Dialect d = db.dialect();
  const std::string station = schema_2 ? "0" : "b.station_id";
  const std::string day = schema_2 ? "NULL" : day_column(d, "b.day");
  const std::string first_run = schema_2 ? "0" : "b.first_run";
  auto blocks = db.prepare("SELECT b.id, b.file_id, " + station + ", b.test, b.pcb_type, b.board, b.socket, " + day +
                           ", b.status, b.verdict, " + first_run + ", b.position, b.ordinal "
                           "FROM blocks b WHERE " + where + " ORDER BY b.id");
  auto rows = db.prepare("SELECT m.block_id, m.id, m.file_line, m.line, m.name, m.cr_nf, m.cx_nf, m.xcon, m.rmax_ohm, "
                         "m.rx_ohm, m.hv_bias_v, m.ihvret_na, m.ignd_na, m.tol FROM measurements m JOIN blocks b ON "
                         "b.id = m.block_id WHERE " + where + " ORDER BY m.block_id, m.file_line");
  auto messages = db.prepare("SELECT w.block_id, w.measurement_id, w.file_line, w.text FROM warnings w JOIN blocks b "
                             "ON b.id = w.block_id WHERE " + where + " ORDER BY w.block_id, w.file_line, w.id");
  if (bind) {
    bind(*blocks);
    bind(*rows);
    bind(*messages);
  }
  bool more_rows = rows->step(), more_messages = messages->step();
  while (blocks->step()) {
    StoredRun run;
    run.id = blocks->integer(0);
    run.file_id = blocks->integer(1);
    run.station_id = blocks->integer(2);
    Block& b = run.block;
    b.test = test_of_name(blocks->text(3));
    b.pcb_type = blocks->text(4).empty() ? 'B' : blocks->text(4)[0];
    b.board = static_cast<int>(blocks->integer(5));
    b.socket = static_cast<int>(blocks->integer(6));
    b.date = blocks->is_null(7) ? "" : blocks->text(7);
    b.status = status_of_name(blocks->text(8));
    run.verdict = blocks->text(9);
    run.first_run = blocks->integer(10) != 0;
    b.position = static_cast<size_t>(blocks->integer(11));
    b.ordinal = static_cast<int>(blocks->integer(12));
    for (; more_rows && rows->integer(0) <= run.id; more_rows = rows->step()) {
      if (rows->integer(0) < run.id) continue;
      Row r;
      run.measurement_ids.push_back(rows->integer(1));
      r.file_line = static_cast<int>(rows->integer(2));
      r.line = rows->is_null(3) ? 0 : static_cast<int>(rows->integer(3));
      r.name = rows->text(4);
      for (int c = 0; c < column_count; ++c)
        if (!rows->is_null(5 + c)) r.value[c] = rows->real(5 + c);
      b.rows.push_back(std::move(r));
    }
    for (; more_messages && messages->integer(0) <= run.id; more_messages = messages->step()) {
      if (messages->integer(0) < run.id) continue;
      Message m{static_cast<int>(messages->integer(2)), messages->text(3)};
      if (messages->is_null(1)) {
        b.notes.push_back(std::move(m));
        continue;
      }
      const long long measurement = messages->integer(1);
      for (size_t i = 0; i < run.measurement_ids.size(); ++i)
        if (run.measurement_ids[i] == measurement) b.rows[i].warnings.push_back(m);
    }
    use(run);
  }
  // The statements read to their end, so that they are ready again.
  while (more_rows) more_rows = rows->step();
  while (more_messages) more_messages = messages->step();
}

// The rows the loader writes, one bulk writer a table.
struct Writers {
  std::unique_ptr<Bulk> blocks, measurements, readings, warnings, failures;
  explicit Writers(Sql& db) {
    blocks = db.bulk("blocks", {"id", "file_id", "station_id", "position", "length", "hash", "ordinal", "file_line",
                                "test", "pcb_type", "board", "socket", "started", "day", "status", "verdict",
                                "first_run"});
    measurements = db.bulk("measurements", {"id", "block_id", "file_line", "line", "name", "cnn", "cr_nf", "cx_nf",
                                            "xcon", "rmax_ohm", "rx_ohm", "hv_bias_v", "ihvret_na", "ignd_na", "tol",
                                            "verdict"});
    readings = db.bulk("readings", {"id", "measurement_id", "day", "quantity", "value", "unit", "low_limit",
                                    "high_limit", "verdict"});
    warnings = db.bulk("warnings", {"block_id", "measurement_id", "file_line", "text"});
    failures = db.bulk("failures", {"block_id", "measurement_id", "cause", "value", "unit"});
  }
  void finish() {
    // In the order of their references.
    blocks->finish();
    measurements->finish();
    readings->finish();
    warnings->finish();
    failures->finish();
  }
};

void add_day(Bulk& w, const std::string& day) {
  if (day.empty())
    w.add_null();
  else
    w.add(day);
}

// A block's values with their limits (the readings) and its failures.
void write_readings(Writers& w, const Block& b, const Row& r, long long measurement_id, long long& reading_id) {
  const std::vector<Judgement> judged = judge_row(b.test, r);
  for (int c = 0; c < column_count; ++c) {
    if (!r.has(static_cast<Column>(c))) continue;
    const Judgement* j = judgement_of(judged, static_cast<Column>(c));
    w.readings->add(reading_id++).add(measurement_id);
    add_day(*w.readings, b.date);
    w.readings->add(column_info[c].name).add(r.value[c]).add(column_info[c].unit);
    w.readings->add(j ? j->low : NAN).add(j ? j->high : NAN);
    if (j)
      w.readings->add(j->passed ? "pass" : "fail");
    else
      w.readings->add_null();
    w.readings->end_row();
  }
}

void write_failures(Writers& w, const Block& b, long long block_id, const std::vector<long long>& measurement_ids) {
  for (const Failure& f : failures_of(b)) {
    w.failures->add(block_id);
    if (f.row >= 0)
      w.failures->add(measurement_ids[static_cast<size_t>(f.row)]);
    else
      w.failures->add_null();
    w.failures->add(f.cause.text).add(f.cause.value);
    if (f.cause.unit.empty())
      w.failures->add_null();
    else
      w.failures->add(f.cause.unit);
    w.failures->end_row();
  }
}

// The aggregates of a batch written to their tables: added to what is
// stored, or, for a day's figures that lost values (a run stored while it
// was still being written and now replaced), found again from the stored
// values and put in their place.
class AggregateWriter {
 public:
  explicit AggregateWriter(Sql& db) : db_(db) {
    const std::string day = db.dialect() == Dialect::postgres ? "DATE" : "TEXT";
    const std::string temp = "CREATE TEMP TABLE IF NOT EXISTS ";
    db.exec(temp + "load_line_days (station_id BIGINT, line_id BIGINT, day " + day + ", n BIGINT, sum_dev DOUBLE "
            "PRECISION, sum_dev2 DOUBLE PRECISION, min DOUBLE PRECISION, max DOUBLE PRECISION, outside BIGINT, "
            "overwrite INTEGER)");
    db.exec(temp + "load_run_days (station_id BIGINT, day " + day + ", pcb_type TEXT, test TEXT, runs BIGINT, "
            "passed BIGINT, first_runs BIGINT, first_passed BIGINT, incomplete BIGINT, equipment_faults BIGINT, "
            "no_verdict BIGINT)");
    db.exec(temp + "load_cause_days (station_id BIGINT, day " + day + ", pcb_type TEXT, test TEXT, line INTEGER, "
            "name TEXT, cause TEXT, unit TEXT, failures BIGINT, value_n BIGINT, value_sum DOUBLE PRECISION, "
            "value_min DOUBLE PRECISION, value_max DOUBLE PRECISION, overwrite INTEGER)");
    db.exec(temp + "load_fault_days (station_id BIGINT, day " + day + ", card TEXT, message TEXT, faults BIGINT, "
            "runs BIGINT)");
    lines_ = db.bulk("load_line_days", {"station_id", "line_id", "day", "n", "sum_dev", "sum_dev2", "min", "max",
                                        "outside", "overwrite"});
    runs_ = db.bulk("load_run_days", {"station_id", "day", "pcb_type", "test", "runs", "passed", "first_runs",
                                      "first_passed", "incomplete", "equipment_faults", "no_verdict"});
    causes_ = db.bulk("load_cause_days", {"station_id", "day", "pcb_type", "test", "line", "name", "cause", "unit",
                                          "failures", "value_n", "value_sum", "value_min", "value_max", "overwrite"});
    faults_ = db.bulk("load_fault_days", {"station_id", "day", "card", "message", "faults", "runs"});
    const std::string lines_key = "station_id, line_id, day";
    const std::string min_max = "min = CASE WHEN line_days.min IS NULL OR excluded.min < line_days.min THEN "
                                "excluded.min ELSE line_days.min END, max = CASE WHEN line_days.max IS NULL OR "
                                "excluded.max > line_days.max THEN excluded.max ELSE line_days.max END";
    const std::string line_columns = lines_key + ", n, sum_dev, sum_dev2, min, max, outside";
    add_lines_ = "INSERT INTO line_days (" + line_columns + ") SELECT " + line_columns +
                 " FROM load_line_days WHERE overwrite = 0 ORDER BY " + lines_key + " ON CONFLICT (" + lines_key +
                 ") DO UPDATE SET n = line_days.n + excluded.n, sum_dev = line_days.sum_dev + excluded.sum_dev, "
                 "sum_dev2 = line_days.sum_dev2 + excluded.sum_dev2, " + min_max +
                 ", outside = line_days.outside + excluded.outside";
    set_lines_ = "INSERT INTO line_days (" + line_columns + ") SELECT " + line_columns +
                 " FROM load_line_days WHERE overwrite = 1 ORDER BY " + lines_key + " ON CONFLICT (" + lines_key +
                 ") DO UPDATE SET n = excluded.n, sum_dev = excluded.sum_dev, sum_dev2 = excluded.sum_dev2, "
                 "min = excluded.min, max = excluded.max, outside = excluded.outside";
    const std::string runs_key = "station_id, day, pcb_type, test";
    const std::string run_columns =
        runs_key + ", runs, passed, first_runs, first_passed, incomplete, equipment_faults, no_verdict";
    add_runs_ = "INSERT INTO run_days (" + run_columns + ") SELECT " + run_columns + " FROM load_run_days WHERE true "
                "ORDER BY " + runs_key + " ON CONFLICT (" + runs_key + ") DO UPDATE SET runs = run_days.runs + "
                "excluded.runs, passed = run_days.passed + excluded.passed, first_runs = run_days.first_runs + "
                "excluded.first_runs, first_passed = run_days.first_passed + excluded.first_passed, incomplete = "
                "run_days.incomplete + excluded.incomplete, equipment_faults = run_days.equipment_faults + "
                "excluded.equipment_faults, no_verdict = run_days.no_verdict + excluded.no_verdict";
    const std::string causes_key = "station_id, day, pcb_type, test, line, name, cause";
    const std::string cause_columns = causes_key + ", unit, failures, value_n, value_sum, value_min, value_max";
    add_causes_ = "INSERT INTO cause_days (" + cause_columns + ") SELECT " + cause_columns +
                  " FROM load_cause_days WHERE overwrite = 0 ORDER BY " + causes_key + " ON CONFLICT (" + causes_key +
                  ") DO UPDATE SET unit = coalesce(excluded.unit, cause_days.unit), failures = cause_days.failures + "
                  "excluded.failures, value_n = cause_days.value_n + excluded.value_n, value_sum = "
                  "cause_days.value_sum + excluded.value_sum, value_min = CASE WHEN cause_days.value_min IS NULL OR "
                  "excluded.value_min < cause_days.value_min THEN excluded.value_min ELSE cause_days.value_min END, "
                  "value_max = CASE WHEN cause_days.value_max IS NULL OR excluded.value_max > cause_days.value_max "
                  "THEN excluded.value_max ELSE cause_days.value_max END";
    set_causes_ = "INSERT INTO cause_days (" + cause_columns + ") SELECT " + cause_columns +
                  " FROM load_cause_days WHERE overwrite = 1 ORDER BY " + causes_key + " ON CONFLICT (" + causes_key +
                  ") DO UPDATE SET unit = coalesce(excluded.unit, cause_days.unit), failures = excluded.failures, "
                  "value_n = excluded.value_n, value_sum = excluded.value_sum, value_min = excluded.value_min, "
                  "value_max = excluded.value_max";
    const std::string faults_key = "station_id, day, card, message";
    add_faults_ = "INSERT INTO fault_days (" + faults_key + ", faults, runs) SELECT " + faults_key +
                  ", faults, runs FROM load_fault_days WHERE true ORDER BY " + faults_key + " ON CONFLICT (" +
                  faults_key + ") DO UPDATE SET faults = fault_days.faults + excluded.faults, runs = fault_days.runs + "
                  "excluded.runs";
    // A day's causes found again from what is stored.
    failures_of_ = db.prepare(
        "SELECT count(*), count(f.value), sum(f.value), min(f.value), max(f.value), max(f.unit) FROM failures f JOIN "
        "blocks b ON b.id = f.block_id LEFT JOIN measurements m ON m.id = f.measurement_id WHERE b.station_id = $1 "
        "AND b.day = $2 AND b.pcb_type = $3 AND b.test = $4 AND coalesce(m.line, 0) = $5 AND coalesce(m.name, '') = "
        "$6 AND f.cause = $7 AND b.verdict = 'fail'");
  }

  void write(const Tally& t) {
    for (const auto& [key, s] : t.lines) {
      const auto& [station, day, line_id] = key;
      lines_->add(station).add(line_id).add(day);
      // (A day's figures that lost values come found again from the stored rows.)
      lines_->add(s.n).add(s.sum_dev).add(s.sum_dev2).add(s.min).add(s.max).add(s.outside).add(s.taken_back ? 1 : 0);
      lines_->end_row();
    }
    for (const auto& [key, r] : t.runs) {
      const auto& [station, day, pcb_type, test] = key;
      runs_->add(station).add(day).add(std::string(1, pcb_type)).add(test_name(static_cast<Test>(test)));
      runs_->add(r.runs).add(r.passed).add(r.first_runs).add(r.first_passed).add(r.incomplete).add(r.equipment);
      runs_->add(r.no_verdict).end_row();
    }
    for (const auto& [key, c] : t.causes) {
      const auto& [station, day, pcb_type, test, line, name, cause] = key;
      causes_->add(station).add(day).add(std::string(1, pcb_type)).add(test_name(static_cast<Test>(test)));
      causes_->add(line).add(name).add(cause);
      if (!c.taken_back) {
        if (c.unit.empty()) causes_->add_null(); else causes_->add(c.unit);
        causes_->add(c.failures).add(c.value_n).add(c.value_sum).add(c.min).add(c.max).add(0);
      } else {
        Query& q = *failures_of_;
        q.bind(1, station).bind(2, day).bind(3, std::string(1, pcb_type)).bind(4, test_name(static_cast<Test>(test)));
        q.bind(5, line).bind(6, name).bind(7, cause);
        q.step();
        if (q.is_null(5)) causes_->add_null(); else causes_->add(q.text(5));
        causes_->add(q.integer(0)).add(q.integer(1)).add(q.is_null(2) ? 0.0 : q.real(2));
        causes_->add(q.is_null(3) ? NAN : q.real(3)).add(q.is_null(4) ? NAN : q.real(4)).add(1);
        q.run();
      }
      causes_->end_row();
    }
    for (const auto& [key, f] : t.faults) {
      const auto& [station, day, card, message] = key;
      faults_->add(station).add(day).add(card).add(message).add(f.faults).add(f.runs).end_row();
    }
    lines_->finish();
    runs_->finish();
    causes_->finish();
    faults_->finish();
    for (const std::string* sql : {&add_lines_, &set_lines_, &add_runs_, &add_causes_, &set_causes_, &add_faults_})
      db_.exec(*sql);
    db_.exec("DELETE FROM load_line_days; DELETE FROM load_run_days; DELETE FROM load_cause_days; "
             "DELETE FROM load_fault_days");
  }

 private:
  Sql& db_;
  std::unique_ptr<Bulk> lines_, runs_, causes_, faults_;
  std::unique_ptr<Query> failures_of_;
  std::string add_lines_, set_lines_, add_runs_, add_causes_, set_causes_, add_faults_;
};

// The line references: loaded once, and for line groups not seen before
// made from the first values loaded (their lower median), the first loader
// to make one wins.
class ReferenceBook {
 public:
  explicit ReferenceBook(Sql& db) : db_(db) {
    insert_ = db.prepare("INSERT INTO line_references (pcb_type, test, line, name, quantity, unit, reference, "
                         "low_limit, high_limit) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) ON CONFLICT (pcb_type, "
                         "test, line, name, quantity) DO NOTHING");
    reload();
  }
  const References& references() const { return references_; }

  // Makes the references that `values` needs and that are not there yet.
  void ensure(const std::map<LineGroup, std::vector<double>>& values, const std::map<LineGroup, double>& rmax) {
    bool added = false;
    for (const auto& [group, list] : values) {
      if (references_.count(group)) continue;
      const auto& [pcb_type, test, line, name, column] = group;
      const auto r = rmax.find(group);
      const Limits l = limits_of(static_cast<Test>(test), static_cast<Column>(column), r != rmax.end() ? r->second : NAN);
      const bool judged_column = [&] {
        // Only the columns the station judges carry limits (Tol30 on the
        // capacitance test; the resistance in ohm and the Tol on the
        // resistance test; all three on the high-voltage test).
        if (static_cast<Test>(test) == Test::cx) return column == tol;
        return true;
      }();
      insert_->bind(1, std::string(1, pcb_type)).bind(2, test_name(static_cast<Test>(test))).bind(3, line);
      insert_->bind(4, name).bind(5, quantity_name(column)).bind(6, column_info[column].unit);
      insert_->bind(7, lower_median(list));
      if (judged_column && !std::isnan(l.low)) insert_->bind(8, l.low); else insert_->bind_null(8);
      if (judged_column && !std::isnan(l.high)) insert_->bind(9, l.high); else insert_->bind_null(9);
      insert_->run();
      added = true;
    }
    if (added) reload();
  }

 private:
  void reload() {
    references_.clear();
    auto q = db_.prepare("SELECT pcb_type, test, line, name, quantity, reference, low_limit, high_limit, id FROM "
                         "line_references");
    while (q->step()) {
      int column = 0;
      for (int c = 0; c < column_count; ++c)
        if (q->text(4) == column_info[c].name) column = c;
      const LineGroup g{q->text(0).empty() ? 'B' : q->text(0)[0], static_cast<int>(test_of_name(q->text(1))),
                        static_cast<int>(q->integer(2)), q->text(3), column};
      references_[g] = {q->integer(8), q->real(5), q->is_null(6) ? NAN : q->real(6), q->is_null(7) ? NAN : q->real(7)};
    }
  }
  Sql& db_;
  std::unique_ptr<Query> insert_;
  References references_;
};

// The control limits of a station's lines (line_limits), made again for
// each line whose baseline may have changed: one with fewer days than the
// baseline holds, one whose baseline's days got values, one made with
// another setting. The same medians the view used to take at every query.
class LimitKeeper {
 public:
  explicit LimitKeeper(Sql& db) : db_(db) {
    const Dialect d = db.dialect();
    setting_ = db.prepare("SELECT value FROM settings WHERE name = 'control_baseline_days'");
    stored_ = db.prepare("SELECT line_id, baseline_days, days, " + day_column(d, "last_day") +
                         " FROM line_limits WHERE station_id = $1");
    series_ = db.prepare("SELECT line_id, min(" + day_column(d, "day") + ") FROM line_days WHERE station_id = $1 GROUP "
                         "BY line_id");
    days_ = db.prepare("SELECT " + day_column(d, "day") + ", n, sum_dev FROM line_days WHERE station_id = $1 AND "
                       "line_id = $2 AND n > 0 ORDER BY day LIMIT $3");
    put_ = db.prepare("INSERT INTO line_limits (station_id, line_id, baseline_days, days, first_day, last_day, centre, "
                      "sigma) VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (station_id, line_id) DO UPDATE SET "
                      "baseline_days = excluded.baseline_days, days = excluded.days, first_day = excluded.first_day, "
                      "last_day = excluded.last_day, centre = excluded.centre, sigma = excluded.sigma");
    drop_ = db.prepare("DELETE FROM line_limits WHERE station_id = $1 AND line_id = $2");
    unmade_ = db.prepare("SELECT r.id FROM line_references r WHERE NOT EXISTS (SELECT 1 FROM line_limits l WHERE "
                         "l.station_id = $1 AND l.line_id = r.id) AND EXISTS (SELECT 1 FROM line_days d WHERE "
                         "d.station_id = $1 AND d.line_id = r.id AND d.n > 0)");
  }

  // The days of the baseline: the setting control_baseline_days, a whole
  // number of at least 1; without it, or when it holds anything else (its
  // text then in `*refused`), the first 20 days. The same in both
  // databases: a setting of 0 or "abc" never drops the limits, nor fails a
  // load.
  long long baseline_days(std::optional<std::string>* refused = nullptr) {
    constexpr long long fallback = 20;
    long long days = fallback;
    if (setting_->step()) {
      const std::string text = setting_->is_null(0) ? std::string() : setting_->text(0);
      const std::string_view digits = trim(text);
      long long v = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && v >= 1 && v <= INT_MAX)
        days = v;
      else if (refused)
        *refused = text;
    }
    setting_->run();
    return days;
  }

  // `touched`: the lines a batch changed, each with its earliest day; all
  // of the station's lines when `all`.
  void update(long long station, std::map<long long, std::string> touched, const References& references, bool all) {
    const long long baseline = baseline_days();
    if (all) {
      series_->bind(1, station);
      while (series_->step()) touched[series_->integer(0)] = series_->text(1);
    }
    // A line with values and no limits (a database in which an older
    // pptest-report dropped them for a baseline setting of 0 days).
    unmade_->bind(1, station);
    while (unmade_->step()) touched.insert({unmade_->integer(0), std::string()});
    struct Made {
      long long baseline_days, days;
      std::string last_day;
    };
    std::map<long long, Made> made;
    stored_->bind(1, station);
    while (stored_->step()) made[stored_->integer(0)] = {stored_->integer(1), stored_->integer(2), stored_->text(3)};
    std::set<long long> again;
    for (const auto& [line, day] : touched) {
      const auto it = made.find(line);
      if (it == made.end() || it->second.days < baseline || day <= it->second.last_day) again.insert(line);
    }
    for (const auto& [line, m] : made)
      if (m.baseline_days != baseline) again.insert(line);
    std::map<long long, double> reference;
    for (const auto& [group, r] : references) reference[r.id] = r.reference;
    for (const long long line : again) make(station, line, baseline, reference[line]);
  }

 private:
  static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
  }

  void make(long long station, long long line, long long baseline, double reference) {
    std::vector<double> means;
    std::string first, last;
    days_->bind(1, station).bind(2, line).bind(3, baseline);
    while (days_->step()) {
      if (first.empty()) first = days_->text(0);
      last = days_->text(0);
      means.push_back(reference + days_->real(2) / static_cast<double>(days_->integer(1)));
    }
    if (means.empty()) {
      drop_->bind(1, station).bind(2, line).run();
      return;
    }
    double centre = NAN, sigma = NAN;
    if (means.size() >= 2) {
      centre = median(means);
      std::vector<double> ranges;
      for (size_t i = 1; i < means.size(); ++i) ranges.push_back(std::fabs(means[i] - means[i - 1]));
      const double range = median(ranges);
      if (range > 0) sigma = range / 0.954;
    }
    put_->bind(1, station).bind(2, line).bind(3, baseline).bind(4, static_cast<long long>(means.size()));
    put_->bind(5, first).bind(6, last);
    if (std::isnan(centre)) put_->bind_null(7); else put_->bind(7, centre);
    if (std::isnan(sigma)) put_->bind_null(8); else put_->bind(8, sigma);
    put_->run();
  }

  Sql& db_;
  std::unique_ptr<Query> setting_, stored_, series_, days_, put_, drop_, unmade_;
};

struct StoredFile {
  long long id;
  long long size;
  long long mtime_ns;
  std::string kind;
};

// A stored block of a file being loaded again.
struct StoredBlock {
  long long id;
  long long position;
  long long length;
  std::string hash;
  Test test;
  int socket;
  std::string day;
  long long epoch;  // LLONG_MIN without a date
  std::string verdict;
  bool first_run;
};

// A file read and parsed, waiting for its batch.
struct PendingFile {
  const Entry* entry;
  std::string bytes;
  ParsedFile parsed;
  bool flags_readable = false;
  Flags flags;
};

class Loader {
 public:
  // `note` tells what the engineer should know about a file (not an error).
  using Note = std::function<void(const std::string& file, const std::string& message)>;
  Loader(Sql& db, long long source_id, long long station_id, const Filter& filter, Note note, LoadCounts& counts)
      : db_(db), pg_(db.dialect() == Dialect::postgres), source_id_(source_id), station_id_(station_id),
        filter_(filter), note_(std::move(note)), counts_(counts), references_(db), aggregates_(db), limits_(db) {
    const std::string day = pg_ ? "DATE" : "TEXT";
    db.exec("CREATE TEMP TABLE IF NOT EXISTS load_files (name TEXT, kind TEXT, pcb_type TEXT, board INTEGER)");
    db.exec("CREATE TEMP TABLE IF NOT EXISTS load_ids (id BIGINT)");
    db.exec("CREATE TEMP TABLE IF NOT EXISTS load_file_state (id BIGINT, size BIGINT, mtime_ns BIGINT, kind TEXT)");
    db.exec("CREATE TEMP TABLE IF NOT EXISTS load_first_runs (id BIGINT, first_run INTEGER)");
    load_files_ = db.bulk("load_files", {"name", "kind", "pcb_type", "board"});
    load_ids_ = db.bulk("load_ids", {"id"});
    file_state_ = db.bulk("load_file_state", {"id", "size", "mtime_ns", "kind"});
    first_runs_ = db.bulk("load_first_runs", {"id", "first_run"});
    files_ = db.prepare("SELECT name, id, size, mtime_ns, kind FROM files WHERE source_id = $1");
    insert_verdict_ = db.prepare("INSERT INTO verdicts (file_id, test, socket, verdict) VALUES ($1, $2, $3, $4)");
    delete_verdicts_ = db.prepare("DELETE FROM verdicts WHERE file_id = $1");
    delete_file_ = db.prepare("DELETE FROM files WHERE id = $1");
    moved_ = db.prepare("UPDATE blocks SET position = $2, ordinal = $3, file_line = $4 WHERE id = $1");
    if (pg_) {
      auto q = db.prepare("SELECT pg_get_serial_sequence('blocks', 'id'), pg_get_serial_sequence('measurements', "
                          "'id'), pg_get_serial_sequence('readings', 'id')");
      q->step();
      block_sequence_ = q->text(0);
      measurement_sequence_ = q->text(1);
      reading_sequence_ = q->text(2);
      q->run();
    }
  }

  std::map<std::string, StoredFile> stored_files() {
    std::map<std::string, StoredFile> out;
    files_->bind(1, source_id_);
    while (files_->step())
      out[files_->text(0)] = {files_->integer(1), files_->integer(2), files_->integer(3), files_->text(4)};
    return out;
  }

  bool selected(const Block& b) const { return filter_.in_scope(b) && filter_.in_window(b); }

  // Stores a batch of files in one transaction.
  void store(std::vector<PendingFile>& batch) {
    if (batch.empty()) return;
    std::sort(batch.begin(), batch.end(),
              [](const PendingFile& a, const PendingFile& b) { return a.entry->name < b.entry->name; });
    // What the batch needs before its transaction: the partitions of its
    // months and the references of its line groups, each in a short
    // transaction of its own, so that no loader waits on them for long.
    std::map<LineGroup, std::vector<double>> values;
    std::map<LineGroup, double> rmax;
    std::set<std::string> months;
    for (const PendingFile& f : batch)
      for (const Block& b : f.parsed.blocks) {
        if (!selected(b)) continue;
        if (!b.date.empty()) months.insert(b.date.substr(0, 7));
        statistics_values(b, block_verdict(b), values);
        for (const Row& r : b.rows)
          if (r.has(rmax_ohm)) rmax[line_group(b, r, rx_ohm)] = r.value[rmax_ohm];
      }
    if (pg_) {
      for (const std::string& month : months) ensure_partition(month);
      references_.ensure(values, rmax);
      db_.begin();
    } else {
      db_.begin();
      references_.ensure(values, rmax);
    }

    // The files' rows, made where they are new and locked (PostgreSQL) until
    // the batch is stored: another loader of the same file waits here, then
    // finds it stored.
    for (const PendingFile& f : batch) {
      load_files_->add(f.entry->name).add(kind_name(f.entry->kind)).add(std::string(1, f.entry->pcb_type));
      load_files_->add(f.entry->board).end_row();
    }
    load_files_->finish();
    auto add = db_.prepare("INSERT INTO files (source_id, name, kind, pcb_type, board, size, mtime_ns) SELECT $1, name, "
                           "kind, pcb_type, board, -2, 0 FROM load_files WHERE true ORDER BY name ON CONFLICT "
                           "(source_id, name) DO NOTHING");
    add->bind(1, source_id_).run();
    auto lock = db_.prepare("SELECT f.name, f.id, f.size, f.mtime_ns, f.kind FROM files f WHERE f.source_id = $1 AND "
                            "f.name IN (SELECT name FROM load_files) ORDER BY f.name" +
                            std::string(pg_ ? " FOR UPDATE" : ""));
    std::map<std::string, StoredFile> now;
    lock->bind(1, source_id_);
    while (lock->step()) now[lock->text(0)] = {lock->integer(1), lock->integer(2), lock->integer(3), lock->text(4)};
    db_.exec("DELETE FROM load_files");

    std::vector<std::pair<PendingFile*, long long>> result_files, flag_files;
    for (PendingFile& f : batch) {
      const StoredFile& s = now.at(f.entry->name);
      if (s.size == static_cast<long long>(f.entry->size) && s.mtime_ns == f.entry->mtime_ns &&
          s.kind == kind_name(f.entry->kind)) {
        ++counts_.files_unchanged;  // stored a moment ago by another loader
        continue;
      }
      ++counts_.files_read;
      (f.entry->kind == FileKind::result ? result_files : flag_files).push_back({&f, s.id});
    }

    Tally tally;
    store_result_files(result_files, tally);
    for (auto& [f, id] : flag_files) store_flag_file(*f, id);

    if (!tally.empty()) {
      // One loader at a time adds to a station's aggregates (in the order
      // of their keys: no two loaders wait on each other in a circle).
      if (pg_) db_.exec("SELECT pg_advisory_xact_lock(727404, " + std::to_string(station_id_) + ")");
      find_again(tally);
      aggregates_.write(tally);
      std::map<long long, std::string> touched;
      for (const auto& [key, sums] : tally.lines) {
        auto [at, fresh] = touched.insert({std::get<2>(key), std::get<1>(key)});
        if (!fresh && std::get<1>(key) < at->second) at->second = std::get<1>(key);
      }
      limits_.update(station_id_, touched, references_.references(), false);
    }

    // The files' sizes and times as read: a file loaded in part (a filter
    // left some of its blocks out) is stored with size -1, so that the next
    // load reads it again.
    for (auto* group : {&result_files, &flag_files})
      for (const auto& [f, id] : *group) {
        const bool whole = std::all_of(f->parsed.blocks.begin(), f->parsed.blocks.end(),
                                       [&](const Block& b) { return selected(b); });
        file_state_->add(id).add(whole ? static_cast<long long>(f->entry->size) : -1LL);
        file_state_->add(static_cast<long long>(f->entry->mtime_ns)).add(kind_name(f->entry->kind)).end_row();
      }
    file_state_->finish();
    db_.exec("UPDATE files SET size = s.size, mtime_ns = s.mtime_ns, kind = s.kind FROM load_file_state s WHERE "
             "files.id = s.id");
    db_.exec("DELETE FROM load_file_state");
    db_.exec("COMMIT");
  }

  // The station's control limits made with another baseline setting than
  // the one now: made again.
  void refresh_limits() {
    if (pg_) db_.exec("SELECT pg_advisory_xact_lock(727404, " + std::to_string(station_id_) + ")");
    std::optional<std::string> refused;
    const long long days = limits_.baseline_days(&refused);
    if (refused)
      note_("settings", "control_baseline_days holds \"" + *refused + "\", not a whole number of days of at least 1: "
                        "the control limits are made from the first " + std::to_string(days) + " days with data");
    limits_.update(station_id_, {}, references_.references(), false);
  }

  // A flag file that has left the directory (renamed to .OK): its verdicts go.
  void flag_file_gone(long long file_id) {
    delete_verdicts_->bind(1, file_id).run();
    delete_file_->bind(1, file_id).run();
  }

 private:
  // PostgreSQL: the partition of a month's readings, made by one loader.
  void ensure_partition(const std::string& month) {
    if (partitions_.count(month)) return;
    const std::string day = month + "-01";
    auto exists = db_.prepare("SELECT to_regclass($1) IS NOT NULL");
    exists->bind(1, readings_partition(day));
    exists->step();
    const bool there = exists->text(0) == "t";
    exists->run();
    if (!there) {
      db_.begin();
      db_.exec("SELECT pg_advisory_xact_lock(727403)");
      db_.exec(readings_partition_sql(day));
      db_.exec("COMMIT");
    }
    partitions_.insert(month);
  }

  // The day's figures of a line that lost values (a run that counted,
  // replaced by its whole block that no longer does), found again from the
  // stored rows of that station's day: the same sums, least and greatest
  // as the loads would have made them.
  void find_again(Tally& tally) {
    std::set<std::tuple<std::string, char, int>> days;  // day, PCB type, test
    std::map<long long, LineGroup> groups;
    for (const auto& [group, r] : references_.references()) groups[r.id] = group;
    for (const auto& [key, s] : tally.lines)
      if (s.taken_back) {
        const LineGroup& g = groups.at(std::get<2>(key));
        days.insert({std::get<1>(key), std::get<0>(g), std::get<1>(g)});
      }
    for (const auto& [day, pcb_type, test] : days) {
      Tally again;
      for_each_stored_run(
          db_,
          "b.station_id = $1 AND b.day = $2 AND b.pcb_type = $3 AND b.test = $4 AND b.status = 'complete' AND "
          "b.verdict IN ('pass', 'fail')",
          [&](StoredRun& run) {
            again.add_block(station_id_, run.block, run.verdict, false, +1, references_.references());
          },
          false,
          [&](Query& q) {
            q.bind(1, station_id_).bind(2, day).bind(3, std::string(1, pcb_type));
            q.bind(4, test_name(static_cast<Test>(test)));
          });
      for (auto& [key, s] : tally.lines) {
        const LineGroup& g = groups.at(std::get<2>(key));
        if (!s.taken_back || std::get<1>(key) != day || std::get<0>(g) != pcb_type || std::get<1>(g) != test) continue;
        const auto found = again.lines.find(key);
        s = found != again.lines.end() ? found->second : LineSums{};
        s.taken_back = true;
      }
    }
  }

  // `count` new ids of a table, one after the other: the first.
  long long reserve(const std::string& table, const std::string& sequence, long long count) {
    if (count == 0) return 0;
    if (!pg_) return single_integer(db_, "SELECT coalesce(max(id), 0) + 1 FROM " + table);
    // Under a lock of the session (not of the transaction, which other
    // loaders would wait for), so that no two loaders take the same range.
    db_.exec("SELECT pg_advisory_lock(727405)");
    auto q = db_.prepare("SELECT setval($1, nextval($1) + $2 - 1)");
    q->bind(1, sequence).bind(2, count);
    q->step();
    const long long last = q->integer(0);
    q->run();
    db_.exec("SELECT pg_advisory_unlock(727405)");
    return last - count + 1;
  }

  std::map<long long, std::vector<StoredBlock>> stored_blocks(const std::vector<std::pair<PendingFile*, long long>>& files) {
    std::map<long long, std::vector<StoredBlock>> out;
    if (files.empty()) return out;
    for (const auto& [f, id] : files) load_ids_->add(id).end_row();
    load_ids_->finish();
    const Dialect d = db_.dialect();
    auto q = db_.prepare("SELECT b.file_id, b.id, b.position, b.length, b.hash, b.test, b.socket, " +
                         day_column(d, "b.day") + ", " + epoch_column(d, "b.started") +
                         ", b.verdict, b.first_run FROM blocks b JOIN load_ids l ON b.file_id = l.id");
    while (q->step())
      out[q->integer(0)].push_back({q->integer(1), q->integer(2), q->integer(3), q->text(4), test_of_name(q->text(5)),
                                    static_cast<int>(q->integer(6)), q->is_null(7) ? "" : q->text(7),
                                    q->is_null(8) ? LLONG_MIN : q->integer(8), q->text(9), q->integer(10) != 0});
    db_.exec("DELETE FROM load_ids");
    return out;
  }

  // A new block of a file, waiting for its ids.
  struct NewBlock {
    const Block* block;
    long long file_id;
    std::string verdict;
    bool first_run = false;
  };

  void store_result_files(const std::vector<std::pair<PendingFile*, long long>>& files, Tally& tally) {
    if (files.empty()) return;
    std::map<long long, std::vector<StoredBlock>> stored = stored_blocks(files);
    std::vector<NewBlock> added;
    std::vector<long long> replaced;           // stored runs whose whole block takes their place
    std::vector<std::pair<long long, bool>> first_moved;  // stored runs whose first-run mark changes
    for (const auto& [f, file_id] : files) {
      std::vector<StoredBlock>& old = stored[file_id];
      const size_t added_before = added.size();
      int differ = 0, again = 0;
      std::set<long long> replaced_here, matched;
      for (const Block& b : f->parsed.blocks) {
        if (!selected(b)) continue;
        const auto position = static_cast<long long>(b.position);
        const auto length = static_cast<long long>(b.length);
        const std::string hash = hex(b.hash);
        bool other = false;
        StoredBlock* present = nullptr;
        StoredBlock* beginning = nullptr;  // the same run, stored while it was still being written
        for (StoredBlock& s : old) {
          if (s.position != position || matched.count(s.id)) continue;
          if (s.hash == hash && s.length == length)
            present = &s;
          else if (s.length < length &&
                   hex(content_hash(std::string_view(f->bytes).substr(b.position, static_cast<size_t>(s.length)))) ==
                       s.hash)
            beginning = &s;
          else
            other = true;  // another run at this place: the file was rewritten
        }
        // The same run elsewhere in a rewritten file (its test, socket, date
        // and time are the run's own): moved there, or stored again as the
        // file now holds it, never twice.
        StoredBlock* same_run = nullptr;
        if (!present && !beginning && !b.date.empty()) {
          const long long epoch = epoch_of(b.date, b.time);
          for (StoredBlock& s : old)
            if (!matched.count(s.id) && s.epoch == epoch && s.test == b.test && s.socket == b.socket) {
              same_run = &s;
              break;
            }
          if (same_run && same_run->hash == hash && same_run->length == length) {
            moved_->bind(1, same_run->id).bind(2, position).bind(3, b.ordinal).bind(4, b.file_line).run();
            same_run->position = position;
            present = same_run;
            same_run = nullptr;
          }
        }
        if (present) {
          matched.insert(present->id);
          continue;
        }
        if (StoredBlock* in_place = beginning ? beginning : same_run) {
          replaced.push_back(in_place->id);
          replaced_here.insert(in_place->id);
          matched.insert(in_place->id);
          ++counts_.blocks_completed;
          again += same_run != nullptr;
        } else {
          ++counts_.blocks_added;
          differ += other;
        }
        added.push_back({&b, file_id, block_verdict(b)});
        counts_.rows_added += static_cast<long>(b.rows.size());
      }
      if (differ > 0)
        note_(f->entry->name, std::to_string(differ) + " block(s) differ from the ones stored at their place: the file "
                                                       "was replaced or rewritten; the new blocks are added and the "
                                                       "stored ones kept");
      if (again > 0)
        note_(f->entry->name, std::to_string(again) + " run(s) stored again as the rewritten file now holds them (the "
                                                      "same test, socket, date and time): each run counts once");
      mark_first_runs(f->entry->pcb_type, old, replaced_here, added, added_before, first_moved, tally);
    }

    // The runs replaced by their whole blocks: their part of the aggregates
    // taken back, their rows deleted.
    if (!replaced.empty()) {
      for (const long long id : replaced) load_ids_->add(id).end_row();
      load_ids_->finish();
      for_each_stored_run(db_, "b.id IN (SELECT id FROM load_ids)", [&](StoredRun& run) {
        tally.add_block(station_id_, run.block, run.verdict, run.first_run, -1, references_.references());
      });
      db_.exec("DELETE FROM readings WHERE measurement_id IN (SELECT m.id FROM measurements m JOIN load_ids l ON "
               "m.block_id = l.id)");
      for (const char* table : {"failures", "warnings", "measurements"})
        db_.exec(std::string("DELETE FROM ") + table + " WHERE block_id IN (SELECT id FROM load_ids)");
      db_.exec("DELETE FROM blocks WHERE id IN (SELECT id FROM load_ids)");
      db_.exec("DELETE FROM load_ids");
    }
    for (const auto& [id, first] : first_moved) first_runs_->add(id).add(first ? 1 : 0).end_row();
    first_runs_->finish();
    if (!first_moved.empty()) {
      db_.exec("UPDATE blocks SET first_run = s.first_run FROM load_first_runs s WHERE blocks.id = s.id");
      db_.exec("DELETE FROM load_first_runs");
    }

    long long rows = 0, values = 0;
    for (const NewBlock& n : added)
      for (const Row& r : n.block->rows) {
        ++rows;
        for (int c = 0; c < column_count; ++c) values += r.has(static_cast<Column>(c));
      }
    // The ids, given here rather than by the database row by row: a block's
    // rows and values refer to one another in one go.
    long long block_id = reserve("blocks", block_sequence_, static_cast<long long>(added.size()));
    long long measurement_id = reserve("measurements", measurement_sequence_, rows);
    long long reading_id = reserve("readings", reading_sequence_, values);
    Writers w(db_);
    std::vector<long long> measurement_ids;
    for (const NewBlock& n : added) {
      const Block& b = *n.block;
      w.blocks->add(block_id).add(n.file_id).add(station_id_).add(static_cast<long long>(b.position));
      w.blocks->add(static_cast<long long>(b.length)).add(hex(b.hash)).add(b.ordinal).add(b.file_line);
      w.blocks->add(test_name(b.test)).add(std::string(1, b.pcb_type)).add(b.board).add(b.socket);
      if (b.date.empty()) w.blocks->add_null(); else w.blocks->add(iso_timestamp(b.date, b.time));
      add_day(*w.blocks, b.date);
      w.blocks->add(status_name(b.status)).add(n.verdict).add(n.first_run ? 1 : 0).end_row();
      measurement_ids.clear();
      for (const Row& r : b.rows) {
        w.measurements->add(measurement_id).add(block_id).add(r.file_line);
        if (r.line > 0) w.measurements->add(r.line); else w.measurements->add_null();
        w.measurements->add(r.name);
        if (r.cnn > 0) w.measurements->add(r.cnn_text()); else w.measurements->add_null();
        for (int c = 0; c < column_count; ++c) {
          if (!r.has(static_cast<Column>(c)))
            w.measurements->add_null();
          else if (column_info[c].integer)
            w.measurements->add(static_cast<long long>(r.value[c]));
          else
            w.measurements->add(r.value[c]);
        }
        w.measurements->add(row_passed(b.test, r) ? "pass" : "fail").end_row();
        write_readings(w, b, r, measurement_id, reading_id);
        for (const Message& m : r.warnings)
          w.warnings->add(block_id).add(measurement_id).add(m.file_line).add(m.text).end_row();
        measurement_ids.push_back(measurement_id++);
      }
      for (const Message& m : b.notes) w.warnings->add(block_id).add_null().add(m.file_line).add(m.text).end_row();
      if (n.verdict == "fail") write_failures(w, b, block_id, measurement_ids);
      tally.add_block(station_id_, b, n.verdict, n.first_run, +1, references_.references());
      ++block_id;
    }
    w.finish();
  }

  // Which run of each of the file's connectors (test and socket) is its
  // first: its earliest judged run by the date and time on its date line,
  // equal times by its place in the file. A run without a date line is never
  // a first run. New runs are marked as they are written; a stored run whose
  // mark changes (a rewritten file brought an earlier run) is moved.
  void mark_first_runs(char pcb_type, const std::vector<StoredBlock>& old, const std::set<long long>& replaced,
                       std::vector<NewBlock>& added, size_t added_from,
                       std::vector<std::pair<long long, bool>>& moved, Tally& tally) {
    struct Candidate {
      long long epoch;
      long long position;
      const StoredBlock* stored;
      NewBlock* fresh;
    };
    std::map<std::pair<int, int>, Candidate> first;
    auto consider = [&](Test test, int socket, long long epoch, long long position, const StoredBlock* s, NewBlock* n) {
      const auto key = std::make_pair(static_cast<int>(test), socket);
      const auto it = first.find(key);
      if (it == first.end() || std::tie(epoch, position) < std::tie(it->second.epoch, it->second.position))
        first[key] = {epoch, position, s, n};
    };
    auto judged = [](const std::string& v) { return v == "pass" || v == "fail"; };
    for (const StoredBlock& s : old)
      if (!replaced.count(s.id) && judged(s.verdict) && s.epoch != LLONG_MIN)
        consider(s.test, s.socket, s.epoch, s.position, &s, nullptr);
    for (size_t i = added_from; i < added.size(); ++i) {
      NewBlock& n = added[i];
      if (judged(n.verdict) && !n.block->date.empty())
        consider(n.block->test, n.block->socket, epoch_of(n.block->date, n.block->time),
                 static_cast<long long>(n.block->position), nullptr, &n);
    }
    for (const StoredBlock& s : old) {
      if (replaced.count(s.id)) continue;
      const auto it = first.find({static_cast<int>(s.test), s.socket});
      const bool now_first = it != first.end() && it->second.stored == &s;
      if (now_first == s.first_run) continue;
      moved.push_back({s.id, now_first});
      tally.add_first_run(station_id_, s.day, pcb_type, s.test, s.verdict == "pass", now_first ? 1 : -1);
    }
    for (auto& [key, c] : first)
      if (c.fresh) c.fresh->first_run = true;
  }

  void store_flag_file(const PendingFile& f, long long file_id) {
    delete_verdicts_->bind(1, file_id).run();
    if (!f.flags_readable) return;
    for (const Test t : all_tests)
      for (int s = 1; s <= socket_count; ++s) {
        const Verdict v = f.flags.at(t, s);
        if (v == Verdict::none) continue;
        insert_verdict_->bind(1, file_id).bind(2, static_cast<int>(t)).bind(3, s);
        insert_verdict_->bind(4, v == Verdict::passed ? "passed" : "failed").run();
      }
  }

  Sql& db_;
  bool pg_;
  long long source_id_, station_id_;
  const Filter& filter_;
  Note note_;
  LoadCounts& counts_;
  ReferenceBook references_;
  AggregateWriter aggregates_;
  LimitKeeper limits_;
  std::unique_ptr<Bulk> load_files_, load_ids_, file_state_, first_runs_;
  std::unique_ptr<Query> files_, insert_verdict_, delete_verdicts_, delete_file_, moved_;
  std::string block_sequence_, measurement_sequence_, reading_sequence_;
  std::set<std::string> partitions_;
};


// The schema as version 2 made it in SQLite (the tables; a database of
// schema 1 goes through it on its way to this one).
const char schema_2_tables[] = R"SQL(CREATE TABLE schema_version (version INTEGER NOT NULL);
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
)SQL";

// Schema 1 (SQLite only: one directory, no station, no limits) to the
// tables of schema 2: its rows keep their ids and go to the source of this
// load; every row gets its verdict and its values with their limits, and
// each block is judged again by the rule that a row missing from it leaves
// it incomplete.
void migrate_from_1(Sql& db, const Source& source) {
  db.exec("ALTER TABLE warnings RENAME TO v1_warnings; ALTER TABLE verdicts RENAME TO v1_verdicts;"
          "ALTER TABLE measurements RENAME TO v1_measurements; ALTER TABLE blocks RENAME TO v1_blocks;"
          "ALTER TABLE files RENAME TO v1_files; DROP INDEX blocks_by_board; DROP INDEX measurements_by_block;"
          "DROP INDEX warnings_by_block;");
  db.exec(schema_2_tables);
  auto add_source = db.prepare("INSERT INTO sources (station, directory) VALUES ($1, $2) RETURNING id");
  add_source->bind(1, source.station).bind(2, source.directory);
  add_source->step();
  const long long source_id = add_source->integer(0);
  add_source->run();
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
  auto set_row = db.prepare("UPDATE measurements SET verdict = $2 WHERE id = $1");
  auto set_incomplete = db.prepare("UPDATE blocks SET status = 'incomplete', verdict = 'incomplete' WHERE id = $1");
  auto readings = db.bulk("readings", {"measurement_id", "quantity", "value", "unit", "low_limit", "high_limit",
                                       "verdict"});
  std::vector<long long> judged_again;
  for_each_stored_run(db, "1 = 1", [&](StoredRun& run) {
    const Block& b = run.block;
    for (size_t i = 0; i < b.rows.size(); ++i) {
      const Row& r = b.rows[i];
      set_row->bind(1, run.measurement_ids[i]).bind(2, row_passed(b.test, r) ? "pass" : "fail").run();
      const std::vector<Judgement> judged = judge_row(b.test, r);
      for (int c = 0; c < column_count; ++c) {
        if (!r.has(static_cast<Column>(c))) continue;
        const Judgement* j = judgement_of(judged, static_cast<Column>(c));
        readings->add(run.measurement_ids[i]).add(column_info[c].name).add(r.value[c]).add(column_info[c].unit);
        readings->add(j ? j->low : NAN).add(j ? j->high : NAN);
        if (j) readings->add(j->passed ? "pass" : "fail"); else readings->add_null();
        readings->end_row();
      }
    }
    std::vector<int> lines;
    for (const Row& r : b.rows)
      if (r.line > 0) lines.push_back(r.line);
    if (b.status == BlockStatus::complete && b.test != Test::hv && lines != expected_lines(b.test, b.pcb_type))
      judged_again.push_back(run.id);
  }, true);
  readings->finish();
  for (const long long id : judged_again) set_incomplete->bind(1, id).run();
  db.exec("DROP TABLE v1_warnings; DROP TABLE v1_verdicts; DROP TABLE v1_measurements; DROP TABLE v1_blocks;"
          "DROP TABLE v1_files;");
}

// What this schema keeps beside the rows, made from the rows stored: each
// connector's first run, the failures, the line references and the
// aggregates, as the loader would have made them.
void derive_aggregates(Sql& db) {
  const Dialect d = db.dialect();
  // Each connector's first run: its earliest judged run with a date.
  std::map<std::tuple<long long, int, int>, std::tuple<long long, long long, long long>> first;  // -> epoch, position, id
  {
    auto q = db.prepare("SELECT b.id, b.file_id, b.test, b.socket, b.position, " + epoch_column(d, "b.started") +
                        " FROM blocks b WHERE b.verdict IN ('pass', 'fail') AND b.started IS NOT NULL AND b.day IS NOT "
                        "NULL");
    while (q->step()) {
      const std::tuple<long long, int, int> key{q->integer(1), static_cast<int>(test_of_name(q->text(2))),
                                                static_cast<int>(q->integer(3))};
      const std::tuple<long long, long long, long long> at{q->integer(5), q->integer(4), q->integer(0)};
      const auto it = first.find(key);
      if (it == first.end() || at < it->second) first[key] = at;
    }
  }
  std::set<long long> first_runs;
  for (const auto& [key, at] : first) first_runs.insert(std::get<2>(at));
  {
    auto mark = db.bulk("load_first_runs", {"id", "first_run"});
    for (const long long id : first_runs) mark->add(id).add(1).end_row();
    mark->finish();
    db.exec("UPDATE blocks SET first_run = 1 WHERE id IN (SELECT id FROM load_first_runs)");
    db.exec("DELETE FROM load_first_runs");
  }
  ReferenceBook references(db);
  std::map<LineGroup, std::vector<double>> values;
  std::map<LineGroup, double> rmax;
  for_each_stored_run(db, "1 = 1", [&](StoredRun& run) {
    statistics_values(run.block, run.verdict, values);
    for (const Row& r : run.block.rows)
      if (r.has(rmax_ohm)) rmax[line_group(run.block, r, rx_ohm)] = r.value[rmax_ohm];
  });
  references.ensure(values, rmax);
  Tally tally;
  auto failures = db.bulk("failures", {"block_id", "measurement_id", "cause", "value", "unit"});
  for_each_stored_run(db, "1 = 1", [&](StoredRun& run) {
    tally.add_block(run.station_id, run.block, run.verdict, first_runs.count(run.id) > 0, +1, references.references());
    if (run.verdict != "fail") return;
    for (const Failure& f : failures_of(run.block)) {
      failures->add(run.id);
      if (f.row >= 0) failures->add(run.measurement_ids[static_cast<size_t>(f.row)]); else failures->add_null();
      failures->add(f.cause.text).add(f.cause.value);
      if (f.cause.unit.empty()) failures->add_null(); else failures->add(f.cause.unit);
      failures->end_row();
    }
  });
  failures->finish();
  AggregateWriter(db).write(tally);
  LimitKeeper limits(db);
  auto stations = db.prepare("SELECT DISTINCT station_id FROM line_days");
  std::vector<long long> with_lines;
  while (stations->step()) with_lines.push_back(stations->integer(0));
  for (const long long station : with_lines) limits.update(station, {}, references.references(), true);
}

// The runs whose stored lines hold what decides a status whatever the rows
// (a write that failed, a card's message, a void high-voltage run), judged
// again as the reader judges them now: the first schema kept a card's
// fault as a run cut short and a failed write as a failure of the board,
// and neither older schema knew a void run.
void judge_stored_lines_again(Sql& db) {
  struct Stored {
    Test test;
    BlockStatus status;
    std::vector<std::string> messages;
  };
  std::map<long long, Stored> runs;
  auto q = db.prepare("SELECT w.block_id, b.test, b.status, w.text FROM warnings w JOIN blocks b ON b.id = w.block_id");
  while (q->step()) {
    Stored& r = runs.try_emplace(q->integer(0), Stored{test_of_name(q->text(1)), status_of_name(q->text(2)), {}})
                    .first->second;
    r.messages.push_back(q->text(3));
  }
  auto set = db.prepare("UPDATE blocks SET status = $2, verdict = $3 WHERE id = $1");
  for (const auto& [id, r] : runs) {
    Block judged;
    judged.status = status_by_lines(r.test, r.messages, r.status);
    if (judged.status == r.status) continue;
    set->bind(1, id).bind(2, status_name(judged.status)).bind(3, block_verdict(judged)).run();
  }
}

// Schema 2 (SQLite) to this one: every row kept with its id; the stations
// made from the sources (their zone unknown until their next load), each
// run's day from its date and time (stored as the station's local time with
// its offset), the aggregates made from the rows.
void migrate_from_2(Sql& db) {
  db.exec("DROP VIEW IF EXISTS line_statistics; DROP VIEW IF EXISTS failure_pareto; DROP VIEW IF EXISTS daily_yield;"
          "DROP INDEX IF EXISTS blocks_by_board; DROP INDEX IF EXISTS measurements_by_block;"
          "DROP INDEX IF EXISTS readings_by_measurement; DROP INDEX IF EXISTS warnings_by_block;");
  for (const char* table : {"schema_version", "sources", "files", "blocks", "measurements", "readings", "warnings",
                            "verdicts"})
    db.exec(std::string("ALTER TABLE ") + table + " RENAME TO v2_" + table);
  db.exec(schema_sql(Dialect::sqlite));
  db.exec("INSERT INTO stations (name, zone) SELECT DISTINCT station, '' FROM v2_sources ORDER BY station;"
          "INSERT INTO sources (id, station, directory, station_id) SELECT s.id, s.station, s.directory, t.id FROM "
          "v2_sources s JOIN stations t ON t.name = s.station;"
          "INSERT INTO files SELECT * FROM v2_files;"
          "INSERT INTO blocks (id, file_id, station_id, position, length, hash, ordinal, file_line, test, pcb_type, "
          "board, socket, started, day, status, verdict, first_run) SELECT b.id, b.file_id, s.station_id, b.position, "
          "b.length, b.hash, b.ordinal, b.file_line, b.test, b.pcb_type, b.board, b.socket, b.started, "
          "substr(b.started, 1, 10), b.status, b.verdict, 0 FROM v2_blocks b JOIN v2_files f ON f.id = b.file_id "
          "JOIN sources s ON s.id = f.source_id;"
          "INSERT INTO measurements SELECT * FROM v2_measurements;"
          "INSERT INTO readings (id, measurement_id, day, quantity, value, unit, low_limit, high_limit, verdict) "
          "SELECT r.id, r.measurement_id, b.day, r.quantity, r.value, r.unit, r.low_limit, r.high_limit, r.verdict "
          "FROM v2_readings r JOIN v2_measurements m ON m.id = r.measurement_id JOIN blocks b ON b.id = m.block_id;"
          "INSERT INTO warnings SELECT * FROM v2_warnings;"
          "INSERT INTO verdicts SELECT * FROM v2_verdicts;");
  for (const char* table : {"verdicts", "warnings", "readings", "measurements", "blocks", "files", "sources",
                            "schema_version"})
    db.exec(std::string("DROP TABLE v2_") + table);
  judge_stored_lines_again(db);
  db.exec("CREATE TEMP TABLE IF NOT EXISTS load_first_runs (id BIGINT, first_run INTEGER)");
  derive_aggregates(db);
}

// A database that a newer pptest-report made is left as it is.
[[noreturn]] void refuse_newer(long long version) {
  throw DbError("schema " + std::to_string(version) + " is newer than this pptest-report's (" +
                std::to_string(schema_version) + ")");
}

void write_version(Sql& db) {
  db.exec("DELETE FROM schema_version; INSERT INTO schema_version VALUES (" + std::to_string(schema_version) + ");"
          "INSERT INTO settings (name, value) VALUES ('control_baseline_days', '20') ON CONFLICT (name) DO NOTHING");
  if (db.dialect() == Dialect::sqlite) db.exec("PRAGMA user_version = " + std::to_string(schema_version));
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
    if (ours && version < schema_version)
      throw DbError("a database of schema " + std::to_string(version) +
                    ", which cannot be migrated exactly: it stored its runs' times as instants without the "
                    "stations' zones, so the day on each run's date line is lost; load the directories into a new "
                    "database (the result files hold every run), and leave this one as it is");
    if (!ours) {
      db.exec(schema_sql(Dialect::postgres));
      write_version(db);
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
    migrate_from_2(db);
  } else if (version == 2) {
    migrate_from_2(db);
  } else if (version != 0 || tables != 0) {
    throw DbError("not a database of pptest-report (schema " + std::to_string(schema_version) + ")");
  } else {
    db.exec(schema_sql(Dialect::sqlite));
  }
  write_version(db);
  db.exec("COMMIT");
}

// The station's row, made with its zone the first time; a station whose
// runs are stored with another zone is refused (its times would not agree).
long long station_of(Sql& db, const Source& source) {
  auto add = db.prepare("INSERT INTO stations (name, zone) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING");
  add->bind(1, source.station).bind(2, source.zone).run();
  auto find = db.prepare("SELECT id, zone FROM stations WHERE name = $1");
  find->bind(1, source.station);
  if (!find->step()) throw DbError("the station's row cannot be made");
  const long long id = find->integer(0);
  const std::string zone = find->text(1);
  find->run();
  if (zone.empty()) {
    auto set = db.prepare("UPDATE stations SET zone = $2 WHERE id = $1 AND zone = ''");
    set->bind(1, id).bind(2, source.zone).run();
  } else if (zone != source.zone) {
    throw DbError("the runs of station \"" + source.station + "\" are stored with the times of zone " + zone +
                  ", and this load would take its times in " + source.zone + ": load it with --zone " + zone +
                  " (or TZ=" + zone + "), so that all its times are of one zone");
  }
  return id;
}

long long source_of(Sql& db, const Source& source, long long station_id) {
  auto add = db.prepare("INSERT INTO sources (station, directory, station_id) VALUES ($1, $2, $3) ON CONFLICT "
                        "(station, directory) DO NOTHING");
  add->bind(1, source.station).bind(2, source.directory).bind(3, station_id).run();
  auto find = db.prepare("SELECT id FROM sources WHERE station = $1 AND directory = $2");
  find->bind(1, source.station).bind(2, source.directory);
  if (!find->step()) throw DbError("the source's row cannot be made");
  const long long id = find->integer(0);
  find->run();
  return id;
}


// The batches a load has read, waiting for the connections that store them.
class BatchQueue {
 public:
  explicit BatchQueue(size_t most) : most_(most) {}
  // False when the load has failed: no more batches are taken.
  bool push(std::vector<PendingFile>&& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < most_ || failed_; });
    if (failed_) return false;
    queue_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  bool pop(std::vector<PendingFile>& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || closed_ || failed_; });
    if (failed_ || queue_.empty()) return false;
    batch = std::move(queue_.front());
    queue_.pop_front();
    room_.notify_one();
    return true;
  }
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
  }
  void fail(const std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_) error_ = error;
    failed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }
  bool failed(std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    error = error_;
    return failed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::vector<PendingFile>> queue_;
  size_t most_;
  bool closed_ = false, failed_ = false;
  std::string error_;
};

}  // namespace

bool load_database(Sql& db, const ResultsDir& dir, const std::vector<Entry>& entries, const Source& source,
                   const Filter& filter, Diagnostics& diagnostics, LoadCounts& counts, std::string& error) {
  return load_database(db, {}, dir, entries, source, filter, diagnostics, counts, error);
}

bool load_database(Sql& db, const std::function<std::unique_ptr<Sql>()>& connect, const ResultsDir& dir,
                   const std::vector<Entry>& entries, const Source& given, const Filter& filter,
                   Diagnostics& diagnostics, LoadCounts& counts, std::string& error) {
  std::mutex told;  // the diagnostics, which the connections' threads use too
  const Loader::Note note = [&](const std::string& file, const std::string& message) {
    std::lock_guard<std::mutex> lock(told);
    diagnostics.report(file, 0, message, false);
  };
  std::vector<std::thread> workers;
  std::vector<LoadCounts> worker_counts;
  BatchQueue queue(2);
  auto finish_workers = [&] {
    queue.close();
    for (std::thread& t : workers) t.join();
    workers.clear();
    for (const LoadCounts& c : worker_counts) {
      counts.files_read += c.files_read;
      counts.files_unchanged += c.files_unchanged;
      counts.blocks_added += c.blocks_added;
      counts.blocks_completed += c.blocks_completed;
      counts.rows_added += c.rows_added;
    }
    worker_counts.clear();
  };
  try {
    Source source = given;
    if (source.zone.empty()) source.zone = process_zone();
    prepare_schema(db, source);
    const bool pg = db.dialect() == Dialect::postgres;
    if (!pg) db.begin();
    const long long station_id = station_of(db, source);
    const long long source_id = source_of(db, source, station_id);
    if (!pg) db.exec("COMMIT");
    Loader loader(db, source_id, station_id, filter, note, counts);
    const std::map<std::string, StoredFile> stored = loader.stored_files();

    // PostgreSQL: a load of more than one batch stores its batches through
    // more connections, side by side, while this one reads the next (as
    // loaders at once would: each file's row is locked while its batch
    // stores it). A connection the server refuses (too many clients) is
    // done without. SQLite has one writer.
    auto start_workers = [&] {
      std::vector<std::unique_ptr<Sql>> connections;
      try {
        for (int i = 0; i < parallel_connections; ++i) connections.push_back(connect());
      } catch (const DbError&) {
      }
      worker_counts.resize(connections.size());
      for (size_t i = 0; i < connections.size(); ++i)
        workers.emplace_back([&, i, c = std::shared_ptr<Sql>(std::move(connections[i]))] {
          try {
            Loader mine(*c, source_id, station_id, filter, note, worker_counts[i]);
            std::vector<PendingFile> batch;
            while (queue.pop(batch)) mine.store(batch);
          } catch (const DbError& e) {
            queue.fail(e.what());
          }
        });
    };
    std::vector<PendingFile> held;  // the first batch, until it is known whether a second follows
    bool more_than_one = false;
    auto store = [&](std::vector<PendingFile>& batch, bool last) {
      if (!more_than_one && !last && held.empty()) {
        held = std::move(batch);
        batch.clear();
        return;
      }
      if (!more_than_one && !held.empty() && !last) {
        more_than_one = true;
        if (pg && connect) start_workers();
      }
      for (std::vector<PendingFile>* b : {&held, &batch}) {
        if (b->empty()) continue;
        if (workers.empty()) {
          loader.store(*b);
        } else if (!queue.push(std::move(*b))) {
          std::string why;
          queue.failed(why);
          throw DbError(why);
        }
        b->clear();
      }
    };

    std::set<std::string> present;
    {
      std::lock_guard<std::mutex> lock(told);
      diagnostics.progress_start("loading", entries.size());
    }
    size_t done = 0;
    // Loaders that start at once start at different files, so that they
    // share the work instead of waiting on one another batch after batch.
    std::vector<const Entry*> order;
    for (const Entry& e : entries) order.push_back(&e);
    if (pg && !order.empty())
      std::rotate(order.begin(), order.begin() + static_cast<long>(static_cast<size_t>(getpid()) % order.size()),
                  order.end());
    std::vector<PendingFile> batch;
    size_t rows = 0;
    std::string read_error;
    for (const Entry* each : order) {
      const Entry& e = *each;
      {
        std::lock_guard<std::mutex> lock(told);
        diagnostics.progress(++done);
      }
      present.insert(e.name);
      if (!filter.in_scope(e)) continue;
      const auto it = stored.find(e.name);
      if (it != stored.end() && it->second.size == static_cast<long long>(e.size) &&
          it->second.mtime_ns == e.mtime_ns && it->second.kind == kind_name(e.kind)) {
        ++counts.files_unchanged;
        continue;
      }
      PendingFile f;
      f.entry = &e;
      if (!dir.read(e, f.bytes, read_error)) {
        std::lock_guard<std::mutex> lock(told);
        diagnostics.report(e.name, 0, "cannot be read: " + read_error);
        continue;
      }
      if (e.kind == FileKind::result) {
        f.parsed = parse_result_file(f.bytes, e.pcb_type, e.board);
        {
          std::lock_guard<std::mutex> lock(told);
          report_problems(e, f.parsed, diagnostics);
        }
        // A file of which nothing could be read is not stored as loaded:
        // the next load reads it again (and says so again).
        const bool unreadable = f.parsed.blocks.empty() &&
                                std::any_of(f.parsed.problems.begin(), f.parsed.problems.end(),
                                            [](const Problem& p) { return p.malformed; });
        if (unreadable) continue;
        for (const Block& b : f.parsed.blocks) rows += b.rows.size();
      } else {
        std::string why;
        f.flags_readable = parse_flag_line(f.bytes, f.flags, why);
        if (!f.flags_readable) {
          std::lock_guard<std::mutex> lock(told);
          diagnostics.report(e.name, 1, why);
        }
      }
      batch.push_back(std::move(f));
      if (batch.size() >= batch_files || rows >= batch_rows) {
        store(batch, false);
        rows = 0;
      }
    }
    store(batch, true);
    finish_workers();
    if (queue.failed(error)) throw DbError(error);
    diagnostics.progress_end();
    db.begin();
    for (const auto& [name, f] : stored)
      if (f.kind != kind_name(FileKind::result) && present.count(name) == 0) loader.flag_file_gone(f.id);
    loader.refresh_limits();
    db.exec("COMMIT");
    // A load that added much (a first load, a catch-up) leaves the planner
    // statistics of the tables the views read up to date, so that their
    // first queries do not take a nested loop over a 1-row estimate.
    if (counts.rows_added >= 10000) {
      if (pg)
        db.exec("ANALYZE stations, line_references, line_days, line_limits, run_days, cause_days, fault_days, blocks");
      else
        db.exec("PRAGMA optimize");
    }
  } catch (const DbError& e) {
    queue.fail(e.what());
    finish_workers();
    diagnostics.progress_end();
    error = e.what();
    return false;
  }
  return true;
}

}  // namespace report
