// A board's result file as the station writes it: blocks appended in run
// order, each an empty line, the title with board and socket, the date and
// time line, then the test's own lines (headings, one row per measured
// line, the warnings after the rows they concern).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace report {

// The three board tests, by the index under which the flag file keeps them.
enum class Test { cx = 1, hv = 2, rx = 3 };
constexpr std::array<Test, 3> all_tests = {Test::cx, Test::hv, Test::rx};
// "Cx-Test", "HV-Test", "Rx-Test": the words of the block's title.
const char* test_name(Test test);
// The menu key of the test: "F2", "F3", "F4".
const char* test_key(Test test);

enum class BlockStatus {
  complete,     // every line of the connector (Cx, Rx) or the 5 s average (HV) is there
  key_stop,     // the test was stopped by a key and says so
  incomplete,   // a row is missing, the station says a write failed, or it ends early:
                // cut short by a power cut, or still being written
  equipment,    // a card of the rig failed (its message is in the block): the board was not tested
  void_run,     // the high voltage went off under the run (">> HV OFF : ..." in the block: the
                // station stood still, its guardian tripped or was lost): nothing was judged
};
const char* status_name(BlockStatus status);

// The numeric columns of a row, across the three tests. A column that is
// not the row's test's is NaN.
enum Column { cr_nf, cx_nf, xcon, rmax_ohm, rx_ohm, hv_bias_v, ihvret_na, ignd_na, tol, column_count };
struct ColumnInfo {
  const char* name;  // as in the CSV header, the JSON keys and the database
  int decimals;      // as the station prints it; 0 for whole numbers
  bool integer;
  const char* unit;  // "nF", "ohm", "V", "nA", "%"; "" for a line number
};
extern const ColumnInfo column_info[column_count];

// A message of the station in the file (a warning, or a note such as a key stop).
struct Message {
  int file_line;
  std::string text;  // without the blanks around it
};

// One measured line of a block, or one of the high-voltage test's two sets
// of values (the last sample of the watch phase, the 5 s average).
struct Row {
  int file_line = 0;
  int line = 0;       // line number 1..18; 0 for the high-voltage rows
  std::string name;   // the line's name, or "last sample" / "5s average"
  int cnn = 0;        // connector contact of a Cx-Test row (C01..C17); 0 elsewhere
  std::array<double, column_count> value;
  std::vector<Message> warnings;
  Row() { value.fill(NAN); }
  bool has(Column c) const { return !std::isnan(value[c]); }
  // The contact as the file names it ("C07"); "" for none.
  std::string cnn_text() const;
};

struct Block {
  Test test = Test::cx;
  char pcb_type = 'B';
  int board = 0;
  int socket = 0;
  std::string date;  // "1996-05-09"; empty when the block has no readable date line
  std::string time;  // "14:07:33"
  int ordinal = 0;     // 1 for the file's first block
  int file_line = 0;   // the title's line
  size_t position = 0;  // byte offset of the block's first line in the file
  size_t length = 0;    // bytes of the block's complete lines
  uint64_t hash = 0;    // of those bytes
  BlockStatus status = BlockStatus::incomplete;
  bool write_failed = false;  // the station filed that a write of this block failed
  bool void_run = false;      // the station filed that the run is void
  std::vector<int> missing;   // lines of the connector that have no row, in a block that goes on past them
  std::vector<Row> rows;
  std::vector<Message> notes;  // messages that follow no row

  std::string started() const { return date.empty() ? std::string() : date + " " + time; }
};

// Something in a file that does not fit the station's layout, or a note
// about a block (cut short). Malformed text is skipped, never guessed at.
struct Problem {
  int file_line;
  std::string message;
  bool malformed;  // false: a note (a block cut short, a board that differs from the name)
};

struct ParsedFile {
  std::vector<Block> blocks;
  std::vector<Problem> problems;
  bool ends_unfinished = false;  // the last block ends early (still being written, or cut for good)
};

// Reads a result file's bytes. pcb_type and board come from the file's
// name. A last line without its line end is still being written and is
// left for the next reading.
ParsedFile parse_result_file(std::string_view bytes, char pcb_type, int board);

// The line numbers a complete block of the test holds, in order: the
// capacitance test lines 1..16 (B) or 1..17 (F, D), the resistance test
// 1..18, without the lines the type does not have (12 on every type, 3 on D).
std::vector<int> expected_lines(Test test, char pcb_type);

// The one judgement of a block that every command uses (status, csv,
// json, yield, sqlite, postgres, html), as the station judges its run.
//
// Whether the block has a verdict at all: complete, or stopped by a key. An
// incomplete block, a fault of the test equipment and a void run have none.
bool block_judged(const Block& block);
// Whether a block shows a pass: it is complete, no warning stands in it,
// and every value is within its limits (for the high-voltage test the last
// sample and the 5 s average, checks the station shows on screen only).
bool block_passed(const Block& block);

// "pass", "fail", or why there is no verdict: "incomplete" (a row is
// missing or a write failed or it was cut short), "equipment fault" (the
// rig failed; the board was not tested) or "void" (the high voltage went
// off under the run).
const char* block_verdict(const Block& block);

// The limits the station judges by.
constexpr double cx_tol_limit = 30.0;         // |Tol30| above it warns
constexpr double rx_tol_limit = 0.0;          // Tol above it warns
constexpr double hv_leakage_max_na = 100.0;   // |IHVret| or |Ignd| above it: high leakage
constexpr double hv_cross_charge_min_na = 20.0;  // below it at the check moment: disconnected
constexpr double hv_bias_min_v = 450.0;       // HVBias below it: low output voltage

// Whether a message in a block is a card's of the rig, not the board's (a
// card not found or not calibrated, a converter that did not answer, a
// status a card never should give): the board was not tested.
bool is_equipment_message(std::string_view text);

// The status that the station's own lines in a block give it whatever its
// rows, as the reader judges them: a write that failed makes it incomplete,
// a card's message an equipment fault, a high-voltage run's "HV OFF" line
// void; `otherwise` when none of them stands among `messages` (the block's
// notes and its rows' warnings). For runs that an older pptest-report
// stored before it knew these lines.
BlockStatus status_by_lines(Test test, const std::vector<std::string>& messages, BlockStatus otherwise);

// FNV-1a over a block's lines, each line end (CR LF, LF or CR) taken as
// one LF: identifies a block's content from one reading to the next, and
// the same lines written with other line ends as the same content.
uint64_t content_hash(std::string_view bytes);

}  // namespace report
