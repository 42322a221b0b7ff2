// How the PC's text attributes and cursor shapes look on a terminal: the 16
// CGA colours on terminals with 16 or 8 colours (bold standing in for the
// bright foregrounds) or none, and the cursor's scan-line shape as a
// terminal cursor style. Pure functions, so the mapping is tested as tables.
#pragma once

#include <cstdint>

namespace platform {

enum class ColorDepth : uint8_t { none, eight, sixteen };

// The colour pairs a renderer needs at each depth: one per background and
// foreground combination the PC can show.
int color_pair_count(ColorDepth depth);

struct TermColors {
  int foreground;  // terminal colour number, -1 without colours
  int background;
  int pair;        // 0 is light grey on black, the PC's default
  bool bold;
  bool reverse;    // monochrome terminals: a coloured background
};

// The terminal colours of a PC attribute (background << 4 | foreground).
TermColors term_colors_for_attr(uint8_t attr, ColorDepth depth);

struct CursorLook {
  bool visible;
  // The terminal's cursor style (DECSCUSR): 1 blinking block, 3 blinking
  // underline, as the PC's cursor blinks.
  int style;
};

// The look of a PC cursor shape: start scan line in the high byte, end in
// the low byte, bit 0x2000 hiding the cursor. 0x0607 and 0x0707 are the
// underline, 0x0007 the block.
CursorLook cursor_look(uint16_t shape);

}  // namespace platform
