// Code page 437, the PC's character set: every one of the 256 bytes has a
// glyph, the control codes 0..31 included (smileys, card suits, arrows), so
// the renderer can show any byte of the screen model as a Unicode character.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The glyph of a code page 437 byte as a Unicode code point. Byte 0 and
// 255 show as blanks, as on the PC.
char32_t cp437_to_unicode(uint8_t byte);

// The code page 437 byte whose glyph is the code point, or -1 when the
// code page has none. ASCII maps to itself; each glyph of the control-code
// range maps back to its control code.
int cp437_from_unicode(char32_t code_point);

// Translate UTF-8 text (as the program's fixed texts are written in the
// source) into code page 437 bytes, at most size - 1 of them and a
// terminator. A character the code page does not have becomes '?'.
void cp437_from_utf8(const char* utf8, char* out, size_t size);

}  // namespace platform
