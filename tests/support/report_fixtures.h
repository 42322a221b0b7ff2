// Result and flag files made by hand for the report's tests and benchmark,
// byte for byte as the station writes them: CR LF line ends, the block
// header (an empty line, the title, the date and time line), the rows in
// the tests' own formats and the warnings after their rows. The line names
// and references come from the station's own line table.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "measure/line_table.h"

namespace report_fixtures {

inline std::string line(const std::string& text) { return text + "\r\n"; }

// The block header: "\n%s\n" with the title, then the date and time line.
inline std::string header(const char* test, int board, int socket, const char* date = "05/09/96",
                          const char* time = "14:07:33") {
  char title[64], stamp[64];
  // The Cx title ends at the socket; the HV and Rx titles end in a blank.
  std::snprintf(title, sizeof title, "%s : board = %04d : socket = %1d%s", test, board, socket,
                std::string(test) == "Cx-Test" ? "" : " ");
  std::snprintf(stamp, sizeof stamp, "-------------------- %s - %s -------", date, time);
  return line("") + line(title) + line(stamp);
}

inline std::string cx_heading() { return line("Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30"); }

inline std::string cx_row(int number, double cr, double cx, int xcon, int tol) {
  char text[96];
  const patch_line& l = line_table[number - 1];
  std::snprintf(text, sizeof text, "% 3d    %8.8s   % 5.0f   % 8.2f   C%02d  % 3d   %+5d", number, l.name, cr, cx,
                static_cast<int>(l.cnn), xcon, tol);
  return line(text);
}

inline std::string rx_heading() { return line("Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol"); }

inline std::string rx_row(int number, double rx, int tol) {
  char text[96];
  const patch_line& l = line_table[number - 1];
  std::snprintf(text, sizeof text, " % 3d  %8.8s      % 5.3f    %+7.3f     %+5d ", number, l.name,
                static_cast<double>(l.rmax_ohm), rx, tol);
  return line(text);
}

inline std::string rx_warning(int number, bool disconnected) {
  char text[64];
  std::snprintf(text, sizeof text, disconnected ? "Warning :  Line %3d disconnected ???" : "Warning :  Line %3d out of tollerance !", number);
  return line(text);
}

struct HvValues {
  double bias, ihvret, ignd;
};

// The high-voltage block: the check moment's warnings (written), the last
// sample of the watch phase and the 5 s average.
inline std::string hv_block(int board, int socket, HvValues last, HvValues average, bool low_cross_charge = false,
                            const char* date = "05/09/96", const char* time = "14:08:10") {
  std::string s = header("HV-Test", board, socket, date, time) + line(">> 500V 30s Sustain and Leakage Test : ");
  char text[96];
  if (low_cross_charge) {
    std::snprintf(text, sizeof text, "WARNING : Low cross-charge, < % 3.0f nA : Disconnected ???", 20.0);
    s += line(text);
  }
  if (last.bias < 450.0) {
    std::snprintf(text, sizeof text, "WARNING : Low output voltage : %+7.1f V !", last.bias);
    s += line(text);
  }
  s += line("  HVBias [V]    IHVret [nA]    Ignd [nA]");
  std::snprintf(text, sizeof text, "   %+7.1f       %+7.1f      %+7.1f", last.bias, last.ihvret, last.ignd);
  s += line(text);
  std::snprintf(text, sizeof text, "   %+7.1f       %+7.1f      %+7.1f ", average.bias, average.ihvret,
                average.ignd);
  s += line(">> 5s average :") + line(text);
  return s;
}


// A capacitance block of a good connector: every line of the type at its
// reference plus `offset_percent`.
inline std::string cx_block(char type, int board, int socket, int offset_percent = 0, const char* date = "05/09/96",
                            const char* time = "14:07:33") {
  std::string s = header("Cx-Test", board, socket, date, time) + cx_heading();
  for (int i = 0; i <= cx_last_index(type); ++i) {
    if (line_is_skipped(type, i)) continue;
    const double cr = cx_reference_nf(type, i);
    s += cx_row(i + 1, cr, cr * (1 + offset_percent / 100.0), 0, offset_percent);
  }
  return s;
}

// A resistance block of a good connector: every line at `rx` ohm.
inline std::string rx_block(char type, int board, int socket, double rx = 0.02, const char* date = "05/09/96",
                            const char* time = "14:09:02") {
  std::string s = header("Rx-Test", board, socket, date, time) + rx_heading();
  for (int i = 0; i < line_count; ++i) {
    if (line_is_skipped(type, i)) continue;
    s += rx_row(i + 1, rx, static_cast<int>((rx / line_table[i].rmax_ohm - 1.0) * 100.0));
  }
  return s;
}

// A flag line: "0042  . . 1 ..." from 27 verdict characters (tests 1..3, sockets 1..9).
inline std::string flag_line(int board, const std::string& verdicts) {
  char text[8];
  std::snprintf(text, sizeof text, "%04d", board);
  std::string s = std::string(text) + "  ";
  for (int t = 0; t < 3; ++t) {
    for (int k = 0; k < 9; ++k) {
      s += verdicts[static_cast<size_t>(t * 9 + k)];
      if (k < 8) s += ' ';
    }
    if (t < 2) s += "  ";
  }
  return s;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace report_fixtures
