// The sqlite and postgres commands: every block, row, value, warning and
// verdict of a results directory in a database, SQLite or PostgreSQL, by
// one schema (schema.h), and the aggregates per station and day that its
// views read. Every row names its station and source directory, so one
// database holds many stations, and a file name seen in two directories is
// two files.
//
// A load is idempotent: a block is known by its file, its position in the
// file and its content. A block already stored is passed over; a block that
// has grown since (it was still being written) is stored whole in place of
// its beginning; any other block is added, so a file that was replaced or
// rewritten adds its new blocks and keeps its old ones: no stored run is
// ever deleted. Files whose size and last-write time are as stored are not
// read at all. The files go in batches, one transaction each, their rows
// in bulk (PostgreSQL's COPY); a file is all or nothing, and in PostgreSQL
// a file's row is locked while its batch stores it, so many loaders may
// load into one database at once (two loaders of the same file take
// turns). Each run adds to its station's aggregates exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "report/diagnostics.h"
#include "report/directory.h"
#include "report/reading.h"
#include "report/rows.h"
#include "report/schema.h"
#include "report/sql.h"

namespace report {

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
// read again by the next load. The source's station is stored with its
// zone, and a station stored with another zone is refused. False with the
// reason when the database cannot be used (the batches stored before stay
// stored; nothing of the failed batch is).
bool load_database(Sql& db, const ResultsDir& dir, const std::vector<Entry>& entries, const Source& source,
                   const Filter& filter, Diagnostics& diagnostics, LoadCounts& counts, std::string& error);
// The same; PostgreSQL stores its batches through more connections that
// `connect` opens to the same database, side by side.
bool load_database(Sql& db, const std::function<std::unique_ptr<Sql>()>& connect, const ResultsDir& dir,
                   const std::vector<Entry>& entries, const Source& source, const Filter& filter,
                   Diagnostics& diagnostics, LoadCounts& counts, std::string& error);

}  // namespace report
