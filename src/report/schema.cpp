/*
 * Builds the SQL text that creates the database, for SQLite or PostgreSQL, and runs none of it
 * itself. schema_sql takes one template of tables, puts the dialect's wording in place of the
 * @...@ marks and appends what views() returns, so both databases get the same names and columns.
 * The views read the sums kept per day, the line references and the control limits, not the single
 * readings, which keeps them quick however many values are loaded. The two partition functions at
 * the end give the name and the statement of a PostgreSQL partition for one month. Nothing here
 * keeps state: the constants are fragments, and each call builds a new string.
 */
#include "report/schema.h"

#include <cstdio>
#include <cstdlib>

namespace report {

namespace {

// The tables of both databases; @ID@, @IDENTITY@, @TIME@, @DAY@, @PARTITIONED@
// and @PARTITIONS@ are the dialect's.
const char tables_template[] = R"SQL(CREATE TABLE schema_version (
  version   INTEGER NOT NULL          -- the schema's version; a newer pptest-report migrates it forward
);
CREATE TABLE stations (
  id        @ID@,
  name      TEXT NOT NULL UNIQUE,     -- --station, or the loading machine's host name: UTF-8, 1 to 64 characters
  zone      TEXT NOT NULL             -- the time zone its runs' times were taken in ('Europe/Berlin'); '' unknown
);
CREATE TABLE sources (
  id        @ID@,
  station   TEXT NOT NULL,            -- the station's name, as in stations
  directory TEXT NOT NULL,            -- the results directory, its path with links resolved
  station_id BIGINT NOT NULL REFERENCES stations (id),
  UNIQUE (station, directory)
);
CREATE TABLE settings (
  name      TEXT PRIMARY KEY,         -- 'control_baseline_days': the days the control limits come from
  value     TEXT NOT NULL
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
  station_id BIGINT NOT NULL REFERENCES stations (id),
  position  BIGINT NOT NULL,          -- byte offset of the block in its file
  length    BIGINT NOT NULL,          -- bytes of its complete lines
  hash      TEXT NOT NULL,            -- FNV-1a of its lines (each line end as one LF), 16 hex digits
  ordinal   INTEGER NOT NULL,         -- 1 for the file's first block
  file_line INTEGER NOT NULL,         -- line of the block's title
  test      TEXT NOT NULL,            -- 'Cx-Test', 'HV-Test', 'Rx-Test'
  pcb_type  TEXT NOT NULL,
  board     INTEGER NOT NULL,
  socket    INTEGER NOT NULL,         -- 1..9
  started   @TIME@,  -- date and time of the run in the station's zone; NULL without a date line
  day       @DAY@,         -- the date on the run's date line; NULL without one
  status    TEXT NOT NULL,            -- 'complete', 'key stop', 'incomplete', 'equipment fault', 'void'
  verdict   TEXT NOT NULL,            -- 'pass', 'fail', 'incomplete', 'equipment fault', 'void'
  first_run INTEGER NOT NULL,         -- 1: the connector's first judged run (by date and time, then file order)
  UNIQUE (file_id, position, hash)
);
CREATE TABLE measurements (
  id        @ID@,
  block_id  BIGINT NOT NULL,          -- the block (no foreign key, as readings': the loader keeps them whole)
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
  id             @IDENTITY@,
  measurement_id BIGINT NOT NULL,     -- the measurement (no foreign key: a million values load at COPY speed)
  day        @DAY@,        -- the run's day (PostgreSQL keeps a partition a month)
  quantity   TEXT NOT NULL,           -- the measurements column: 'cx_nf', 'rx_ohm', 'tol', ...
  value      DOUBLE PRECISION NOT NULL,
  unit       TEXT NOT NULL,           -- 'nF', 'ohm', 'V', 'nA', '%'; '' for a line number
  low_limit  DOUBLE PRECISION,        -- the limits that judged the value; NULL: none on that side
  high_limit DOUBLE PRECISION,
  verdict    TEXT                     -- 'pass', 'fail'; NULL for a value no limit judges
)@PARTITIONED@;
@PARTITIONS@CREATE TABLE warnings (
  id             @ID@,
  block_id       BIGINT NOT NULL REFERENCES blocks (id),
  measurement_id BIGINT REFERENCES measurements (id),  -- NULL: a note of the whole block
  file_line      INTEGER NOT NULL,
  text           TEXT NOT NULL
);
CREATE TABLE failures (
  id             @ID@,
  block_id       BIGINT NOT NULL REFERENCES blocks (id),
  measurement_id BIGINT REFERENCES measurements (id),  -- NULL: a note of the whole block (a key stop)
  cause          TEXT NOT NULL,       -- the warning with its number taken out, as failure_pareto has it
  value          DOUBLE PRECISION,    -- the measured value of the failure; NULL for none
  unit           TEXT                 -- its unit
);
CREATE TABLE verdicts (
  file_id   BIGINT NOT NULL REFERENCES files (id),  -- the .FLG or .OK file
  test      INTEGER NOT NULL,         -- 1 Cx-Test (F2), 2 HV-Test (F3), 3 Rx-Test (F4)
  socket    INTEGER NOT NULL,         -- 1..9; a socket not yet run has no row
  verdict   TEXT NOT NULL,            -- 'passed' or 'failed'
  PRIMARY KEY (file_id, test, socket)
);
-- The aggregates, kept at load time: each run adds to its station's day once.
-- A line's values as sums of their deviations from a reference value of the
-- line (the median of the first values loaded), so that any set of days is
-- a sum and no sum of squares cancels (line 0: the HV-Test's rows).
CREATE TABLE line_references (
  id        @ID@,
  pcb_type  TEXT NOT NULL,
  test      TEXT NOT NULL,
  line      INTEGER NOT NULL,
  name      TEXT NOT NULL,
  quantity  TEXT NOT NULL,
  unit      TEXT NOT NULL,
  reference DOUBLE PRECISION NOT NULL,
  low_limit DOUBLE PRECISION,
  high_limit DOUBLE PRECISION,
  UNIQUE (pcb_type, test, line, name, quantity)
);
CREATE TABLE line_days (              -- the values of complete, judged runs
  station_id BIGINT NOT NULL REFERENCES stations (id),
  line_id   BIGINT NOT NULL REFERENCES line_references (id),
  day       @DAY@ NOT NULL,
  n         BIGINT NOT NULL,
  sum_dev   DOUBLE PRECISION NOT NULL,  -- sum of (value - reference)
  sum_dev2  DOUBLE PRECISION NOT NULL,  -- sum of (value - reference)^2
  min       DOUBLE PRECISION,
  max       DOUBLE PRECISION,
  outside   BIGINT NOT NULL,          -- values outside their limits
  PRIMARY KEY (station_id, line_id, day)
);
CREATE TABLE run_days (
  station_id BIGINT NOT NULL REFERENCES stations (id),
  day       @DAY@ NOT NULL,
  pcb_type  TEXT NOT NULL,
  test      TEXT NOT NULL,
  runs      BIGINT NOT NULL,          -- judged runs ('pass' or 'fail')
  passed    BIGINT NOT NULL,
  first_runs BIGINT NOT NULL,         -- connectors whose first judged run this is
  first_passed BIGINT NOT NULL,
  incomplete BIGINT NOT NULL,
  equipment_faults BIGINT NOT NULL,
  no_verdict BIGINT NOT NULL,         -- runs of any other verdict (a void high-voltage run)
  PRIMARY KEY (station_id, day, pcb_type, test)
);
CREATE TABLE cause_days (             -- the failures of failed runs
  station_id BIGINT NOT NULL REFERENCES stations (id),
  day       @DAY@ NOT NULL,
  pcb_type  TEXT NOT NULL,
  test      TEXT NOT NULL,
  line      INTEGER NOT NULL,
  name      TEXT NOT NULL,
  cause     TEXT NOT NULL,
  unit      TEXT,
  failures  BIGINT NOT NULL,
  value_n   BIGINT NOT NULL,
  value_sum DOUBLE PRECISION NOT NULL,
  value_min DOUBLE PRECISION,
  value_max DOUBLE PRECISION,
  PRIMARY KEY (station_id, day, pcb_type, test, line, name, cause)
);
CREATE TABLE fault_days (             -- the messages of the rig's cards
  station_id BIGINT NOT NULL REFERENCES stations (id),
  day       @DAY@ NOT NULL,
  card      TEXT NOT NULL,
  message   TEXT NOT NULL,
  faults    BIGINT NOT NULL,
  runs      BIGINT NOT NULL,
  PRIMARY KEY (station_id, day, card, message)
);
CREATE TABLE line_limits (            -- a station's line's control limits, from its baseline
  station_id BIGINT NOT NULL REFERENCES stations (id),
  line_id   BIGINT NOT NULL REFERENCES line_references (id),
  baseline_days INTEGER NOT NULL,     -- the setting they were made with
  days      INTEGER NOT NULL,         -- days in the baseline: the first ones with data, at most baseline_days
  first_day @DAY@ NOT NULL,
  last_day  @DAY@ NOT NULL,
  centre    DOUBLE PRECISION,         -- the median of the baseline's daily means; NULL under 2 days
  sigma     DOUBLE PRECISION,         -- of a daily mean: the median moving range / 0.954; NULL for none
  PRIMARY KEY (station_id, line_id)
);
CREATE INDEX blocks_by_board ON blocks (pcb_type, board, socket);
CREATE INDEX blocks_by_station ON blocks (station_id, started);
CREATE INDEX blocks_by_day ON blocks (day);
CREATE INDEX measurements_by_block ON measurements (block_id);
CREATE INDEX readings_by_measurement ON readings@BRIN@ (measurement_id);
CREATE INDEX warnings_by_block ON warnings (block_id);
CREATE INDEX failures_by_block ON failures (block_id);
CREATE INDEX line_days_by_day ON line_days (day);
)SQL";

// Replaces each occurrence of from, left to right, in place. The search goes on after the inserted
// text, so a replacement that itself holds the mark is not expanded again and cannot loop. from
// must not be empty: an empty text is found at every position and the loop would not end.
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// Cp and Cpk from mean, sd and the limits.
const char capability[] =
    "       CASE WHEN sd > 0 AND low_limit IS NOT NULL AND high_limit IS NOT NULL\n"
    "            THEN (high_limit - low_limit) / (6 * sd) END AS cp,\n"
    "       CASE WHEN sd > 0 AND (low_limit IS NOT NULL OR high_limit IS NOT NULL) THEN\n"
    "            CASE WHEN low_limit IS NULL THEN (high_limit - mean) / (3 * sd)\n"
    "                 WHEN high_limit IS NULL OR mean - low_limit < high_limit - mean THEN (mean - low_limit) / (3 * sd)\n"
    "                 ELSE (high_limit - mean) / (3 * sd) END END AS cpk";

// Mean and sd of summed days `t` (per line_id) with their line's reference:
// the spread is none when the values are all equal (min = max), whatever
// rounding left in the sums.
const char spread[] =
    "FROM (SELECT t.*, r.pcb_type, r.test, r.line, r.name, r.quantity, r.unit, r.low_limit, r.high_limit, r.reference,\n"
    "             r.reference + t.sum_dev / t.n AS mean,\n"
    "             CASE WHEN t.n > 1 AND t.max > t.min AND t.sum_dev2 > t.sum_dev * t.sum_dev / t.n\n"
    "                  THEN sqrt((t.sum_dev2 - t.sum_dev * t.sum_dev / t.n) / (t.n - 1)) ELSE 0 END AS sd\n"
    "      FROM t JOIN line_references r ON r.id = t.line_id) s;\n";

// The sums of `from` (rows d) grouped by `group`, after `head`.
std::string line_sums(const std::string& head, const std::string& group, const std::string& from) {
  // group goes into both the select list and the GROUP BY, so the two cannot drift apart. head is
  // pasted directly in front of it and must therefore end with a comma when it is not empty.
  // PostgreSQL's sum of a BIGINT is a NUMERIC; the casts bring the counts back to BIGINT. The
  // alias d is added here, so from is a bare table name, unlike in per_station_and_all.
  return "SELECT " + head + group + ", CAST(sum(d.n) AS BIGINT) AS n, sum(d.sum_dev) AS sum_dev,\n"
         "              sum(d.sum_dev2) AS sum_dev2, min(d.min) AS min, max(d.max) AS max,\n"
         "              CAST(sum(d.outside) AS BIGINT) AS outside\n"
         "       FROM " + from + " d\n"
         "       GROUP BY " + group;
}

// Per station (NULL: all stations): the rows of `from` grouped by `group` (with d.station_id).
std::string per_station_and_all(const std::string& head, const std::string& from, const std::string& group) {
  // Two selects under one UNION ALL: the first groups by station name, the second leaves the
  // station out and so sums over all of them. Each source row is thus counted in a station's row
  // and again in the NULL row, and a query on such a view must pick one kind (station = 'A' or
  // station IS NULL) before it sums. from brings its own alias d, and group must name each column
  // of head that is not an aggregate. The column names come from the first select.
  return "            SELECT s.name AS station, " + head + "\n            FROM " + from +
         " JOIN stations s ON s.id = d.station_id\n            GROUP BY s.name, " + group +
         "\n            UNION ALL\n            SELECT NULL, " + head + "\n            FROM " + from +
         "\n            GROUP BY " + group;
}

// Returns the CREATE VIEW statements one after the other. The dialects differ in two places, both
// in line_statistics: the date arithmetic of the window's start and the hint on the per_station
// step. The order matters once: line_control selects from control_chart and must follow it.
std::string views(bool pg) {
  std::string v;
  // The windows' first days: `days` days up to and including the newest
  // day loaded; for all days (NULL) the oldest.
  const std::string window_start =
      pg ? "loaded.last_day - (column1 - 1)" : "date(loaded.last_day, '-' || (column1 - 1) || ' days')";
  // Each row of line_days joins every window that starts on or before its day, so one day can
  // count in up to six windows. With 2024-03-10 as the newest day, the 7-day window starts 7 - 1 =
  // 6 days earlier, on 2024-03-04. No upper bound is needed, as last_day is the greatest day in
  // the table. The rows for all stations are summed from per_station, which is read twice: SQLite
  // is told to compute it once, PostgreSQL to inline it so that a filter on the view can reach the
  // tables.
  v += "-- Per station (NULL: all stations), line and quantity over a window of days:\n"
       "-- `days` 1, 7, 30, 90 or 365, the days up to the newest day loaded, or NULL\n"
       "-- for all days; over complete, judged runs.\n"
       "CREATE VIEW line_statistics AS\n"
       "WITH windows AS (\n"
       "       SELECT column1 AS days, loaded.last_day,\n"
       "              CASE WHEN column1 IS NULL THEN loaded.first_day ELSE " + window_start + " END AS first_day\n"
       "       FROM (VALUES (1), (7), (30), (90), (365), (NULL)) AS v\n"
       "       CROSS JOIN (SELECT min(day) AS first_day, max(day) AS last_day FROM line_days) loaded),\n"
       "per_station AS " + (pg ? "NOT MATERIALIZED " : "MATERIALIZED ") + "(\n"
       "       SELECT s.name AS station, w.days, w.first_day, w.last_day, d.line_id, min(d.day) AS since,\n"
       "              max(d.day) AS until, CAST(sum(d.n) AS BIGINT) AS n, sum(d.sum_dev) AS sum_dev,\n"
       "              sum(d.sum_dev2) AS sum_dev2, min(d.min) AS min, max(d.max) AS max,\n"
       "              CAST(sum(d.outside) AS BIGINT) AS outside\n"
       "       FROM windows w JOIN line_days d ON d.day >= w.first_day JOIN stations s ON s.id = d.station_id\n"
       "       GROUP BY s.name, w.days, w.first_day, w.last_day, d.line_id),\n"
       "t AS (SELECT station, days, CASE WHEN days IS NULL THEN since ELSE first_day END AS since,\n"
       "             CASE WHEN days IS NULL THEN until ELSE last_day END AS until, line_id, n, sum_dev, sum_dev2, min,\n"
       "             max, outside\n"
       "      FROM per_station\n"
       "      UNION ALL\n"
       "      SELECT NULL, days, CASE WHEN days IS NULL THEN min(since) ELSE first_day END,\n"
       "             CASE WHEN days IS NULL THEN max(until) ELSE last_day END, line_id, CAST(sum(n) AS BIGINT),\n"
       "             sum(sum_dev), sum(sum_dev2), min(min), max(max), CAST(sum(outside) AS BIGINT)\n"
       "      FROM per_station GROUP BY days, first_day, last_day, line_id)\n"
       "SELECT station, days, since, until, pcb_type, test, NULLIF(line, 0) AS line, name, quantity, unit, n, mean, sd,\n"
       "       min, max, low_limit, high_limit, outside,\n";
  // Adds the cp and cpk columns, which need mean, sd and both limits in scope. With limits 90 and
  // 110, mean 104 and sd 2, cp is 20 / 12 = 1.67 and cpk takes the nearer limit: (110 - 104) / 6 =
  // 1.0. With one limit, cp is NULL and cpk uses the side there is; with sd 0 both are NULL.
  v += capability;
  v += "\n";
  // Adds the FROM part and ends the statement; it expects a WITH table named t that has line_id,
  // n, the two sums, min and max. For reference 10 and values 9, 11, 13 the deviations are -1, 1,
  // 3: sum_dev 3, sum_dev2 11, so the mean is 10 + 3 / 3 = 11 and sd is sqrt((11 - 9 / 3) / 2) =
  // 2. The comparison of the two sums keeps a difference that rounding made negative away from
  // sqrt.
  v += spread;

  // The rows of all stations can be plain sums because a line's reference does not depend on the
  // station: line_references is unique by PCB type, test, line, name and quantity. Deviations from
  // different stations are therefore measured from the same point. A reference that differed by
  // station or changed later would make the stored sums impossible to add.
  v += "-- The same per day; the additive parts make any window one GROUP BY:\n"
       "-- mean = reference + sum(sum_dev) / sum(n), variance = (sum(sum_dev2) -\n"
       "-- sum(sum_dev)^2 / sum(n)) / (sum(n) - 1).\n"
       "CREATE VIEW line_statistics_daily AS\n"
       "WITH t AS (SELECT s.name AS station, d.day, d.line_id, d.n, d.sum_dev, d.sum_dev2, d.min, d.max, d.outside\n"
       "           FROM line_days d JOIN stations s ON s.id = d.station_id WHERE d.n > 0\n"
       "           UNION ALL\n"
       "           " + line_sums("NULL AS station, ", "d.day, d.line_id", "line_days") + ")\n"
       "SELECT station, day, pcb_type, test, NULLIF(line, 0) AS line, name, quantity, unit, n, mean, sd, min, max,\n"
       "       low_limit, high_limit, outside,\n";
  v += capability;
  // These three columns are what a caller needs to join days itself: means and sds of single days
  // cannot be averaged into those of a longer window when the days hold different numbers of
  // values.
  v += ",\n       reference, sum_dev, sum_dev2\n";
  v += spread;

  // The aliases are the column names that the outer select of first_pass_yield works with, so a
  // change here needs the same change there. first_runs becomes connectors, since a connector has
  // one first judged run.
  const std::string run_sums =
      "CAST(sum(d.first_runs) AS BIGINT) AS connectors, CAST(sum(d.first_passed) AS BIGINT) AS first_passed,\n"
      "                   CAST(sum(d.runs) AS BIGINT) AS runs, CAST(sum(d.passed) AS BIGINT) AS passed,\n"
      "                   CAST(sum(d.incomplete) AS BIGINT) AS incomplete,\n"
      "                   CAST(sum(d.equipment_faults) AS BIGINT) AS equipment_faults,\n"
      "                   CAST(sum(d.no_verdict) AS BIGINT) AS no_verdict";
  // With 12 judged runs, 10 of them first runs, 8 first runs passed and 9 runs passed in all, the
  // first pass yield is 80, the retests are 12 - 10 = 2 and the run yield is 75. The factor 100.0
  // comes first so that the division is not one of integers, which would cut 8 / 10 to 0. A day
  // without first runs, or without judged runs, has NULL for that yield and not 0.
  v += "-- Per day, station (NULL: all stations), PCB type and test: the connectors\n"
       "-- first tested that day and how many of them passed at once (a retest is\n"
       "-- never a first pass), and all the day's runs.\n"
       "CREATE VIEW first_pass_yield AS\n"
       "SELECT day, station, pcb_type, test, connectors, first_passed,\n"
       "       CASE WHEN connectors > 0 THEN 100.0 * first_passed / connectors END AS first_pass_yield,\n"
       "       runs, passed, runs - connectors AS retests,\n"
       "       CASE WHEN runs > 0 THEN 100.0 * passed / runs END AS run_yield,\n"
       "       incomplete, equipment_faults, no_verdict\n"
       "FROM (\n";
  v += per_station_and_all("d.day, d.pcb_type, d.test, " + run_sums, "run_days d", "d.day, d.pcb_type, d.test");
  // Drops a day only when all its counts are zero. A day with nothing but incomplete runs or
  // equipment faults stays in the view, with NULL yields.
  v += ") t\nWHERE runs + incomplete + equipment_faults + no_verdict > 0;\n";

  // Sums over the stations without a row per station, so each run counts once here and the rows
  // may be added up freely. The condition on runs also keeps the division from meeting a zero.
  v += "-- Judged runs per day, PCB type and test, and the share that passed.\n"
       "CREATE VIEW daily_yield AS\n"
       "SELECT day, pcb_type, test, runs, passed, 100.0 * passed / runs AS yield_percent\n"
       "FROM (SELECT day, pcb_type, test, CAST(sum(runs) AS BIGINT) AS runs, CAST(sum(passed) AS BIGINT) AS passed\n"
       "      FROM run_days GROUP BY day, pcb_type, test) t\n"
       "WHERE runs > 0;\n";

  // value_n counts the values behind value_sum, separately from failures, because a failure may
  // have no measured value. The mean divides by value_n: 5 failures of which 2 carry values that
  // sum to 30 give a mean of 15, not 6.
  const std::string cause_sums =
      "CAST(sum(d.failures) AS BIGINT) AS failures, CAST(sum(d.value_n) AS BIGINT) AS value_n,\n"
      "                   sum(d.value_sum) AS value_sum, min(d.value_min) AS value_min, max(d.value_max) AS value_max";
  // Serves as the head of the select list and as the GROUP BY in both pareto views. The unit is in
  // it so that it can be selected beside the sums; rows whose unit is NULL fall into one group.
  const std::string cause_key = "d.pcb_type, d.test, d.line, d.name, d.cause, d.unit";
  v += "-- What failed runs failed on, per station (NULL: all stations), line and\n"
       "-- kind of cause: the warning with its number taken out, the measured\n"
       "-- values in columns of their own.\n"
       "CREATE VIEW failure_pareto AS\n"
       "SELECT station, pcb_type, test, NULLIF(line, 0) AS line, name, cause, unit, failures, value_min, value_max,\n"
       "       CASE WHEN value_n > 0 THEN value_sum / value_n END AS value_mean\n"
       "FROM (\n";
  v += per_station_and_all(cause_key + ",\n                   " + cause_sums, "cause_days d", cause_key);
  v += ") t\nWHERE failures > 0;\n";
  v += "-- The same per day.\n"
       "CREATE VIEW failure_pareto_daily AS\n"
       "SELECT station, day, pcb_type, test, NULLIF(line, 0) AS line, name, cause, unit, failures, value_n, value_sum,\n"
       "       value_min, value_max\n"
       "FROM (\n";
  // The day leads both the select list and the grouping, and the outer select names it in turn.
  // value_n and value_sum are passed on instead of a mean, so that a mean over several days can be
  // weighted rightly.
  v += per_station_and_all("d.day, " + cause_key + ",\n                   " + cause_sums, "cause_days d",
                           "d.day, " + cause_key);
  v += ") t\nWHERE failures > 0;\n";

  v += "-- The rig's faults per station, day, card and message.\n"
       "CREATE VIEW equipment_faults AS\n"
       "SELECT s.name AS station, d.day, d.card, d.message, d.faults, d.runs\n"
       "FROM fault_days d JOIN stations s ON s.id = d.station_id\n"
       "WHERE d.faults > 0;\n";

  // The limits are computed in the view from the stored centre and sigma: centre 50 and sigma 2
  // give 44 and 56. Where sigma is NULL both limits are NULL too, and the row still shows the
  // baseline it came from.
  v += "-- A station's lines' control limits, made at load time from their\n"
       "-- baseline: the first control_baseline_days days with data (settings;\n"
       "-- 20 without). The centre is the median of their daily means, sigma of a\n"
       "-- daily mean their median moving range / 0.954: a day of an open line in\n"
       "-- the baseline moves neither.\n"
       "CREATE VIEW control_limits AS\n"
       "SELECT s.name AS station, r.pcb_type, r.test, NULLIF(r.line, 0) AS line, r.name, r.quantity, r.unit,\n"
       "       l.baseline_days, l.days, l.first_day, l.last_day, l.centre, l.sigma,\n"
       "       l.centre - 3 * l.sigma AS lower_limit, l.centre + 3 * l.sigma AS upper_limit\n"
       "FROM line_limits l JOIN stations s ON s.id = l.station_id JOIN line_references r ON r.id = l.line_id;\n";
  // The left join keeps the days of a line that has no limits yet: centre, sigma and z are then
  // NULL and baseline is 0, as a comparison with NULL falls to the ELSE. With reference 10,
  // sum_dev 6 and n 4 the day's mean is 11.5; against centre 10.5 and sigma 0.5 that is z = 2. The
  // condition on n keeps the division by it valid.
  v += "-- Each day's mean of a station's line against its centre line and 3-sigma\n"
       "-- limits.\n"
       "CREATE VIEW control_chart AS\n"
       "SELECT s.name AS station, r.pcb_type, r.test, NULLIF(r.line, 0) AS line, r.name, r.quantity, r.unit, d.day,\n"
       "       d.n, r.reference + d.sum_dev / d.n AS mean, CASE WHEN d.day <= l.last_day THEN 1 ELSE 0 END AS baseline,\n"
       "       l.centre, l.sigma, l.centre - 3 * l.sigma AS lower_limit, l.centre + 3 * l.sigma AS upper_limit,\n"
       "       (r.reference + d.sum_dev / d.n - l.centre) / l.sigma AS z\n"
       "FROM line_days d JOIN stations s ON s.id = d.station_id JOIN line_references r ON r.id = d.line_id\n"
       "LEFT JOIN line_limits l ON l.station_id = d.station_id AND l.line_id = d.line_id\n"
       "WHERE d.n > 0;\n";

  // The day and the seven before it, on one side of the centre or beyond 1 or 2 sigma.
  auto count_of = [](const std::string& condition, int days) {
    // Builds a sum of one CASE a day, which counts the days that meet the condition. "@ > 2" over
    // 3 days gives the terms for z > 2, z1 > 2 and z2 > 2, where z is the day itself and zK the
    // K-th row before it. A day that does not exist has a NULL z; its CASE yields 0, so a short
    // history lowers the count and does not turn the whole sum into NULL.
    std::string sum;
    for (int k = 0; k < days; ++k) {
      std::string z = k == 0 ? "z" : "z" + std::to_string(k);
      // Works on a copy, since the condition with its @ is needed again for the next day. The
      // search may restart at the beginning each time because the names put in hold no @.
      std::string c = condition;
      for (size_t at = c.find("@"); at != std::string::npos; at = c.find("@")) c.replace(at, 1, z);
      sum += (k ? (k % 3 == 0 ? " +\n             " : " + ") : "") + std::string("CASE WHEN ") + c + " THEN 1 ELSE 0 END";
    }
    return sum;
  };
  auto counted = [&](const std::string& name, const std::string& condition, int days) {
    // Adds no comma after the name; the caller puts one between the columns.
    return "             " + count_of(condition, days) + "\n               AS " + name;
  };
  // The columns z1 to z7, each led by a comma because they follow c.* in the select. Seven are
  // enough for the longest rule, eight days with the day itself; a longer rule in count_of needs
  // more of them here. lag counts rows, so the day before is the last day with data and not the
  // calendar day before.
  std::string lags;
  for (int k = 1; k <= 7; ++k)
    lags += std::string(k % 4 == 0 ? ",\n                    " : ", ") + "lag(z, " + std::to_string(k) + ") OVER before AS z" +
            std::to_string(k);
  // The inner select fetches the earlier z values, the next one counts them, and the join yields a
  // row for each rule that holds, so one day can have several. With z 2.5, 1.1 and 2.3 on three
  // days, high_2 is 2 on the last and the second rule holds; with 2.5, 2.3 and 1.1 the count is 2
  // as well, but the last day is not beyond 2 and gives no row. The last rule needs no such test,
  // as a count of 8 includes the day. The names in VALUES and in the CASE must match: an unmatched
  // one falls to the ELSE and is judged as 8 in a row.
  v += "-- The Western Electric rules on the control chart: one row per station,\n"
       "-- line, quantity, day and rule broken, on the day that completes the\n"
       "-- pattern (itself beyond on that side).\n"
       "CREATE VIEW line_control AS\n"
       "SELECT station, pcb_type, test, line, name, quantity, unit, day, n, mean, centre, sigma, lower_limit,\n"
       "       upper_limit, z, rules.column1 AS rule, CASE WHEN z > 0 THEN 'high' ELSE 'low' END AS side\n"
       "FROM (SELECT l.*,\n" +
       counted("high_2", "@ > 2", 3) + ",\n" + counted("low_2", "@ < -2", 3) + ",\n" +
       counted("high_1", "@ > 1", 5) + ",\n" + counted("low_1", "@ < -1", 5) + ",\n" +
       counted("high_0", "@ > 0", 8) + ",\n" + counted("low_0", "@ < 0", 8) + "\n"
       "      FROM (SELECT c.*" + lags + "\n"
       "            FROM control_chart c WHERE c.sigma IS NOT NULL\n"
       "            WINDOW before AS (PARTITION BY station, pcb_type, test, line, name, quantity ORDER BY day)) l) c\n"
       "JOIN (VALUES ('beyond 3 sigma'), ('2 of 3 beyond 2 sigma'), ('4 of 5 beyond 1 sigma'),\n"
       "             ('8 in a row on one side')) AS rules\n"
       "  ON CASE rules.column1\n"
       "       WHEN 'beyond 3 sigma' THEN z > 3 OR z < -3\n"
       "       WHEN '2 of 3 beyond 2 sigma' THEN (z > 2 AND high_2 >= 2) OR (z < -2 AND low_2 >= 2)\n"
       "       WHEN '4 of 5 beyond 1 sigma' THEN (z > 1 AND high_1 >= 4) OR (z < -1 AND low_1 >= 4)\n"
       "       ELSE high_0 = 8 OR low_0 = 8 END;\n";
  return v;
}

}  // namespace

// Each mark is replaced throughout the template by one call. No mark is contained in another (@ID@
// does not occur in @IDENTITY@), so the order of the calls is free. A new mark in the template
// needs its call here, or it reaches the database as it stands.
std::string schema_sql(Dialect dialect) {
  std::string s = tables_template;
  const bool pg = dialect == Dialect::postgres;
  // In SQLite an INTEGER PRIMARY KEY is the row's own id and is given out when an insert leaves it
  // out. BY DEFAULT gives PostgreSQL the same behaviour: an insert may also bring its own id.
  replace_all(s, "@ID@", pg ? "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY" : "INTEGER PRIMARY KEY");
  // Used for readings alone, without a primary key in PostgreSQL: a key on a partitioned table
  // must include the partition column, and day is NULL for runs without a date line.
  replace_all(s, "@IDENTITY@", pg ? "BIGINT GENERATED BY DEFAULT AS IDENTITY" : "INTEGER PRIMARY KEY");
  replace_all(s, "@TIME@", pg ? "TIMESTAMPTZ" : "TEXT");
  // PostgreSQL: a block range index, a few pages for a million readings
  // stored in the order of their measurements, and cheap to keep up.
  replace_all(s, "@BRIN@", pg ? " USING brin" : "");
  // As text in the form YYYY-MM-DD, days sort and compare in SQLite just as dates do, which the
  // views' min, max and >= rely on.
  replace_all(s, "@DAY@", pg ? "DATE" : "TEXT");
  replace_all(s, "@PARTITIONED@", pg ? " PARTITION BY RANGE (day)" : "");
  // The mark stands right after the readings table, which must exist before a partition of it. The
  // text ends with a line end because the next CREATE TABLE follows the mark on the same line.
  replace_all(s, "@PARTITIONS@",
              pg ? "CREATE TABLE readings_undated PARTITION OF readings DEFAULT;  -- the runs without a date line\n"
                 : "");
  return s + views(pg);
}

// 2024-03-15 gives readings_2024_03. The parts are cut by position, so day must be a full
// YYYY-MM-DD; an empty day makes substr throw std::out_of_range, and runs without a date belong in
// the default partition anyway.
std::string readings_partition(const std::string& day) {
  return "readings_" + day.substr(0, 4) + "_" + day.substr(5, 2);
}

// The month's partition must exist before its first reading is inserted. Without it the row goes
// to the default partition, and PostgreSQL then refuses to create a partition for a month that has
// rows there.
std::string readings_partition_sql(const std::string& day) {
  // atoi stops at the hyphen, so the first call reads the year and the second, from the sixth
  // character, the month.
  int year = std::atoi(day.c_str());
  int month = std::atoi(day.c_str() + 5);
  char from[32], to[32];
  std::snprintf(from, sizeof from, "%04d-%02d-01", year, month);
  // The upper bound of a range partition is exclusive, so it is the first day of the next month: a
  // day in 2024-12 gives from 2024-12-01 to 2025-01-01. The start is already written at this
  // point, before month and year move on.
  if (++month > 12) month = 1, ++year;
  std::snprintf(to, sizeof to, "%04d-%02d-01", year, month);
  return "CREATE TABLE IF NOT EXISTS " + readings_partition(day) + " PARTITION OF readings FOR VALUES FROM ('" + from +
         "') TO ('" + to + "')";
}

}  // namespace report
