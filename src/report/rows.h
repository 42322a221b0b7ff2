// Every measured row as a flat record: CSV (RFC 4180, UTF-8, CR LF line
// ends) and JSON Lines carry the same fields under the same names.
#pragma once

#include <string>

#include "report/directory.h"
#include "report/result_file.h"

namespace report {

// The CSV header line, CR LF included.
std::string csv_header();
// One row as a CSV line (CR LF included), appended to out.
void append_csv_row(std::string& out, const Entry& entry, const Block& block, const Row& row);
// One row as a JSON object on one line (LF included), appended to out.
void append_json_row(std::string& out, const Entry& entry, const Block& block, const Row& row);

// The warnings of a row in one text, separated by " | ".
std::string joined_warnings(const Row& row);

}  // namespace report
