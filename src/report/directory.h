// The results directory, read and never changed: its result files (.TST),
// progress flag files (.FLG) and completed boards' flag files (.OK), found
// by their names in any letter case. Files of other programs are passed
// over. Only regular files directly in the directory are read: a symbolic
// link is not followed (it could lead out of the directory), and a FIFO or
// a device is never opened in a way that could block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace report {

enum class FileKind { result, flags, complete };  // .TST, .FLG, .OK

constexpr uint64_t max_result_file_bytes = 64ull << 20;
constexpr uint64_t flag_file_read_bytes = 4096;
const char* kind_name(FileKind kind);             // "result", "flags", "complete"

struct Entry {
  std::string name;  // as in the directory
  FileKind kind;
  char pcb_type;     // upper case
  int board;
  uint64_t size;
  int64_t mtime_ns;  // last write, nanoseconds since 1970
};

// Whether a name is one of the station's (ZK4, B/F/D, four digits, .TST,
// .FLG or .OK, any letter case), and what it names.
bool classify_name(const std::string& name, FileKind& kind, char& pcb_type, int& board);

class Diagnostics;

class ResultsDir {
 public:
  ResultsDir() = default;
  ~ResultsDir();
  ResultsDir(const ResultsDir&) = delete;
  ResultsDir& operator=(const ResultsDir&) = delete;

  // Opens the directory for reading; false with the reason.
  bool open(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // The station's files, by type, board, then kind (.TST, .FLG, .OK).
  // What cannot be read as a file (a link, a FIFO, a folder named like a
  // result file) is reported and left out.
  std::vector<Entry> list(Diagnostics& diagnostics) const;

  // The bytes of one file as it stands now (a station may be appending to
  // it). A result file larger than max_result_file_bytes is refused (a
  // station's file is a few kilobytes a run: a board of nine connectors
  // tested a hundred times over is about 4 MB), so that no file, however
  // large or sparse, can exhaust the memory; of a flag file only its first
  // flag_file_read_bytes are read, as the station reads only its first line.
  bool read(const Entry& entry, std::string& bytes, std::string& error) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace report
