// The sqlite command: every block, row, warning and verdict of a results
// directory in an SQLite database, loaded again without duplicates. A
// block is known by its file, its position in the file and its content:
// a block already stored is passed over, a block that changed since (it
// was still being written) replaces the stored one, and a file that grew
// adds its new blocks. Files whose size and last-write time are as stored
// are not read at all.
#pragma once

#include <string>
#include <vector>

#include "report/diagnostics.h"
#include "report/directory.h"

namespace report {

// The schema, plain SQL that PostgreSQL takes as well.
extern const char schema_sql[];

struct LoadCounts {
  int files_read = 0;
  int files_unchanged = 0;
  int blocks_added = 0;
  int blocks_replaced = 0;
  long rows_added = 0;
};

// Loads the directory into the database at db_path (created when it does
// not exist). All of it is one transaction: a load that fails leaves the
// database as it was. False with the reason when the database cannot be used.
bool load_database(const ResultsDir& dir, const std::vector<Entry>& entries, const std::string& db_path,
                   Diagnostics& diagnostics, LoadCounts& counts, std::string& error);

}  // namespace report
