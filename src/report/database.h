// The sqlite and postgres commands: every block, row, value, warning and
// verdict of a results directory in a database, SQLite or PostgreSQL, by
// one schema. Every row names its station and source directory, so one
// database holds many stations, and a file name seen in two directories is
// two files.
//
// A load is idempotent: a block is known by its file, its position in the
// file and its content. A block already stored is passed over; a block that
// has grown since (it was still being written) is stored whole in place of
// its beginning; any other block is added, so a file that was replaced or
// rewritten adds its new blocks and keeps its old ones: no stored run is
// ever deleted. Files whose size and last-write time are as stored are not
// read at all. In PostgreSQL each file is one transaction, so many
// stations may load into one database at once (two loaders of the same
// file take turns); in SQLite the whole load is one transaction.
#pragma once

#include <string>
#include <vector>

#include "report/diagnostics.h"
#include "report/directory.h"
#include "report/reading.h"
#include "report/rows.h"
#include "report/sql.h"

namespace report {

// The version of the schema this program writes; older ones migrate forward.
constexpr int schema_version = 2;

// The schema in the dialect: the same tables, keys and views; generated
// keys, and `started` a timestamptz in PostgreSQL and ISO 8601 text in SQLite.
std::string schema_sql(Dialect dialect);

struct LoadCounts {
  int files_read = 0;
  int files_unchanged = 0;
  int blocks_added = 0;
  int blocks_completed = 0;  // stored while still being written, now whole
  long rows_added = 0;
};

// Loads the directory's files into the database (its schema created, or
// migrated from an older version, first): the blocks the filter selects
// (all, for an empty one); a file of which the filter left blocks out is
// read again by the next load. False with the reason when the
// database cannot be used (in PostgreSQL the files loaded before stay
// loaded; in SQLite the database stays as it was).
bool load_database(Sql& db, const ResultsDir& dir, const std::vector<Entry>& entries, const Source& source,
                   const Filter& filter, Diagnostics& diagnostics, LoadCounts& counts, std::string& error);

}  // namespace report
