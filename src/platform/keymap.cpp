#include "platform/keymap.h"

#include <iterator>

#include "platform/keyboard.h"

namespace platform {
namespace {

struct NamedKey {
  std::string_view name;
  TermKey key;
};

constexpr NamedKey named_keys[] = {
    {"KEY_F(1)", TermKey::f1},       {"KEY_F(2)", TermKey::f2},
    {"KEY_F(3)", TermKey::f3},       {"KEY_F(4)", TermKey::f4},
    {"KEY_F(5)", TermKey::f5},       {"KEY_F(6)", TermKey::f6},
    {"KEY_F(7)", TermKey::f7},       {"KEY_F(8)", TermKey::f8},
    {"KEY_F(9)", TermKey::f9},       {"KEY_F(10)", TermKey::f10},
    {"KEY_F(11)", TermKey::f11},     {"KEY_F(12)", TermKey::f12},
    {"KEY_HOME", TermKey::home},     {"KEY_END", TermKey::end},
    {"KEY_UP", TermKey::up},         {"KEY_DOWN", TermKey::down},
    {"KEY_LEFT", TermKey::left},     {"KEY_RIGHT", TermKey::right},
    {"KEY_PPAGE", TermKey::page_up}, {"KEY_NPAGE", TermKey::page_down},
    {"KEY_IC", TermKey::insert},     {"KEY_DC", TermKey::del},
    {"KEY_ENTER", TermKey::enter},   {"KEY_BACKSPACE", TermKey::backspace},
    // The corners of the numeric keypad with Num Lock off.
    {"KEY_A1", TermKey::home},       {"KEY_A3", TermKey::page_up},
    {"KEY_C1", TermKey::end},        {"KEY_C3", TermKey::page_down},
};

// Indexed by TermKey.
constexpr uint16_t bios_codes[] = {
    0,                                                                  // none
    key_f1, key_f2, key_f3, key_f4, key_f5, key_f6, key_f7, key_f8,     //
    key_f9, key_f10, 0, 0,                                              // F11, F12: never queued
    key_home, key_end, key_up, key_down, key_left, key_right,          //
    key_pgup, key_pgdn, key_ins, key_del, key_enter, key_backspace,     //
};
static_assert(std::size(bios_codes) == static_cast<size_t>(TermKey::backspace) + 1);

using In = TermInput;
using K = TermKey;

constexpr KeySequence extra_sequences[] = {
    // Home and End: VT220 style (tmux, screen, the Linux console), rxvt,
    // and xterm in both cursor-key modes.
    {"\033[1~", In::k(K::home)}, {"\033[4~", In::k(K::end)},
    {"\033[7~", In::k(K::home)}, {"\033[8~", In::k(K::end)},
    {"\033[H", In::k(K::home)},  {"\033[F", In::k(K::end)},
    {"\033OH", In::k(K::home)},  {"\033OF", In::k(K::end)},
    {"\033[2~", In::k(K::insert)},  {"\033[3~", In::k(K::del)},
    {"\033[5~", In::k(K::page_up)}, {"\033[6~", In::k(K::page_down)},
    // Cursor keys, normal and application mode.
    {"\033[A", In::k(K::up)},   {"\033[B", In::k(K::down)},
    {"\033[C", In::k(K::right)}, {"\033[D", In::k(K::left)},
    {"\033OA", In::k(K::up)},   {"\033OB", In::k(K::down)},
    {"\033OC", In::k(K::right)}, {"\033OD", In::k(K::left)},
    // Function keys: VT100 F1..F4, the VT220 numbering, the Linux console.
    {"\033OP", In::k(K::f1)},   {"\033OQ", In::k(K::f2)},
    {"\033OR", In::k(K::f3)},   {"\033OS", In::k(K::f4)},
    {"\033[11~", In::k(K::f1)}, {"\033[12~", In::k(K::f2)},
    {"\033[13~", In::k(K::f3)}, {"\033[14~", In::k(K::f4)},
    {"\033[15~", In::k(K::f5)}, {"\033[17~", In::k(K::f6)},
    {"\033[18~", In::k(K::f7)}, {"\033[19~", In::k(K::f8)},
    {"\033[20~", In::k(K::f9)}, {"\033[21~", In::k(K::f10)},
    {"\033[23~", In::k(K::f11)}, {"\033[24~", In::k(K::f12)},
    {"\033[[A", In::k(K::f1)},  {"\033[[B", In::k(K::f2)},
    {"\033[[C", In::k(K::f3)},  {"\033[[D", In::k(K::f4)},
    {"\033[[E", In::k(K::f5)},
    // The numeric keypad in application mode: its digits and signs.
    {"\033Op", In::ch(U'0')}, {"\033Oq", In::ch(U'1')}, {"\033Or", In::ch(U'2')},
    {"\033Os", In::ch(U'3')}, {"\033Ot", In::ch(U'4')}, {"\033Ou", In::ch(U'5')},
    {"\033Ov", In::ch(U'6')}, {"\033Ow", In::ch(U'7')}, {"\033Ox", In::ch(U'8')},
    {"\033Oy", In::ch(U'9')}, {"\033On", In::ch(U'.')}, {"\033Ok", In::ch(U'+')},
    {"\033Om", In::ch(U'-')}, {"\033Oj", In::ch(U'*')}, {"\033Oo", In::ch(U'/')},
    {"\033OM", In::k(K::enter)},
};

constexpr char32_t esc = 0x1B;

bool is_char(std::span<const TermInput> batch, size_t i) {
  return i < batch.size() && batch[i].kind == TermInput::character;
}

// The BIOS code of a typed character; 0 when the PC keyboard has no such key.
uint16_t bios_code_for_character(char32_t c) {
  switch (c) {
    case U'\r':
    case U'\n':
      return key_enter;
    case 0x08:
    case 0x7F:
      return key_backspace;
    case U'\t':
      return key_tab;
    case esc:
      return key_esc;
    default:
      break;
  }
  // Ctrl with a letter: the letter's scan code and the control character.
  if (c >= 1 && c <= 26) {
    const uint16_t letter = bios_code_for_char(static_cast<char>('a' + c - 1));
    return static_cast<uint16_t>((letter & 0xFF00) | c);
  }
  if (c >= 0x20 && c < 0x7F) return bios_code_for_char(static_cast<char>(c));
  return 0;
}

// Where the unknown sequence that starts with the ESC at batch[start] ends
// (one past its last input).
size_t skip_unknown_sequence(std::span<const TermInput> batch, size_t start) {
  size_t i = start + 1;
  // ESC before a key or before another ESC: the Alt (Meta) prefix alone.
  if (!is_char(batch, i) || batch[i].value == esc) return i;
  const char32_t introducer = batch[i].value;
  ++i;
  if (introducer == U'[') {
    // A control sequence: parameter and intermediate bytes, then a final byte.
    while (is_char(batch, i) && batch[i].value >= 0x20 && batch[i].value <= 0x3F) ++i;
    if (is_char(batch, i) && batch[i].value >= 0x40 && batch[i].value <= 0x7E) ++i;
  } else if (introducer == U'O') {
    if (is_char(batch, i)) ++i;  // a keypad or function key code
  }
  // Any other character: Alt held with that key; both are dropped.
  return i;
}

}  // namespace

TermKey term_key_from_name(std::string_view name) {
  for (const NamedKey& k : named_keys)
    if (k.name == name) return k.key;
  return TermKey::none;
}

uint16_t bios_code_for_key(TermKey key) {
  const auto index = static_cast<size_t>(key);
  return index < std::size(bios_codes) ? bios_codes[index] : 0;
}

void decode_terminal_input(std::span<const TermInput> batch, std::vector<KeyEvent>& out) {
  size_t i = 0;
  while (i < batch.size()) {
    const TermInput& in = batch[i];
    if (in.kind == TermInput::key) {
      const auto key = static_cast<TermKey>(in.value);
      if (key == TermKey::f11 || key == TermKey::f12)
        out.push_back({KeyEvent::special, static_cast<uint16_t>(key == TermKey::f11 ? 11 : 12)});
      else if (const uint16_t code = bios_code_for_key(key))
        out.push_back({KeyEvent::bios, code});
      ++i;
      continue;
    }
    if (in.value == esc && i + 1 < batch.size()) {
      i = skip_unknown_sequence(batch, i);
      continue;
    }
    if (const uint16_t code = bios_code_for_character(in.value)) out.push_back({KeyEvent::bios, code});
    ++i;
  }
}

std::span<const KeySequence> extra_key_sequences() { return extra_sequences; }

}  // namespace platform
