// Terminal input as the station receives it: BIOS key codes.
#include "platform/keymap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace {

using platform::KeyEvent;
using platform::TermInput;
using platform::TermKey;

KeyEvent bios(uint16_t code) { return {KeyEvent::bios, code}; }
KeyEvent special(uint16_t number) { return {KeyEvent::special, number}; }

std::vector<KeyEvent> decode(std::initializer_list<TermInput> batch) {
  std::vector<KeyEvent> out;
  platform::decode_terminal_input(std::vector<TermInput>(batch), out);
  return out;
}

// Characters of a string, each as one input.
std::vector<TermInput> chars(const std::u32string& text) {
  std::vector<TermInput> v;
  for (char32_t c : text) v.push_back(TermInput::ch(c));
  return v;
}

std::vector<KeyEvent> decode_text(const std::u32string& text) {
  std::vector<KeyEvent> out;
  platform::decode_terminal_input(chars(text), out);
  return out;
}

TEST(KeyMap, NamedKeysGiveTheirBiosCodes) {
  struct Case {
    const char* name;
    uint16_t code;
  };
  const Case cases[] = {
      {"KEY_F(1)", 0x3B00},  {"KEY_F(2)", 0x3C00},    {"KEY_F(3)", 0x3D00},  {"KEY_F(4)", 0x3E00},
      {"KEY_F(5)", 0x3F00},  {"KEY_F(6)", 0x4000},    {"KEY_F(7)", 0x4100},  {"KEY_F(8)", 0x4200},
      {"KEY_F(9)", 0x4300},  {"KEY_F(10)", 0x4400},   {"KEY_HOME", 0x4700},  {"KEY_UP", 0x4800},
      {"KEY_PPAGE", 0x4900}, {"KEY_LEFT", 0x4B00},    {"KEY_RIGHT", 0x4D00}, {"KEY_END", 0x4F00},
      {"KEY_DOWN", 0x5000},  {"KEY_NPAGE", 0x5100},   {"KEY_IC", 0x5200},    {"KEY_DC", 0x5300},
      {"KEY_ENTER", 0x1C0D}, {"KEY_BACKSPACE", 0x0E08},
      // The keypad with Num Lock off.
      {"KEY_A1", 0x4700},    {"KEY_A3", 0x4900},      {"KEY_C1", 0x4F00},    {"KEY_C3", 0x5100},
  };
  for (const Case& c : cases) {
    const TermKey key = platform::term_key_from_name(c.name);
    EXPECT_EQ(decode({TermInput::k(key)}), std::vector<KeyEvent>{bios(c.code)}) << c.name;
  }
}

TEST(KeyMap, KeysTheStationHasNoUseForGiveNothing) {
  for (const char* name : {"KEY_F(13)", "KEY_SHOME", "kEND5", "KEY_MOUSE", "KEY_B2", "", "UNKNOWN KEY"}) {
    EXPECT_EQ(platform::term_key_from_name(name), TermKey::none) << name;
    EXPECT_TRUE(decode({TermInput::k(platform::term_key_from_name(name))}).empty()) << name;
  }
}

TEST(KeyMap, F11AndF12GoToTheSpecialKeyHandlerNotTheQueue) {
  EXPECT_EQ(decode({TermInput::k(TermKey::f11), TermInput::k(TermKey::f12)}),
            (std::vector<KeyEvent>{special(11), special(12)}));
}

TEST(KeyMap, CharactersGiveTheirUsKeyboardCodes) {
  struct Case {
    char32_t ch;
    uint16_t code;
  };
  const Case cases[] = {
      {U'\r', 0x1C0D}, {U'\n', 0x1C0D}, {0x7F, 0x0E08}, {0x08, 0x0E08}, {U'\t', 0x0F09},
      {U'a', 0x1E61},  {U'A', 0x1E41},  {U'4', 0x0534}, {U'b', 0x3062}, {U'B', 0x3042},
      {U'd', 0x2064},  {U'0', 0x0B30},  {U' ', 0x3920}, {U'-', 0x0C2D}, {U'~', 0x297E},
      {0x01, 0x1E01},  {0x13, 0x1F13},  {0x1A, 0x2C1A},  // Ctrl+A, Ctrl+S, Ctrl+Z
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode({TermInput::ch(c.ch)}), std::vector<KeyEvent>{bios(c.code)}) << "char " << int(c.ch);
  // Nothing on a US keyboard: no key at all.
  for (char32_t c : {U'é', U'€', char32_t{0x1C}, char32_t{0}}) EXPECT_TRUE(decode({TermInput::ch(c)}).empty());
}

