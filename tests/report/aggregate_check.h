// The aggregates a database keeps, computed again from its stored rows:
// after any sequence of loads they must agree (each run's part added once,
// taken back when its whole block replaced it), and every connector has one
// first run, its earliest judged one.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "report/sql.h"

namespace aggregate_check {

using Row = std::vector<std::string>;

// Reads the whole result of a query as text, in the query's own row order. The caller gives the
// number of columns, which must not exceed what the query selects. A null becomes the word NULL,
// so that expect_same can tell it from a number.
inline std::vector<Row> table(report::Sql& db, const std::string& sql, int columns) {
  std::vector<Row> out;
  auto q = db.prepare(sql);
  while (q->step()) {
    Row row;
    for (int c = 0; c < columns; ++c) row.push_back(q->is_null(c) ? "NULL" : q->text(c));
    out.push_back(row);
  }
  return out;
}

// The rows of two queries with the same key columns (the first `keys`),
// the rest numbers that agree within rounding.
inline void expect_same(report::Sql& db, const std::string& kept, const std::string& computed, int keys, int columns,
                        const char* what) {
  // Names the table being compared in each failure reported below.
  SCOPED_TRACE(what);
  // Rows are paired by key, so neither query needs an ORDER BY. Rows with the same key would
  // overwrite one another, so the key columns must identify a row. There must be at least two of
  // them, as the messages print key[0] and key[1].
  std::map<Row, Row> a, b;
  for (const Row& r : table(db, kept, columns)) a[Row(r.begin(), r.begin() + keys)] = Row(r.begin() + keys, r.end());
  for (const Row& r : table(db, computed, columns)) b[Row(r.begin(), r.begin() + keys)] = Row(r.begin() + keys, r.end());
  // The loop below walks only the computed rows; a kept row with no counterpart shows up here
  // alone.
  EXPECT_EQ(a.size(), b.size());
  for (const auto& [key, values] : b) {
    const auto it = a.find(key);
    // Ends only this function on a missing row: the caller goes on to its next comparison.
    ASSERT_NE(it, a.end()) << key[0] << " " << key[1];
    for (size_t i = 0; i < values.size(); ++i) {
      // A null matches only a null, and must be handled before std::stod, which throws on text
      // that is no number.
      if (values[i] == "NULL" || it->second[i] == "NULL") {
        EXPECT_EQ(it->second[i], values[i]) << key[1] << " column " << i;
        continue;
      }
      const double x = std::stod(it->second[i]), y = std::stod(values[i]);
      // The tolerance is relative above 1 and absolute below it: 0.005 for a sum of 5000000, 1e-9
      // for 0.2.
      EXPECT_LE(std::fabs(x - y), 1e-9 * std::max(1.0, std::fabs(y))) << key[1] << " column " << i << ": " << x << " " << y;
    }
  }
}

inline void expect_aggregates_as_rows(report::Sql& db) {
  const bool pg = db.dialect() == report::Dialect::postgres;
  // All of the readings at once: joined by hashing, not looked up one by one.
  if (pg) db.exec("SET enable_nestloop = off");
  // Both sides of a comparison format the day alike, since it is part of the key and is matched as
  // text.
  const std::string day = pg ? "to_char(day, 'YYYY-MM-DD')" : "day";
  const std::string b_day = pg ? "to_char(b.day, 'YYYY-MM-DD')" : "b.day";
  expect_same(db,
              "SELECT station_id, " + day + ", pcb_type, test, runs, passed, first_runs, first_passed, incomplete, "
              "equipment_faults, no_verdict FROM run_days WHERE runs + incomplete + equipment_faults + no_verdict > 0",
              "SELECT station_id, " + day + ", pcb_type, test, sum(CASE WHEN verdict IN ('pass', 'fail') THEN 1 ELSE 0 "
              "END), sum(CASE WHEN verdict = 'pass' THEN 1 ELSE 0 END), sum(CASE WHEN verdict IN ('pass', 'fail') THEN "
              "first_run ELSE 0 END), sum(CASE WHEN verdict = 'pass' THEN first_run ELSE 0 END), sum(CASE WHEN verdict "
              "= 'incomplete' THEN 1 ELSE 0 END), sum(CASE WHEN verdict = 'equipment fault' THEN 1 ELSE 0 END), "
              "sum(CASE WHEN verdict NOT IN ('pass', 'fail', 'incomplete', 'equipment fault') THEN 1 ELSE 0 END) FROM "
              "blocks WHERE day IS NOT NULL GROUP BY station_id, day, pcb_type, test",
              4, 11, "run_days");
  // The sums are of deviations from the line's reference: with reference 5.0, readings of 5.1 and
  // 4.8 give n 2, sum_dev -0.1, sum_dev2 0.05, min 4.8 and max 5.1. Rows with n at 0 are left out,
  // because grouping yields no row for them.
  expect_same(db,
              "SELECT station_id, " + day + ", line_id, n, sum_dev, sum_dev2, min, max, outside FROM line_days WHERE n > 0",
              "SELECT b.station_id, " + b_day + ", l.id, count(*), sum(r.value - l.reference), sum((r.value - "
              "l.reference) * (r.value - l.reference)), min(r.value), max(r.value), sum(CASE WHEN r.verdict = 'fail' "
              "THEN 1 ELSE 0 END) FROM readings r JOIN measurements m ON m.id = r.measurement_id JOIN blocks b ON b.id = "
              "m.block_id JOIN line_references l ON l.pcb_type = b.pcb_type AND l.test = b.test AND l.line = "
              "coalesce(m.line, 0) AND l.name = m.name AND l.quantity = r.quantity WHERE b.status = 'complete' AND "
              "b.verdict IN ('pass', 'fail') AND b.day IS NOT NULL GROUP BY b.station_id, b.day, l.id",
              3, 9, "line_days");
  expect_same(db,
              "SELECT station_id, " + day + ", pcb_type, test, line, name, cause, failures, value_n, value_sum, "
              "value_min, value_max FROM cause_days WHERE failures > 0",
              "SELECT b.station_id, " + b_day + ", b.pcb_type, b.test, coalesce(m.line, 0), coalesce(m.name, ''), "
              "f.cause, count(*), count(f.value), coalesce(sum(f.value), 0), min(f.value), max(f.value) FROM failures f "
              "JOIN blocks b ON b.id = f.block_id LEFT JOIN measurements m ON m.id = f.measurement_id WHERE b.verdict = "
              "'fail' AND b.day IS NOT NULL GROUP BY b.station_id, b.day, b.pcb_type, b.test, coalesce(m.line, 0), "
              "coalesce(m.name, ''), f.cause",
              7, 12, "cause_days");
  // Every failed run's failures are there, and no other run's.
  EXPECT_EQ(table(db, "SELECT count(*) FROM failures f JOIN blocks b ON b.id = f.block_id WHERE b.verdict <> 'fail'", 1)[0][0],
            "0");
  // One first run a connector: its earliest judged run with a date.
  const std::string epoch = pg ? "extract(epoch FROM @.started)" : "CAST(strftime('%s', @.started) AS INTEGER)";
  auto at = [&](const char* alias) {
    std::string s = epoch;
    s.replace(s.find('@'), 1, alias);
    return s;
  };
  // Counts the first runs that are wrongly marked: not judged, undated, or preceded by a judged,
  // dated run of the same file, test and socket. At equal times the lower position comes first, so
  // of positions 3 and 5 a mark on 5 is counted.
  EXPECT_EQ(table(db,
                  "SELECT count(*) FROM blocks b WHERE b.first_run = 1 AND (b.verdict NOT IN ('pass', 'fail') OR b.day "
                  "IS NULL OR EXISTS (SELECT 1 FROM blocks e WHERE e.file_id = b.file_id AND e.test = b.test AND "
                  "e.socket = b.socket AND e.verdict IN ('pass', 'fail') AND e.day IS NOT NULL AND (" + at("e") + " < " +
                      at("b") + " OR (" + at("e") + " = " + at("b") + " AND e.position < b.position))))",
                  1)[0][0],
            "0");
  // The query above would also pass with no marks at all; equal counts here show that no connector
  // with a judged run lacks one.
  EXPECT_EQ(table(db, "SELECT count(*) FROM blocks WHERE first_run = 1", 1)[0][0],
            table(db, "SELECT count(*) FROM (SELECT DISTINCT file_id, test, socket FROM blocks WHERE verdict IN ('pass', "
                      "'fail') AND day IS NOT NULL) c", 1)[0][0]);
  // The setting lasts for the session, so later queries on this connection would otherwise be
  // planned with it too.
  if (pg) db.exec("RESET enable_nestloop");
}

}  // namespace aggregate_check
