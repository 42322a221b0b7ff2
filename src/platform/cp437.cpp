#include "platform/cp437.h"

#include <array>

namespace platform {
namespace {

// The glyph of every byte, as the PC's character generator draws it.
constexpr std::array<char32_t, 256> glyphs = {
    U' ', 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00  ☺☻♥♦♣♠•
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08 ◘○◙♂♀♪♫☼
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10 ►◄↕‼¶§▬↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18 ↑↓→←∟↔▲▼
    U' ', U'!', U'"', U'#', U'$', U'%', U'&', U'\'',  // 20  !"#$%&'
    U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',  // 28 ()*+,-./
    U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7',  // 30 01234567
    U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',  // 38 89:;<=>?
    U'@', U'A', U'B', U'C', U'D', U'E', U'F', U'G',  // 40 @ABCDEFG
    U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',  // 48 HIJKLMNO
    U'P', U'Q', U'R', U'S', U'T', U'U', U'V', U'W',  // 50 PQRSTUVW
    U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_',  // 58 XYZ[\]^_
    U'`', U'a', U'b', U'c', U'd', U'e', U'f', U'g',  // 60 `abcdefg
    U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',  // 68 hijklmno
    U'p', U'q', U'r', U's', U't', U'u', U'v', U'w',  // 70 pqrstuvw
    U'x', U'y', U'z', U'{', U'|', U'}', U'~', 0x2302,  // 78 xyz{|}~⌂
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80 Çüéâäàåç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88 êëèïîìÄÅ
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90 ÉæÆôöòûù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98 ÿÖÜ¢£¥₧ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0 áíóúñÑªº
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8 ¿⌐¬½¼¡«»
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0 ░▒▓│┤╡╢╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8 ╕╣║╗╝╜╛┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0 └┴┬├─┼╞╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8 ╚╔╩╦╠═╬╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0 ╨╤╥╙╘╒╓╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8 ╪┘┌█▄▌▐▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0 αßΓπΣσµτ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8 ΦΘΩδ∞φε∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0 ≡±≥≤⌠⌡÷≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8 °∙·√ⁿ²■ and the no-break space
};

}  // namespace

char32_t cp437_to_unicode(uint8_t byte) { return glyphs[byte]; }

int cp437_from_unicode(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<int>(code_point);
  // Byte 0 and the blank share a glyph; the blank is the answer for U+0020,
  // so the search starts at 1.
  for (int byte = 1; byte < 256; ++byte)
    if (glyphs[byte] == code_point) return byte;
  return -1;
}

void cp437_from_utf8(const char* utf8, char* out, size_t size) {
  if (size == 0) return;
  size_t n = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(utf8); *p && n + 1 < size;) {
    // One character: its lead byte tells how many continuation bytes follow.
    const int length = *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
    char32_t code_point = length == 1 ? *p : *p & (0x7F >> length);
    for (int i = 1; i < length && p[i]; ++i) code_point = code_point << 6 | (p[i] & 0x3Fu);
    const int byte = cp437_from_unicode(code_point);
    out[n++] = static_cast<char>(byte < 0 ? '?' : byte);
    for (int i = 0; i < length && *p; ++i) ++p;
  }
  out[n] = '\0';
}

}  // namespace platform
