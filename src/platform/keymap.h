// Terminal input turned into the PC's BIOS key codes.
//
// The terminal library hands over characters and named keys ("KEY_HOME",
// "KEY_F(5)"); this file knows what each becomes on a PC keyboard. It is
// pure data and logic, free of the terminal library, so the whole mapping is
// tested as a table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// The keys of a terminal that the station can use.
enum class TermKey : uint8_t {
  none,
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  home, end, up, down, left, right, page_up, page_down, insert, del,
  enter, backspace,
};

// A key by the terminal library's name for it: "KEY_HOME", "KEY_F(5)", the
// keypad corners "KEY_A1" (Home), "KEY_A3" (PgUp), "KEY_C1" (End), "KEY_C3"
// (PgDn), and so on. none for every key the station has no use for
// (shifted cursor keys, F13 and up, the mouse).
TermKey term_key_from_name(std::string_view name);

// One unit of terminal input: a character (a Unicode code point) or a key.
struct TermInput {
  enum Kind : uint8_t { character, key };
  Kind kind;
  char32_t value;  // the character, or the TermKey

  static constexpr TermInput ch(char32_t c) { return {character, c}; }
  static constexpr TermInput k(TermKey which) { return {key, static_cast<char32_t>(which)}; }
  bool operator==(const TermInput&) const = default;
};

// What a key press becomes: a BIOS code for the keyboard queue, or one of
// the function keys the station never sees (F11, F12), by its number.
struct KeyEvent {
  enum Kind : uint8_t { bios, special };
  Kind kind;
  uint16_t code;  // the BIOS code, or the function key's number
  bool operator==(const KeyEvent&) const = default;
};

// The BIOS code of a key; 0 for none, F11 and F12.
uint16_t bios_code_for_key(TermKey key);

// Decode one batch of input, everything that had arrived when the terminal
// was read, appending the key presses to out.
//
// An ESC that is the last of its batch is the ESC key. An ESC followed in
// the same batch by more input is the start of a sequence the terminal's
// description does not know (a control sequence, a keypad code, Alt held
// with a key): the whole sequence is dropped, so that no stray ESC reaches
// the station, where it would end the program.
void decode_terminal_input(std::span<const TermInput> batch, std::vector<KeyEvent>& out);

// Byte sequences that common terminals (xterm, tmux, screen, the Linux
// console, rxvt) send for keys, for the terminal to learn where its
// description lacks them: Home and End as ESC [1~ / ESC [4~ / ESC [H / ESC OH
// and the like, cursor keys in both keypad modes, the function keys of the
// older terminals, and the numeric keypad in application mode.
struct KeySequence {
  const char* bytes;
  TermInput input;
};
std::span<const KeySequence> extra_key_sequences();

}  // namespace platform
