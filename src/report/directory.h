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

  // The bytes of one file as it stands now (a station may be appending to it).
  bool read(const Entry& entry, std::string& bytes, std::string& error) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace report
