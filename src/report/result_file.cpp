// Reading a result file. Every line is taken for what its layout says it
// is: a block's title, its date and time, the column headings, a row, or a
// message of the station. A line that fits nothing where it stands is
// reported and skipped; the rest of the file is read on.
#include "report/result_file.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include "report/limits.h"
#include "report/text.h"

namespace report {

std::string Row::cnn_text() const {
  if (cnn == 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "C%02d", cnn);
  return text;
}

const ColumnInfo column_info[column_count] = {
    {"cr_nf", 0, false, "nF"},     {"cx_nf", 2, false, "nF"},     {"xcon", 0, true, ""},
    {"rmax_ohm", 3, false, "ohm"}, {"rx_ohm", 3, false, "ohm"},   {"hv_bias_v", 1, false, "V"},
    {"ihvret_na", 1, false, "nA"}, {"ignd_na", 1, false, "nA"},   {"tol", 0, true, "%"},
};

// Indexed by the test index (1..3).
const char* test_name(Test test) {
  static const char* const names[] = {"", "Cx-Test", "HV-Test", "Rx-Test"};
  return names[static_cast<int>(test)];
}

const char* test_key(Test test) {
  static const char* const keys[] = {"", "F2", "F3", "F4"};
  return keys[static_cast<int>(test)];
}

const char* status_name(BlockStatus status) {
  static const char* const names[] = {"complete", "key stop", "incomplete", "equipment fault", "void"};
  return names[static_cast<int>(status)];
}

std::vector<int> expected_lines(Test test, char pcb_type) {
  std::vector<int> out;
  if (test == Test::hv) return out;
  const int last = test == Test::rx ? 18 : pcb_type == 'B' ? 16 : 17;
  for (int line = 1; line <= last; ++line)
    if (line != 12 && !(pcb_type == 'D' && line == 3)) out.push_back(line);
  return out;
}

uint64_t content_hash(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      c = '\n';
    }
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

namespace {

// The station's fixed texts.
constexpr std::string_view cx_heading = "Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30";
constexpr std::string_view rx_heading = "Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol";
constexpr std::string_view hv_intro = ">> 500V 30s Sustain and Leakage Test :";
constexpr std::string_view hv_heading = "  HVBias [V]    IHVret [nA]    Ignd [nA]";
constexpr std::string_view hv_average = ">> 5s average :";
constexpr std::string_view key_stop_tail = "-Test stopped by a key : connector failed !";
constexpr std::string_view write_failed_line = ">> Result file error : block incomplete !";
// The line of a high-voltage run that the station made void, the high
// voltage off under it (">> HV OFF : No conversion for 612 ms : no verdict !",
// ">> HV OFF : The station stalled, its guardian switched off !").
constexpr std::string_view void_run_prefix = ">> HV OFF : ";

// ">> Cx-Test stopped by a key : connector failed !", and the same of the
// HV-Test and the Rx-Test.
bool is_key_stop(std::string_view trimmed) {
  return trimmed.size() == 5 + key_stop_tail.size() && starts_with(trimmed, ">> ") &&
         trimmed.substr(5) == key_stop_tail;
}

// " >> Line  14 not measured : stopped by a key": after a key stop, the line
// the key cut short, a note of the block (no row of it was filed).
bool is_cut_line(std::string_view trimmed) {
  constexpr std::string_view tail = " not measured : stopped by a key";
  return starts_with(trimmed, ">> Line ") && trimmed.size() > tail.size() &&
         trimmed.substr(trimmed.size() - tail.size()) == tail;
}

// A message of a card of the rig, not of the board: a card not found or
// not calibrated (">> ERROR : Rx-Test card not initiallized !"), a
// converter that did not answer (">> ERROR : ADC reading problems !",
// ">> Error ADC1601 : loop = 0x0A - no_BUSY !"), a status a card never
// should give (">> Bad Delta-T Status : 0x00").
bool is_equipment_fault(std::string_view trimmed) {
  return starts_with(trimmed, ">> ERROR : ") || starts_with(trimmed, ">> Error ADC") ||
         starts_with(trimmed, ">> Bad Delta-T Status");
}

constexpr int problems_per_file = 20;
// Longer than any line the station writes (80 columns and the line end),
// with room for a line that another program's editor lengthened.
constexpr size_t longest_line = 256;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int digits_value(std::string_view s) {
  int v = 0;
  for (const char c : s) v = v * 10 + (c - '0');
  return v;
}

bool printable_ascii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

// A number as the station prints it: an optional sign, digits, an optional
// fraction. Infinities and NaN are no measurement.
std::optional<double> number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || !(s.front() == '-' || (s.front() >= '0' && s.front() <= '9'))) return std::nullopt;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<long> whole_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The blank-separated words of a text, at most `max` (one more means too many).
std::vector<std::string_view> words(std::string_view s, size_t max) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size() && out.size() <= max) {
    while (i < s.size() && s[i] == ' ') ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// "Cx-Test : board = 0042 : socket = 3" (the HV and Rx titles end in a blank).
bool parse_title(std::string_view s, Test& test, int& board, int& socket) {
  s = trim_right(s);
  static const struct {
    std::string_view prefix;
    Test test;
  } titles[] = {{"Cx-Test : board = ", Test::cx}, {"HV-Test : board = ", Test::hv}, {"Rx-Test : board = ", Test::rx}};
  for (const auto& t : titles) {
    if (!starts_with(s, t.prefix)) continue;
    std::string_view rest = s.substr(t.prefix.size());
    constexpr std::string_view socket_word = " : socket = ";
    if (rest.size() != 4 + socket_word.size() + 1 || !all_digits(rest.substr(0, 4)) ||
        rest.substr(4, socket_word.size()) != socket_word || !all_digits(rest.substr(rest.size() - 1)))
      return false;
    test = t.test;
    board = digits_value(rest.substr(0, 4));
    socket = digits_value(rest.substr(rest.size() - 1));
    return true;
  }
  return false;
}

// "-------------------- 05/09/96 - 14:07:33 -------" into "1996-05-09" and
// "14:07:33". The station keeps two digits of the year: 80..99 are 19xx
// (the PC's dates begin in 1980), 00..79 are 20xx.
bool parse_date_line(std::string_view s, std::string& date, std::string& time) {
  s = trim_right(s);
  constexpr std::string_view head = "-------------------- ";
  constexpr std::string_view tail = " -------";
  if (s.size() != head.size() + 8 + 3 + 8 + tail.size() || !starts_with(s, head) ||
      s.substr(s.size() - tail.size()) != tail)
    return false;
  const std::string_view d = s.substr(head.size(), 8);
  const std::string_view t = s.substr(head.size() + 11, 8);
  if (s.substr(head.size() + 8, 3) != " - ") return false;
  if (d[2] != '/' || d[5] != '/' || t[2] != ':' || t[5] != ':') return false;
  for (int i : {0, 3, 6})
    if (!all_digits(d.substr(i, 2)) || !all_digits(t.substr(i, 2))) return false;
  const int month = digits_value(d.substr(0, 2)), day = digits_value(d.substr(3, 2));
  const int year2 = digits_value(d.substr(6, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || digits_value(t.substr(0, 2)) > 23 ||
      digits_value(t.substr(3, 2)) > 59 || digits_value(t.substr(6, 2)) > 59)
    return false;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year2 < 80 ? 2000 + year2 : 1900 + year2, month, day);
  date = text;
  time = std::string(t);
  return true;
}

// The line number and name at the front of a row: the number right-aligned
// in 3 columns at `at`, blanks, then the 8-character name.
bool row_front(std::string_view s, size_t at, size_t gap, int max_line, int& line, std::string& name) {
  const size_t name_at = at + 3 + gap;
  if (s.size() < name_at + 8 + 1 || s[name_at + 8] != ' ') return false;
  for (size_t i = 0; i < at; ++i)
    if (s[i] != ' ') return false;
  for (size_t i = at + 3; i < name_at; ++i)
    if (s[i] != ' ') return false;
  const std::string_view number_field = trim(s.substr(at, 3));
  if (!all_digits(number_field)) return false;
  line = digits_value(number_field);
  if (line < 1 || line > max_line) return false;
  name = std::string(trim_right(s.substr(name_at, 8)));
  return !name.empty() && name.front() != ' ';
}

// "% 3d    %8s   % 5.0f   % 8.2f   C%02d  % 3d   %+ 5d"
bool parse_cx_row(std::string_view s, Row& row) {
  if (!row_front(s, 0, 4, 17, row.line, row.name)) return false;
  const auto w = words(s.substr(15), 5);
  if (w.size() != 5 || w[2].size() < 2 || w[2][0] != 'C' || !all_digits(w[2].substr(1))) return false;
  const auto cr = number(w[0]), cx = number(w[1]);
  const auto joined = whole_number(w[3]), deviation = whole_number(w[4]);
  if (!cr || !cx || !joined || !deviation) return false;
  row.value[cr_nf] = *cr;
  row.value[cx_nf] = *cx;
  row.cnn = digits_value(w[2].substr(1));
  row.value[xcon] = static_cast<double>(*joined);
  row.value[tol] = static_cast<double>(*deviation);
  return true;
}

// " % 3d  %8s      % 5.3f    %+ 7.3f     %+ 5d "
bool parse_rx_row(std::string_view s, Row& row) {
  if (!row_front(s, 1, 2, 18, row.line, row.name)) return false;
  const auto w = words(s.substr(14), 3);
  if (w.size() != 3) return false;
  const auto rmax = number(w[0]), rx = number(w[1]);
  const auto t = whole_number(w[2]);
  if (!rmax || !rx || !t) return false;
  row.value[rmax_ohm] = *rmax;
  row.value[rx_ohm] = *rx;
  row.value[tol] = static_cast<double>(*t);
  return true;
}

// "   %+ 7.1f       %+ 7.1f      %+ 7.1f": HVBias, IHVret, Ignd.
bool parse_hv_values(std::string_view s, Row& row) {
  const auto w = words(s, 3);
  if (w.size() != 3) return false;
  const auto bias = number(w[0]), ret = number(w[1]), gnd = number(w[2]);
  if (!bias || !ret || !gnd) return false;
  row.value[hv_bias_v] = *bias;
  row.value[ihvret_na] = *ret;
  row.value[ignd_na] = *gnd;
  return true;
}

bool is_message(std::string_view trimmed) {
  return starts_with(trimmed, ">>") || starts_with(trimmed, "WARNING") || starts_with(trimmed, "Warning");
}

class Parser {
 public:
  Parser(std::string_view bytes, char pcb_type, int board) : bytes_(bytes), pcb_type_(pcb_type), board_(board) {}

  ParsedFile run() {
    size_t at = 0;
    int line_no = 0;
    constexpr size_t none = std::string_view::npos;
    size_t empty_line_at = none;  // an empty line that may open the next block
    while (at < bytes_.size()) {
      // A line ends in CR LF (as the station writes it), LF or CR alone (a
      // file that went through another system's hands).
      const size_t end = bytes_.find_first_of("\r\n", at);
      if (end == std::string_view::npos) {
        // Still being written; but no line of the station is that long.
        if (bytes_.size() - at > longest_line)
          problem(line_no + 1, "a line without its end, " + std::to_string(bytes_.size() - at) +
                                   " bytes: longer than any line the station writes, not read");
        break;
      }
      ++line_no;
      const std::string_view line = bytes_.substr(at, end - at);
      const size_t next = end + (bytes_[end] == '\r' && end + 1 < bytes_.size() && bytes_[end + 1] == '\n' ? 2 : 1);
      Test test;
      int board = 0, socket = 0;
      if (parse_title(line, test, board, socket)) {
        start_block(empty_line_at != none ? empty_line_at : at, line_no, test, board, socket);
        empty_line_at = none;
      } else if (trim(line).empty()) {
        empty_line_at = at;
      } else {
        empty_line_at = none;
        body_line(line, line_no);
      }
      at = next;
      complete_end_ = empty_line_at != none ? empty_line_at : at;
    }
    finish_block(complete_end_, true);
    if (problem_count_ > problems_per_file)
      out_.problems.push_back({line_no, "and " + std::to_string(problem_count_ - problems_per_file) +
                                            " more lines that fit no layout of the station", true});
    return std::move(out_);
  }

 private:
  enum class Expect { date, heading, body };

  void problem(int line_no, std::string message, bool malformed = true) {
    if (malformed && ++problem_count_ > problems_per_file) return;
    out_.problems.push_back({line_no, std::move(message), malformed});
  }

  void unreadable(int line_no, std::string_view line, const char* where) {
    std::string shown(line.substr(0, 60));
    problem(line_no, std::string(where) + ": \"" + printable(shown) + (line.size() > 60 ? "...\"" : "\""));
  }

  void start_block(size_t position, int line_no, Test test, int board, int socket) {
    finish_block(position, false);
    Block b;
    b.test = test;
    b.pcb_type = pcb_type_;
    b.board = board;
    b.socket = socket;
    b.ordinal = static_cast<int>(out_.blocks.size()) + 1;
    b.file_line = line_no;
    b.position = position;
    if (board != board_) {
      char note[96];
      std::snprintf(note, sizeof note, "the block is of board %04d, the file's name of board %04d", board, board_);
      problem(line_no, note, false);
    }
    block_ = std::move(b);
    expect_ = Expect::date;
    hv_average_next_ = false;
    held_.clear();
  }

  // Ends the block under way at `end`, the start of the next block or the
  // end of the file's last complete line.
  void finish_block(size_t end, bool last) {
    if (!block_) return;
    Block& b = *block_;
    b.length = end - b.position;
    b.hash = content_hash(bytes_.substr(b.position, b.length));
    for (Message& m : held_) b.notes.push_back(std::move(m));
    held_.clear();
    bool whole = false;
    if (b.test == Test::hv) {
      whole = !b.rows.empty() && b.rows.back().name == "5s average";
    } else {
      // Every line of the connector, each once and in order: a row the disk
      // never got (a write that failed and a later one that got past it)
      // leaves a gap.
      const std::vector<int> expected = expected_lines(b.test, pcb_type_);
      size_t e = 0;
      for (const Row& r : b.rows) {
        while (e < expected.size() && expected[e] < r.line) b.missing.push_back(expected[e++]);
        if (e < expected.size() && expected[e] == r.line) ++e;
      }
      whole = b.missing.empty() && e == expected.size() && b.rows.size() == expected.size();
    }
    const std::string what = std::string(test_name(b.test)) + " block of socket " + std::to_string(b.socket);
    if (b.write_failed)
      b.status = BlockStatus::incomplete;
    else if (b.void_run && b.status != BlockStatus::equipment)
      b.status = BlockStatus::void_run;
    else if (b.status != BlockStatus::equipment && b.status != BlockStatus::key_stop)
      b.status = whole ? BlockStatus::complete : BlockStatus::incomplete;
    if (!b.missing.empty()) {
      std::string lines;
      for (const int l : b.missing) lines += (lines.empty() ? "" : ", ") + std::to_string(l);
      problem(b.file_line, what + " lacks the row of line " + lines + ": incomplete", false);
    } else if (b.write_failed) {
      problem(b.file_line, what + ": the station filed that a write failed: incomplete", false);
    } else if (!last && b.status == BlockStatus::incomplete) {
      problem(b.file_line, what + " is cut short (a later block follows it)", false);
    }
    out_.ends_unfinished = last && b.status == BlockStatus::incomplete && b.missing.empty() && !b.write_failed;
    out_.blocks.push_back(std::move(b));
    block_.reset();
  }

  void body_line(std::string_view line, int line_no) {
    if (!block_) {
      unreadable(line_no, line, "a line before the first block");
      return;
    }
    if (!printable_ascii(line)) {
      unreadable(line_no, line, "a line with bytes the station never writes");
      return;
    }
    Block& b = *block_;
    if (expect_ == Expect::date) {
      expect_ = Expect::heading;
      if (parse_date_line(line, b.date, b.time)) return;
      problem(line_no, std::string(test_name(b.test)) + " block without its date and time line");
    }
    const std::string_view trimmed = trim(line);
    if (is_key_stop(trimmed) && starts_with(trimmed.substr(3), test_name(b.test))) {
      b.notes.push_back({line_no, std::string(trimmed)});
      if (b.status != BlockStatus::equipment) b.status = BlockStatus::key_stop;
      return;
    }
    if (is_cut_line(trimmed)) {
      b.notes.push_back({line_no, std::string(trimmed)});
      return;
    }
    if (trimmed == write_failed_line) {
      b.notes.push_back({line_no, std::string(trimmed)});
      b.write_failed = true;
      return;
    }
    if (b.test == Test::hv && starts_with(trimmed, void_run_prefix)) {
      b.notes.push_back({line_no, std::string(trimmed)});
      b.void_run = true;
      return;
    }
    if (is_equipment_fault(trimmed)) {
      b.notes.push_back({line_no, std::string(trimmed)});
      b.status = BlockStatus::equipment;
      return;
    }
    if (b.test == Test::hv)
      hv_line(b, line, trimmed, line_no);
    else
      table_line(b, line, trimmed, line_no);
  }

  void heading_expected(Block& b, int line_no) {
    if (expect_ == Expect::heading) {
      problem(line_no, std::string(test_name(b.test)) + " block without its column headings");
      expect_ = Expect::body;
    }
  }

  void message(Block& b, std::string_view trimmed, int line_no) {
    Message m{line_no, std::string(trimmed)};
    if (!b.rows.empty())
      b.rows.back().warnings.push_back(std::move(m));
    else
      held_.push_back(std::move(m));
  }

  void add_row(Block& b, Row&& row, std::string_view line, int line_no) {
    if (!b.rows.empty() && row.line <= b.rows.back().line && b.test != Test::hv) {
      unreadable(line_no, line, "a row out of line order");
      return;
    }
    row.file_line = line_no;
    b.rows.push_back(std::move(row));
  }

  // A line of the capacitance or the resistance test: the headings, a row
  // of one line of the connector, or a message after its row.
  void table_line(Block& b, std::string_view line, std::string_view trimmed, int line_no) {
    const bool cx = b.test == Test::cx;
    if (trim_right(line) == (cx ? cx_heading : rx_heading) && expect_ == Expect::heading) {
      expect_ = Expect::body;
      return;
    }
    if (is_message(trimmed)) return message(b, trimmed, line_no);
    Row row;
    if (cx ? parse_cx_row(line, row) : parse_rx_row(line, row)) {
      heading_expected(b, line_no);
      return add_row(b, std::move(row), line, line_no);
    }
    unreadable(line_no, line, cx ? "not a line of a Cx-Test block" : "not a line of an Rx-Test block");
  }

  // The high-voltage block: its title line, the warnings of the check
  // moment, the headings and the last sample of the watch phase, then the
  // 5 s average.
  void hv_line(Block& b, std::string_view line, std::string_view trimmed, int line_no) {
    if (trimmed == hv_intro && expect_ == Expect::heading) return;
    if (trim_right(line) == hv_heading && b.rows.empty()) {
      expect_ = Expect::body;
      return;
    }
    if (trimmed == hv_average && b.rows.size() == 1 && !hv_average_next_) {
      hv_average_next_ = true;
      return;
    }
    if (is_message(trimmed)) return message(b, trimmed, line_no);
    Row row;
    if (expect_ == Expect::body && b.rows.size() < 2 && (b.rows.empty() || hv_average_next_) &&
        parse_hv_values(line, row)) {
      row.name = b.rows.empty() ? "last sample" : "5s average";
      if (b.rows.empty()) {
        // The check moment's warnings belong to the watch phase.
        row.warnings = std::move(held_);
        held_.clear();
      }
      return add_row(b, std::move(row), line, line_no);
    }
    unreadable(line_no, line, "not a line of an HV-Test block");
  }

  std::string_view bytes_;
  char pcb_type_;
  int board_;
  ParsedFile out_;
  std::optional<Block> block_;
  Expect expect_ = Expect::date;
  bool hv_average_next_ = false;
  std::vector<Message> held_;  // messages waiting for their row
  int problem_count_ = 0;
  size_t complete_end_ = 0;  // end of the last complete line that belongs to the block under way
};

}  // namespace

