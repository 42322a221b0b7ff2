// The code page 437 glyphs the terminal shows for the screen model's bytes.
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <set>

namespace {

using platform::cp437_from_unicode;
using platform::cp437_to_unicode;

TEST(Cp437, GlyphsOfTheBytesTheStationShows) {
  struct Case {
    uint8_t byte;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},  {0x01, U'☺'}, {0x07, U'•'}, {0x0A, U'◙'}, {0x0D, U'♪'}, {0x18, U'↑'},
      {0x19, U'↓'},  {0x1A, U'→'}, {0x1B, U'←'}, {0x20, U' '}, {'A', U'A'},  {'~', U'~'},
      {0x7F, U'⌂'},  {0x80, U'Ç'}, {0x9B, U'¢'}, {0xB0, U'░'}, {0xB3, U'│'}, {0xBA, U'║'},
      {0xBB, U'╗'},  {0xBC, U'╝'}, {0xC4, U'─'}, {0xC8, U'╚'}, {0xC9, U'╔'}, {0xCD, U'═'},
      {0xDB, U'█'},  {0xE1, U'ß'}, {0xE6, U'µ'}, {0xF8, U'°'}, {0xFE, U'■'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_to_unicode(c.byte), c.glyph) << "byte " << int{c.byte};
}

// Whatever byte the screen holds, the terminal gets one printable character
// one column wide: never a control character, never a wide one.
TEST(Cp437, EveryGlyphIsOnePrintableColumn) {
  const char* previous = std::setlocale(LC_CTYPE, "C.UTF-8");
  ASSERT_NE(previous, nullptr) << "the C.UTF-8 locale is needed";
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t g = cp437_to_unicode(static_cast<uint8_t>(byte));
    EXPECT_FALSE(g < 0x20 || (g >= 0x7F && g < 0xA0)) << "byte " << byte;
    EXPECT_EQ(wcwidth(static_cast<wchar_t>(g)), 1) << "byte " << byte;
  }
  std::setlocale(LC_CTYPE, "C");
}

TEST(Cp437, EveryByteComesBackFromItsGlyph) {
  std::set<char32_t> seen;
  for (int byte = 1; byte < 256; ++byte) {
    const char32_t g = cp437_to_unicode(static_cast<uint8_t>(byte));
    EXPECT_TRUE(seen.insert(g).second) << "byte " << byte << " shares its glyph";
    EXPECT_EQ(cp437_from_unicode(g), byte);
  }
  EXPECT_EQ(cp437_from_unicode(U' '), 0x20);  // not 0, which also shows blank
  EXPECT_EQ(cp437_from_unicode(U'€'), -1);
  EXPECT_EQ(cp437_from_unicode(U'\n'), -1);
}

}  // namespace
