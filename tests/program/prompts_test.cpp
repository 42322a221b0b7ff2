// The operator prompts: the board-number field's editing, the connector
// counts per type, and the PCB-type prompt with the B/F switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/bus.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/recording_port.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

constexpr uint16_t bs = key_backspace;
uint16_t ch(char c) { return bios_code_for_char(c); }

class Prompts : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    testing_support::attach_at_378(port);
    set_switch_at_b(true);
  }
  // The B/F switch is bit 0x40 of the Cx-Test status; every other register
  // of this fake bus reads the same.
  void set_switch_at_b(bool at_b) { port.set_fallback(0x379, at_b ? 0xFF : 0xB0); }

  testing_support::RecordingPort port;
};

struct FieldCase {
  const char* what;
  int16_t start;  // board_number when the prompt starts
  std::vector<uint16_t> keys;
  int16_t result;
  const char* message;  // a row-24 message the operator must have seen, or ""
};

TEST_F(Prompts, BoardNumberFieldEditing) {
  const FieldCase cases[] = {
      {"pre-filled, Enter at once", 42, {key_enter}, 42, ""},
      {"a digit after a full field is ignored", 42, {ch('5'), key_enter}, 42, ""},
      {"Backspace then a digit replaces the last", 42, {bs, ch('7'), key_enter}, 47, ""},
      {"insert on the first digit", 1234, {key_home, ch('9'), key_enter}, 9123, ""},
      {"overwrite after Ins", 1234, {key_home, key_ins, ch('9'), key_enter}, 9234, ""},
      {"overwrite appends after the last", 1234, {bs, key_ins, ch('8'), key_enter}, 1238, ""},
      {"Backspace at position 1 deletes the first", 1234,
       {key_home, bs, key_end, ch('5'), key_enter}, 2345, ""},
      {"Del under the cursor", 1234, {key_left, key_left, key_del, ch('8'), key_enter}, 1284, ""},
      {"Del after the last does nothing", 1234, {key_del, key_enter}, 1234, ""},
      {"Right stops after the last", 1234,
       {key_home, key_right, key_right, key_right, key_right, key_right, ch('5'), key_enter}, 1234, ""},
      {"Left stops at the first", 1234, {key_left, key_left, key_left, key_left, key_left, key_left,
                                         ch('5'), key_enter}, 5123, ""},
      {"four digits needed", 42, {bs, key_enter, ch(' '), ch('3'), key_enter}, 43,
       "WARNING : Need 4 numbers !"},
      {"empty field stays empty", 42,
       {bs, bs, bs, bs, bs, ch('1'), ch('2'), ch('3'), ch('4'), key_enter}, 1234, ""},
      {"letters refused", 42, {ch('a'), key_enter, key_enter}, 42,
       ">> ERROR : Use numbers only, please !"},
      {"ESC ignored", 42, {key_esc, key_tab, key_enter}, 42, ""},
      {"an unknown extended key is ignored", 42, {key_f5, key_pgup, key_enter}, 42, ""},
      {"negative pre-fill", -1, {key_enter}, -1, ""},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    board_number = c.start;
    for (uint16_t k : c.keys) press(k);
    int16_t result = 0;
    ASSERT_TRUE(run_until_idle([&] { result = ask_board_number(); }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(keys_left(), 0);
    EXPECT_EQ(board_number, c.start);  // the caller stores the result
    EXPECT_EQ(trimmed(11), "Enter the PCB serial number (last 4 digits) :");
    if (*c.message) {
      EXPECT_TRUE(saw(24, c.message));
      EXPECT_EQ(bell_count(), 1u);
    } else {
      EXPECT_EQ(bell_count(), 0u);
    }
    EXPECT_EQ(con_get_cursor_shape(), cursor_underline);
  }
}

TEST_F(Prompts, FieldStartsAsFourDigitsWithTheCursorAfterThem) {
  board_number = 42;
  EXPECT_FALSE(run_until_idle([] { ask_board_number(); }));
  EXPECT_EQ(row(12, 1, 9), "0042     ");
  EXPECT_EQ(cursor_row(), 12);
  EXPECT_EQ(cursor_column(), 5);
}

TEST_F(Prompts, InsOverwriteShowsABlockCursorAndTheFieldRedraws) {
  board_number = 1234;
  press({key_home, key_ins, ch('7')});
  EXPECT_FALSE(run_until_idle([] { ask_board_number(); }));
  EXPECT_EQ(shapes_seen_.back(), cursor_block);
  EXPECT_EQ(row(12, 1, 4), "7234");
  EXPECT_EQ(cursor_column(), 2);
  // A letter echoed at the cursor is redrawn away on the next pass.
  SetUp();
  board_number = 42;
  press({ch('x'), key_enter});
  EXPECT_FALSE(run_until_idle([] { ask_board_number(); }));
  EXPECT_EQ(row(12, 1, 9), "0042     ");
}

TEST_F(Prompts, ConnectorCountsPerType) {
  struct Case {
    char type;
    std::vector<char> typed;
    int result;
    const char* prompt;
  };
  const Case cases[] = {
      {'F', {'4', '9', '0', 'x', '3'}, 3, "Enter the connector number [ 1 - 3 ] : 3"},
      {'F', {'1'}, 1, "Enter the connector number [ 1 - 3 ] : 1"},
      {'D', {'0', '9'}, 9, "Enter the connector number [ 1 - 9 ] : 9"},
      {'B', {'7', '6'}, 6, "Enter the connector number [ 1 - 6 ] : 6"},
      {'X', {'7', '2'}, 2, "Enter the connector number [ 1 - 6 ] : 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SetUp();
    pcb_type = c.type;
    for (char k : c.typed) press(ch(k));
    int result = 0;
    ASSERT_TRUE(run_until_idle([&] { result = ask_connector(); }));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(trimmed(13), c.prompt);  // the digit is echoed after the prompt
    EXPECT_EQ(bell_count(), 0u);
  }
}

TEST_F(Prompts, TypePromptAcceptsLowerCaseAndRingsOnOtherKeys) {
  set_switch_at_b(false);
  press({ch('x'), key_f1, ch('f')});
  char type = 0;
  ASSERT_TRUE(run_until_idle([&] { type = ask_pcb_type(); }));
  EXPECT_EQ(type, 'F');
  EXPECT_TRUE(saw(13, "Enter the PCB/Type [ B, F or D ] :"));
  // One bell for x, and two for F1: its 0 and, on the next read, its scan code.
  EXPECT_EQ(bell_count(), 3u);
  for (int r = 13; r <= 16; ++r) EXPECT_EQ(trimmed(r), "") << r;
}

TEST_F(Prompts, TypeWithTheSwitchWrongAsksForItUntilItIsSet) {
  // Switch at B, type D: the operator must set it to F. ESC and other keys
  // do not leave the prompt; after each Enter the switch is read again.
  press({ch('d'), key_esc, key_enter, ch('q'), key_enter});
  int enters = 0;
  std::string instruction_15, instruction_16, swstat;
  platform::keyboard_set_feeder([&](bool blocking) {
    if (!blocking || keys_pending() > 0) return;
    if (script_.empty()) throw testing_support::OperatorGone();
    const uint16_t k = script_.front();
    script_.pop_front();
    if (instruction_15.empty() && !trimmed(15).empty()) {
      instruction_15 = trimmed(15);
      instruction_16 = trimmed(16);
      swstat = trimmed(14);
    }
    if (k == key_enter && ++enters == 2) set_switch_at_b(false);  // set on the second try
    key_push(k);
  });
  char type = 0;
  ASSERT_TRUE(run_until_idle([&] { type = ask_pcb_type(); }));
  EXPECT_EQ(type, 'D');
  EXPECT_EQ(swstat, "swstat = 0x40");
  EXPECT_EQ(instruction_15, "Please, set the B/F-switch on the RC-tets module to F");
  EXPECT_EQ(instruction_16, "and press the ENTER key !");
  EXPECT_EQ(bell_count(), 2u);  // once per wrong reading
  for (int r = 13; r <= 16; ++r) EXPECT_EQ(trimmed(r), "") << r;
}

// Where the operator cannot reach the switch (the simulated rig), the
// message row names the key that flips it while the prompt asks for it,
// and is blank again once the switch is set; a real fixture's prompt has no
// such line.
TEST_F(Prompts, OnTheSimulatedRigTheMessageRowNamesTheKeyThatFlipsTheSwitch) {
  for (const int key : {12, 0}) {
    SCOPED_TRACE(key);
    SetUp();
    bf_switch_key = key;
    press({ch('d'), key_enter});
    std::string asked_24;
    platform::keyboard_set_feeder([&](bool blocking) {
      if (!blocking || keys_pending() > 0) return;
      if (script_.empty()) throw testing_support::OperatorGone();
      if (!trimmed(15).empty() && asked_24.empty()) {
        asked_24 = trimmed(24);
        set_switch_at_b(false);  // the operator flips it
      }
      key_push(script_.front());
      script_.pop_front();
    });
    char type = 0;
    ASSERT_TRUE(run_until_idle([&] { type = ask_pcb_type(); }));
    EXPECT_EQ(type, 'D');
    EXPECT_EQ(asked_24, key ? ">> F12 flips the B/F-switch of the simulated rig" : "");
    EXPECT_EQ(trimmed(24), "");
  }
}

TEST_F(Prompts, TypeBNeedsTheSwitchAtB) {
  set_switch_at_b(false);
  press({ch('b')});
  EXPECT_FALSE(run_until_idle([] { ask_pcb_type(); }));
  EXPECT_EQ(trimmed(14), "swstat = 0x00");
  EXPECT_EQ(trimmed(15), "Please, set the B/F-switch on the RC-tets module to B");
}

}  // namespace
