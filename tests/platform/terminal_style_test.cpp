// PC colours and cursor shapes as the terminal shows them.
#include "platform/terminal_style.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::ColorDepth;

TEST(TerminalStyle, CgaAttributesOnTerminalsOfEachDepth) {
  struct Case {
    uint8_t attr;
    ColorDepth depth;
    int fg, bg;
    bool bold, reverse;
  };
  // The terminal numbers its colours red = 1, blue = 4; the CGA blue = 1, red = 4.
  const Case cases[] = {
      {0x07, ColorDepth::sixteen, 7, 0, false, false},   // light grey on black
      {0x1F, ColorDepth::sixteen, 15, 4, false, false},  // bright white on blue
      {0x04, ColorDepth::sixteen, 1, 0, false, false},   // red
      {0x06, ColorDepth::sixteen, 3, 0, false, false},   // brown
      {0x0E, ColorDepth::sixteen, 11, 0, false, false},  // yellow
      {0x0C, ColorDepth::sixteen, 9, 0, false, false},   // light red
      {0x08, ColorDepth::sixteen, 8, 0, false, false},   // dark grey
      {0x47, ColorDepth::sixteen, 7, 1, false, false},   // grey on red
      {0x07, ColorDepth::eight, 7, 0, false, false},
      {0x1F, ColorDepth::eight, 7, 4, true, false},      // bold stands in for bright
      {0x0E, ColorDepth::eight, 3, 0, true, false},
      {0x08, ColorDepth::eight, 0, 0, true, false},
      {0x07, ColorDepth::none, -1, -1, false, false},
      {0x1F, ColorDepth::none, -1, -1, true, true},      // a coloured background shows reversed
      {0x70, ColorDepth::none, -1, -1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attr " << std::hex << int{c.attr} << " depth " << int(c.depth));
    const auto t = platform::term_colors_for_attr(c.attr, c.depth);
    EXPECT_EQ(t.foreground, c.fg);
    EXPECT_EQ(t.background, c.bg);
    EXPECT_EQ(t.bold, c.bold);
    EXPECT_EQ(t.reverse, c.reverse);
  }
}

// One pair for each combination the depth can show, all within the pairs
// the renderer sets up, and light grey on black on the terminal's pair 0.
TEST(TerminalStyle, ColourPairsAreDistinctAndInRange) {
  for (const ColorDepth depth : {ColorDepth::sixteen, ColorDepth::eight}) {
    const int foregrounds = depth == ColorDepth::sixteen ? 16 : 8;
    std::set<int> pairs;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < foregrounds; ++fg) {
        const int pair = platform::term_colors_for_attr(static_cast<uint8_t>(bg << 4 | fg), depth).pair;
        EXPECT_GE(pair, 0);
        EXPECT_LT(pair, platform::color_pair_count(depth));
        EXPECT_TRUE(pairs.insert(pair).second) << "bg " << bg << " fg " << fg;
      }
    EXPECT_EQ(platform::term_colors_for_attr(0x07, depth).pair, 0);
  }
}

TEST(TerminalStyle, CursorShapes) {
  struct Case {
    uint16_t shape;
    bool visible;
    int style;
  };
  const Case cases[] = {
      {0x0607, true, 3},   // the BIOS default underline
      {0x0707, true, 3},   // the station's underline
      {0x0007, true, 1},   // block
      {0x0307, true, 1},   // most of the cell: block
      {0x0407, true, 3},
      {0x2607, false, 0},  // hidden
      {0x2000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shape " << std::hex << c.shape);
    const auto look = platform::cursor_look(c.shape);
    EXPECT_EQ(look.visible, c.visible);
    if (c.visible) {
      EXPECT_EQ(look.style, c.style);
    }
  }
}

}  // namespace
