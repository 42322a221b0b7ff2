// Every measured row as a flat record: CSV (RFC 4180, UTF-8, CR LF line
// ends) and JSON Lines carry the same fields under the same names. The
// wide form has one measured row a record (a line of the connector, or one
// of the high-voltage test's two rows); the long form one value a record,
// with its unit, the limits that judged it and its verdict.
//
// A CSV text cell that a spreadsheet would run as a formula (one that
// begins with =, +, -, @, a tab or a carriage return) gets a leading
// apostrophe, which spreadsheets show as text and do not run. Numbers are
// never text from a file: they are written from the parsed values, so a
// -0.5 stays a number a spreadsheet computes with.
#pragma once

#include <string>

#include "report/directory.h"
#include "report/result_file.h"

namespace report {

// Where the rows come from: the station that wrote the directory (given,
// or this machine's host name), the directory's resolved path and the
// station's time zone (its local times are taken in it).
struct Source {
  std::string station;
  std::string directory;
  std::string zone;
};

enum class RowForm { wide, long_form };

// The CSV header line, CR LF included.
std::string csv_header(RowForm form);
// One row as CSV lines (one, or one a value in the long form; CR LF
// included), appended to out.
void append_csv_row(std::string& out, RowForm form, const Source& source, const Entry& entry, const Block& block,
                    const Row& row);
// The same as JSON objects, one a line (LF included), appended to out.
void append_json_row(std::string& out, RowForm form, const Source& source, const Entry& entry, const Block& block,
                     const Row& row);

// The warnings of a row in one text, separated by " | ".
std::string joined_warnings(const Row& row);

// A text cell as a spreadsheet must read it: quoted when it holds a comma,
// a quote or a line end, and a formula made inert.
void append_csv_text(std::string& out, std::string_view field);

}  // namespace report