bool is_equipment_message(std::string_view text) { return is_equipment_fault(trim(text)); }

BlockStatus status_by_lines(Test test, const std::vector<std::string>& messages, BlockStatus otherwise) {
  bool write_failed = false, equipment = false, void_run = false;
  for (const std::string& m : messages) {
    const std::string_view t = trim(m);
    write_failed = write_failed || t == write_failed_line;
    equipment = equipment || is_equipment_fault(t);
    void_run = void_run || (test == Test::hv && starts_with(t, void_run_prefix));
  }
  // The order of the block's judgement: a failed write before all, a card's
  // message before a void run.
  if (write_failed) return BlockStatus::incomplete;
  if (equipment) return BlockStatus::equipment;
  if (void_run) return BlockStatus::void_run;
  return otherwise;
}

ParsedFile parse_result_file(std::string_view bytes, char pcb_type, int board) {
  return Parser(bytes, pcb_type, board).run();
}

bool block_judged(const Block& block) {
  return block.status == BlockStatus::complete || block.status == BlockStatus::key_stop;
}

bool block_passed(const Block& block) {
  if (block.status != BlockStatus::complete || !block.notes.empty()) return false;
  for (const Row& r : block.rows)
    if (!row_passed(block.test, r)) return false;
  return true;
}

const char* block_verdict(const Block& block) {
  switch (block.status) {
    case BlockStatus::incomplete: return "incomplete";
    case BlockStatus::equipment: return "equipment fault";
    case BlockStatus::void_run: return "void";
    default: return block_passed(block) ? "pass" : "fail";
  }
}

}  // namespace report