TEST(KeyMap, LoneEscIsTheEscKey) {
  EXPECT_EQ(decode_text(U"\x1b"), std::vector<KeyEvent>{bios(0x011B)});
  // Keys before it in the same batch come first.
  EXPECT_EQ(decode_text(U"b\x1b"), (std::vector<KeyEvent>{bios(0x3062), bios(0x011B)}));
}

// An ESC that arrives with more input is the start of a sequence the
// terminal description lacks. None of it may reach the station as ESC,
// which ends the program at the menu.
TEST(KeyMap, UnknownSequencesAreDroppedWhole) {
  struct Case {
    const char32_t* input;
    std::vector<KeyEvent> keys;
  };
  const Case cases[] = {
      {U"\x1b[1;5Z", {}},                    // a control sequence with parameters
      {U"\x1b[200~", {}},                    // start of a bracketed paste
      {U"\x1b[I", {}},                       // focus in
      {U"\x1b[1;5Za", {bios(0x1E61)}},       // and the key after it still counts
      {U"\x1bOX", {}},                       // an unknown keypad code
      {U"\x1bx", {}},                        // Alt+x
      {U"\x1b\x1b", {bios(0x011B)}},         // Alt+ESC: one ESC
      {U"\x1b\x1b[5;3~", {}},                // Alt held with an unknown key
      {U"\x1b[", {}},                        // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.input), c.keys) << "case " << (&c - cases);
  // ESC in front of a key the terminal knows: Alt held with the key.
  EXPECT_EQ(decode({TermInput::ch(0x1B), TermInput::k(TermKey::up)}), std::vector<KeyEvent>{bios(0x4800)});
}

TEST(KeyMap, ExtraSequencesCoverTmuxAndXtermHomeAndEnd) {
  struct Case {
    std::string bytes;
    uint16_t code;
  };
  const Case cases[] = {
      {"\033[1~", 0x4700}, {"\033[4~", 0x4F00},  // tmux, screen, the Linux console
      {"\033OH", 0x4700},  {"\033OF", 0x4F00},   // xterm, application cursor keys
      {"\033[H", 0x4700},  {"\033[F", 0x4F00},   // xterm, normal cursor keys
      {"\033[7~", 0x4700}, {"\033[8~", 0x4F00},  // rxvt
      {"\033OA", 0x4800},  {"\033[D", 0x4B00},   {"\033[6~", 0x5100},
      {"\033[[A", 0x3B00}, {"\033[21~", 0x4400},
      {"\033Ow", 0x0837},  {"\033Op", 0x0B30},   {"\033OM", 0x1C0D},  // keypad: 7, 0, Enter
  };
  const auto extra = platform::extra_key_sequences();
  for (const Case& c : cases) {
    const platform::KeySequence* found = nullptr;
    for (const auto& s : extra)
      if (c.bytes == s.bytes) found = &s;
    ASSERT_NE(found, nullptr) << c.bytes.substr(1);
    EXPECT_EQ(decode({found->input}), std::vector<KeyEvent>{bios(c.code)}) << c.bytes.substr(1);
  }
}

TEST(KeyMap, ExtraSequencesAreDistinctEscapesThatEachGiveAKey) {
  std::set<std::string> seen;
  for (const auto& s : platform::extra_key_sequences()) {
    const std::string bytes = s.bytes;
    EXPECT_TRUE(seen.insert(bytes).second) << bytes.substr(1);
    EXPECT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], '\033');
    std::vector<KeyEvent> out;
    platform::decode_terminal_input(std::vector<TermInput>{s.input}, out);
    EXPECT_EQ(out.size(), 1u) << bytes.substr(1);
  }
}

}  // namespace
