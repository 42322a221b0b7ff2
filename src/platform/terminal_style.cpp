#include "platform/terminal_style.h"

namespace platform {
namespace {

// The terminal's (ANSI) number of each CGA hue: the CGA counts blue, green,
// red as bits 0, 1, 2, the terminal red, green, blue.
constexpr int ansi_hue[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

int color_pair_count(ColorDepth depth) {
  switch (depth) {
    case ColorDepth::sixteen:
      return 8 * 16;
    case ColorDepth::eight:
      return 8 * 8;
    case ColorDepth::none:
      break;
  }
  return 0;
}

TermColors term_colors_for_attr(uint8_t attr, ColorDepth depth) {
  const int fg = attr & 0x0F;
  const int bg = attr >> 4 & 0x07;
  const bool bright = (fg & 0x08) != 0;
  // The pair numbers run so that light grey on black, which the terminal
  // takes as its default pair 0, lands on 0.
  switch (depth) {
    case ColorDepth::sixteen:
      return {ansi_hue[fg & 7] + (bright ? 8 : 0), ansi_hue[bg], bg * 16 + (fg ^ 7), false, false};
    case ColorDepth::eight:
      return {ansi_hue[fg & 7], ansi_hue[bg], bg * 8 + ((fg & 7) ^ 7), bright, false};
    case ColorDepth::none:
      break;
  }
  return {-1, -1, 0, bright, bg != 0};
}

CursorLook cursor_look(uint16_t shape) {
  if (shape & 0x2000) return {false, 0};
  const int start = shape >> 8 & 0x1F;
  const int end = shape & 0x1F;
  // A cursor that fills more than half of the character cell is a block.
  return {true, end - start >= 4 ? 1 : 3};
}

}  // namespace platform
