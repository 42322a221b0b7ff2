// cell_style ROW COLUMN: the style of one cell of a tmux pane, from the
// pane as `tmux capture-pane -p -e` gives it on standard input (rows and
// columns 1-based). Prints the cell's foreground and background as their
// SGR numbers and whether it is bold, for example "97 42 0" (bright white
// on green) or "37 42 1" (white, bold, on green, as a terminal of 8 colours
// shows bright white); 39 and 49 are the terminal's default colours. Exit
// status 2 for a cell the pane does not have.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Style {
  int fg = 39;
  int bg = 49;
  bool bold = false;
};

// One SGR sequence's parameters applied to the style.
void apply(const std::vector<int>& params, Style& s) {
  if (params.empty()) {
    s = Style{};
    return;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0) {
      s = Style{};
    } else if (p == 1) {
      s.bold = true;
    } else if (p == 22) {
      s.bold = false;
    } else if ((p >= 30 && p <= 37) || p == 39 || (p >= 90 && p <= 97)) {
      s.fg = p;
    } else if ((p >= 40 && p <= 47) || p == 49 || (p >= 100 && p <= 107)) {
      s.bg = p;
    } else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      // An indexed colour: the 16 first as their SGR numbers.
      const int n = params[i + 2];
      const int base = p == 38 ? 30 : 40;
      (p == 38 ? s.fg : s.bg) = n < 8 ? base + n : n < 16 ? base + 60 + n - 8 : 1000 + n;
      i += 2;
    }
  }
}

std::vector<int> sgr_params(const std::string& text) {
  std::vector<int> params;
  std::stringstream in(text);
  for (std::string p; std::getline(in, p, ';');) params.push_back(p.empty() ? 0 : std::atoi(p.c_str()));
  return params;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cell_style ROW COLUMN <capture\n");
    return 2;
  }
  const int row = std::atoi(argv[1]);
  const int column = std::atoi(argv[2]);
  // tmux writes each style change once: a row begins in the style the row
  // before it ended in.
  Style style;
  std::string line;
  for (int r = 1; r <= row; ++r) {
    if (!std::getline(std::cin, line)) return 2;
    if (r == row) break;
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
        size_t end = i + 2;
        while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
        if (end < line.size() && line[end] == 'm') apply(sgr_params(line.substr(i + 2, end - i - 2)), style);
        i = end;
      }
  }
  int at = 0;  // columns passed
  for (size_t i = 0; i < line.size();) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1B && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = i + 2;
      while (end < line.size() && !(line[end] >= 0x40 && line[end] <= 0x7E)) ++end;
      if (end < line.size() && line[end] == 'm') apply(sgr_params(line.substr(i + 2, end - i - 2)), style);
      i = end + 1;
      continue;
    }
    // One character, of as many bytes as its UTF-8 lead byte says.
    ++at;
    if (at == column) {
      std::printf("%d %d %d\n", style.fg, style.bg, style.bold ? 1 : 0);
      return 0;
    }
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  // Past the text of the row: a blank in the style the row ended in.
  std::printf("%d %d %d\n", style.fg, style.bg, style.bold ? 1 : 0);
  return 0;
}
