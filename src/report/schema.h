// The one schema of both databases, SQLite and PostgreSQL: the tables the
// loader fills, the aggregates it keeps per station and day, and the views
// over those aggregates that answer the engineer's questions.
#pragma once

#include <string>

#include "report/sql.h"

namespace report {

// The version of the schema this program writes; older ones migrate forward.
constexpr int schema_version = 3;

// The schema in the dialect: the same tables, keys and views; generated
// keys, `started` a timestamptz and `day` a date in PostgreSQL (where the
// readings are partitioned by month), ISO 8601 text in SQLite.
std::string schema_sql(Dialect dialect);

// The partition of the readings that holds the month of `day` (YYYY-MM-DD):
// its name, and the statement that makes it when it is not there.
std::string readings_partition(const std::string& day);
std::string readings_partition_sql(const std::string& day);

// The aggregated quantities, as the readings name them.
constexpr const char* aggregated_quantities = "'cx_nf', 'tol', 'rx_ohm', 'hv_bias_v', 'ihvret_na', 'ignd_na'";

}  // namespace report
