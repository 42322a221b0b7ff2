/*
 * Turns one measured row of a block into CSV or JSON text appended to the caller's string. Both
 * formats come in two forms: the long form writes one record for each column that has a value, the
 * wide form a single record with a place for every column. The records start with the same front
 * fields, then take values from the row and limits and verdicts from judge_row. A CSV reader
 * depends on csv_header and append_csv_row being called with the same form, since the field order
 * is kept by hand in both.
 */
#include "report/rows.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "report/limits.h"
#include "report/text.h"

namespace report {

namespace {

using Json = nlohmann::ordered_json;

// NaN appends nothing, so the caller's commas leave an empty field. The integer path cuts towards
// zero: 29.9 would come out as 29.
void append_number(std::string& out, double v, int decimals, bool integer) {
  if (std::isnan(v)) return;
  if (integer)
    append_int(out, static_cast<long long>(v));
  else
    append_fixed(out, v, decimals);
}

void append_value(std::string& out, const Row& row, int c) {
  if (!row.has(static_cast<Column>(c))) return;
  append_number(out, row.value[c], column_info[c].decimals, column_info[c].integer);
}

// The limits of a wide row, each in a column of its own whose name carries its unit.
struct WideLimits {
  double tol_low = NAN, tol_high = NAN, rx_max_ohm = NAN, hv_bias_min_v = NAN, leakage_max_na = NAN;
};
// Limits that judge_row does not return stay NaN and so end up as empty fields or nulls. The two
// leakage columns share one field; if both are judged, the later one's limit stands.
WideLimits wide_limits(const Block& block, const Row& row) {
  WideLimits w;
  for (const Judgement& j : judge_row(block.test, row)) {
    if (j.column == tol) w.tol_low = j.low, w.tol_high = j.high;
    if (j.column == rx_ohm) w.rx_max_ohm = j.high;
    if (j.column == hv_bias_v) w.hv_bias_min_v = j.low;
    if (j.column == ihvret_na || j.column == ignd_na) w.leakage_max_na = j.high;
  }
  return w;
}

// The order must match the appends in append_front, field for field; a new column goes into both
// and into json_front.
constexpr const char* front_columns =
    "station,directory,file,block,file_line,board,pcb_type,socket,test,started,date,time,block_status,"
    "block_verdict,line,name,cnn";

// Writes no comma after the last field: callers put one before each field they add. Date and time
// go out unquoted, so they must not contain a comma or quote.
void append_front(std::string& out, const Source& source, const Entry& entry, const Block& block, const Row& row) {
  append_csv_text(out, source.station);
  out += ',';
  append_csv_text(out, source.directory);
  out += ',';
  append_csv_text(out, entry.name);
  out += ',';
  append_int(out, block.ordinal);
  out += ',';
  append_int(out, row.file_line);
  out += ',';
  append_int(out, block.board);
  out += ',';
  out += block.pcb_type;
  out += ',';
  append_int(out, block.socket);
  out += ',';
  out += test_name(block.test);
  out += ',';
  out += iso_timestamp(block.date, block.time);
  out += ',';
  out += block.date;
  out += ',';
  out += block.time;
  out += ',';
  out += status_name(block.status);
  out += ',';
  out += block_verdict(block);
  out += ',';
  if (row.line > 0) append_int(out, row.line);
  out += ',';
  append_csv_text(out, row.name);
  out += ',';
  out += row.cnn_text();
}

// The ordered JSON type keeps keys in the order they are assigned, which here follows the CSV
// front columns. Empty date, time and contact texts become null.
Json json_front(const Source& source, const Entry& entry, const Block& block, const Row& row) {
  Json j;
  auto or_null = [](const std::string& s) { return s.empty() ? Json() : Json(s); };
  j["station"] = source.station;
  j["directory"] = source.directory;
  j["file"] = entry.name;
  j["block"] = block.ordinal;
  j["file_line"] = row.file_line;
  j["board"] = block.board;
  // Made a string first, because a bare char would be stored as a number.
  j["pcb_type"] = std::string(1, block.pcb_type);
  j["socket"] = block.socket;
  j["test"] = test_name(block.test);
  j["started"] = or_null(iso_timestamp(block.date, block.time));
  j["date"] = or_null(block.date);
  j["time"] = or_null(block.time);
  j["block_status"] = status_name(block.status);
  j["block_verdict"] = block_verdict(block);
  j["line"] = row.line > 0 ? Json(row.line) : Json();
  j["name"] = row.name;
  j["cnn"] = or_null(row.cnn_text());
  return j;
}

Json json_number(double v) { return std::isnan(v) ? Json() : Json(v); }

// An indent of -1 keeps the object on one line, and line breaks inside texts are escaped, so each
// record is exactly one line.
void finish_json(std::string& out, const Json& j) {
  // Text that is not UTF-8 (it cannot come from a well-formed row) is replaced, never fatal.
  out += j.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
}

}  // namespace

// A field that starts with a character a spreadsheet may read as a formula gets an apostrophe in
// front and is quoted: =A1 becomes "'=A1". The apostrophe is part of the data for other readers.
// Inner quotes are doubled, so a"b becomes "a""b".
void append_csv_text(std::string& out, std::string_view field) {
  const bool formula = !field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
  if (field.find_first_of(",\"\r\n") == std::string_view::npos && !formula) {
    out += field;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string joined_warnings(const Row& row) {
  std::string out;
  for (const Message& w : row.warnings) {
    if (!out.empty()) out += " | ";
    out += w.text;
  }
  return out;
}

// The wide value columns follow column_info's order, the same index order in which append_csv_row
// writes them.
std::string csv_header(RowForm form) {
  std::string h = front_columns;
  if (form == RowForm::long_form) return h + ",quantity,value,unit,low_limit,high_limit,verdict,warnings\r\n";
  for (const ColumnInfo& c : column_info) h += std::string(",") + c.name;
  return h + ",verdict,tol_low,tol_high,rx_max_ohm,hv_bias_min_v,leakage_max_na,warnings\r\n";
}

// In the long form a row without any value adds nothing; the wide form always adds one line.
void append_csv_row(std::string& out, RowForm form, const Source& source, const Entry& entry, const Block& block,
                    const Row& row) {
  if (form == RowForm::long_form) {
    const std::vector<Judgement> judged = judge_row(block.test, row);
    for (int c = 0; c < column_count; ++c) {
      if (!row.has(static_cast<Column>(c))) continue;
      // Null for a column without a judgement: its limits and verdict stay empty, but their commas
      // are still written.
      const Judgement* j = judgement_of(judged, static_cast<Column>(c));
      append_front(out, source, entry, block, row);
      out += ',';
      out += column_info[c].name;
      out += ',';
      append_value(out, row, c);
      out += ',';
      out += column_info[c].unit;
      out += ',';
      // Limits have the value's decimals and one more (1.01 x Rmax).
      if (j) append_number(out, j->low, column_info[c].decimals + 1, false);
      out += ',';
      if (j) append_number(out, j->high, column_info[c].decimals + 1, false);
      out += ',';
      if (j) out += j->passed ? "pass" : "fail";
      out += ',';
      append_csv_text(out, joined_warnings(row));
      out += "\r\n";
    }
    return;
  }
  append_front(out, source, entry, block, row);
  for (int c = 0; c < column_count; ++c) {
    out += ',';
    append_value(out, row, c);
  }
  out += ',';
  // This judges the row alone, so it can say pass in a block whose block_verdict is incomplete.
  out += row_passed(block.test, row) ? "pass" : "fail";
  const WideLimits w = wide_limits(block, row);
  // Written through the integer path: 30.0 gives 30, and a fraction would be dropped.
  for (const double v : {w.tol_low, w.tol_high}) {
    out += ',';
    append_number(out, v, 0, true);
  }
  out += ',';
  append_number(out, w.rx_max_ohm, 4, false);
  for (const double v : {w.hv_bias_min_v, w.leakage_max_na}) {
    out += ',';
    append_number(out, v, 1, false);
  }
  out += ',';
  append_csv_text(out, joined_warnings(row));
  out += "\r\n";
}

// Unlike the CSV, warnings stay a separate array entry each, and measured values that are not
// integers are not rounded to the column's decimals.
void append_json_row(std::string& out, RowForm form, const Source& source, const Entry& entry, const Block& block,
                     const Row& row) {
  Json warnings = Json::array();
  for (const Message& w : row.warnings) warnings.push_back(w.text);
  if (form == RowForm::long_form) {
    const std::vector<Judgement> judged = judge_row(block.test, row);
    for (int c = 0; c < column_count; ++c) {
      if (!row.has(static_cast<Column>(c))) continue;
      Json j = json_front(source, entry, block, row);
      j["quantity"] = column_info[c].name;
      // The cast makes a whole number print as 3 instead of 3.0.
      j["value"] = column_info[c].integer ? Json(static_cast<long long>(row.value[c])) : Json(row.value[c]);
      j["unit"] = column_info[c].unit;
      // Set to null first so that every record has these keys in the same place; a judgement then
      // overwrites the values without moving them.
      j["low_limit"] = nullptr;
      j["high_limit"] = nullptr;
      j["verdict"] = nullptr;
      if (const Judgement* k = judgement_of(judged, static_cast<Column>(c))) {
        j["low_limit"] = json_number(k->low);
        j["high_limit"] = json_number(k->high);
        j["verdict"] = k->passed ? "pass" : "fail";
      }
      j["warnings"] = warnings;
      finish_json(out, j);
    }
    return;
  }
  Json j = json_front(source, entry, block, row);
  for (int c = 0; c < column_count; ++c) {
    // An absent value still gets its key, so all wide objects have the same set of keys.
    if (!row.has(static_cast<Column>(c)))
      j[column_info[c].name] = nullptr;
    else if (column_info[c].integer)
      j[column_info[c].name] = static_cast<long long>(row.value[c]);
    else
      j[column_info[c].name] = row.value[c];
  }
  j["verdict"] = row_passed(block.test, row) ? "pass" : "fail";
  const WideLimits w = wide_limits(block, row);
  j["tol_low"] = json_number(w.tol_low);
  j["tol_high"] = json_number(w.tol_high);
  j["rx_max_ohm"] = json_number(w.rx_max_ohm);
  j["hv_bias_min_v"] = json_number(w.hv_bias_min_v);
  j["leakage_max_na"] = json_number(w.leakage_max_na);
  j["warnings"] = std::move(warnings);
  finish_json(out, j);
}

}  // namespace report
