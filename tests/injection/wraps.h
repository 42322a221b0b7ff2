// Faults on demand for the roads a working machine never takes: this test
// program is linked with -Wl,--wrap for the C library's file calls and for
// every libieee1284 call the platform makes, so the platform's own code runs
// against a disk that fails a write or a close, a file system without
// no-replace renames or hard links, and a parallel-port library that fails
// where a real one can.
//
// A file fault names the file (in the current directory) whose calls fail;
// every other call goes to the C library unchanged. The port library is
// replaced as a whole by a fake whose ports are set up by the test.
#pragma once

#include <ieee1284.h>

#include <string>
#include <vector>

namespace injection {

// One C library call that fails with error for the file called name (its
// descriptor's name), from the call numbered skip on (0: the first).
struct FileFault {
  std::string name;
  int error = 0;  // 0: no fault
  int skip = 0;
};

struct FileFaults {
  FileFault write;  // write(2) on the file's descriptor
  // A reader that reads no more (a stopped FIFO reader, a terminal that
  // takes nothing): write(2) on the file named stalled waits for ever on a
  // descriptor that waits, and fails with EAGAIN on one opened O_NONBLOCK.
  std::string stalled;
  FileFault fsync;
  FileFault close;  // the descriptor is closed all the same, as Linux does
  // dos_rename's system calls: the error each one fails with (0: none).
  int renameat2_error = 0;
  int link_error = 0;
  FileFault unlink;  // by the name unlinked
  int rename_calls = 0;  // calls of rename(2), the last fallback
};
FileFaults& file_faults();

// A port of the fake libieee1284, as ieee1284_find_ports reports it. The
// registers hold IEEE 1284 line levels, as the library reads and writes
// them (not the PC's raw register values).
struct FakePort {
  std::string name = "parport0";
  unsigned long base = 0x378;
  std::string filename;  // the device file the library names, or none
  int open_result = E1284_OK;
  // An open with F1284_EXCL where open_result is E1284_OK: E1284_OK as on
  // ppdev, E1284_NOTAVAIL as the direct-I/O methods refuse it.
  int exclusive_open_result = E1284_OK;
  int claim_result = E1284_OK;
  int claim_errno = 0;  // errno after a failed claim (for E1284_SYS)
  int read_result = E1284_OK;  // a negative value: every read fails with it
  unsigned char data = 0, status = 0, control = 0;
  bool data_echoes = true;  // the data register reads back what was written
  // What the library was asked to do.
  int opens = 0, opened = 0, open_flags = -1, claims = 0, releases = 0, closes = 0;
  bool asked_capabilities = false;
  std::vector<unsigned char> control_writes;  // as the library got them
};

struct FakeLibrary {
  int find_result = E1284_OK;
  int find_errno = 0;  // errno after a failed find (for E1284_SYS)
  std::vector<FakePort> ports;
  int finds = 0, frees = 0;
};
FakeLibrary& fake_library();

// Everything back to no faults and no ports.
void reset();

}  // namespace injection
