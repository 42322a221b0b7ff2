#include "report/rows.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "report/text.h"

namespace report {

namespace {

// A CSV field, quoted when it holds a comma, a quote or a line end.
void append_csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string cnn_text(const Row& row) {
  if (row.cnn == 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "C%02d", row.cnn);
  return text;
}

void append_value(std::string& out, const Row& row, int c) {
  if (!row.has(static_cast<Column>(c))) return;
  if (column_info[c].integer)
    append_int(out, static_cast<long long>(row.value[c]));
  else
    append_fixed(out, row.value[c], column_info[c].decimals);
}

}  // namespace

std::string joined_warnings(const Row& row) {
  std::string out;
  for (const Message& w : row.warnings) {
    if (!out.empty()) out += " | ";
    out += w.text;
  }
  return out;
}

std::string csv_header() {
  std::string h = "file,block,file_line,board,pcb_type,socket,test,date,time,block_status,line,name,cnn";
  for (const ColumnInfo& c : column_info) h += std::string(",") + c.name;
  h += ",warnings\r\n";
  return h;
}

void append_csv_row(std::string& out, const Entry& entry, const Block& block, const Row& row) {
  append_csv_field(out, entry.name);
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
  out += block.date;
  out += ',';
  out += block.time;
  out += ',';
  out += status_name(block.status);
  out += ',';
  if (row.line > 0) append_int(out, row.line);
  out += ',';
  append_csv_field(out, row.name);
  out += ',';
  out += cnn_text(row);
  for (int c = 0; c < column_count; ++c) {
    out += ',';
    append_value(out, row, c);
  }
  out += ',';
  append_csv_field(out, joined_warnings(row));
  out += "\r\n";
}

void append_json_row(std::string& out, const Entry& entry, const Block& block, const Row& row) {
  nlohmann::ordered_json j;
  j["file"] = entry.name;
  j["block"] = block.ordinal;
  j["file_line"] = row.file_line;
  j["board"] = block.board;
  j["pcb_type"] = std::string(1, block.pcb_type);
  j["socket"] = block.socket;
  j["test"] = test_name(block.test);
  j["date"] = block.date.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(block.date);
  j["time"] = block.time.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(block.time);
  j["block_status"] = status_name(block.status);
  j["line"] = row.line > 0 ? nlohmann::ordered_json(row.line) : nlohmann::ordered_json();
  j["name"] = row.name;
  j["cnn"] = row.cnn > 0 ? nlohmann::ordered_json(cnn_text(row)) : nlohmann::ordered_json();
  for (int c = 0; c < column_count; ++c) {
    if (!row.has(static_cast<Column>(c)))
      j[column_info[c].name] = nullptr;
    else if (column_info[c].integer)
      j[column_info[c].name] = static_cast<long long>(row.value[c]);
    else
      j[column_info[c].name] = row.value[c];
  }
  nlohmann::ordered_json warnings = nlohmann::ordered_json::array();
  for (const Message& w : row.warnings) warnings.push_back(w.text);
  j["warnings"] = std::move(warnings);
  // Text that is not UTF-8 (it cannot come from a well-formed row) is replaced, never fatal.
  out += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  out += '\n';
}

}  // namespace report
