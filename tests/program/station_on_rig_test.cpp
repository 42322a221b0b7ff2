// The whole station on the simulated rig: start-up, keys, commands, and the
// files a run leaves in the current directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "rig/scenario.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/records_fixture.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

uint16_t ch(char c) { return bios_code_for_char(c); }

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StationOnRig : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    dos_clock_fix(1996, 5, 9, 14, 7, 33);
  }
  void TearDown() override {
    dos_clock_release();
    StationFixture::TearDown();
  }

  // The operator's keys: choose the type (the switch already set to match),
  // then F2 on a board and socket.
  void choose_type(char type) { press({key_f8, ch(type)}); }
  void f2(const char* board4, char socket) { board_test(key_f2, board4, socket); }
  void board_test(uint16_t key, const char* board4, char socket) {
    press({key, key_backspace, key_backspace, key_backspace, key_backspace});
    type(board4);
    press({key_enter, ch(socket), key_enter});
  }
  // Run the station on a rig through the scripted keys, then ESC. The
  // directory holds no result file yet, so the start-up warns of it and
  // takes a key first.
  void run_on(rig::Scenario scenario) {
    rig::Rig rig(std::move(scenario));
    port_set_backend(&rig);
    script_.push_front(key_enter);
    press(key_esc);
    EXPECT_TRUE(run_until_idle([] { station_main(probe_printer_port()); })) << screen();
    EXPECT_EQ(keys_left(), 0);
    EXPECT_EQ(row_seen(0, 24), "WARNING : No *.TST files found !");
    EXPECT_FALSE(rig.high_voltage_on());
    port_set_backend(nullptr);
  }

  static rig::Scenario switch_for(char type) {
    rig::Scenario s;
    s.switch_at_b = type == 'B';
    return s;
  }

  testing_support::ScratchDir dir;
};

// The flag of a test and socket in a flag file's one line.
char flag(const std::string& line, int test, int socket) {
  const int group[] = {6, 25, 44};
  return line.size() == 61 ? line[static_cast<size_t>(group[test - 1] + 2 * (socket - 1))] : '?';
}

TEST_F(StationOnRig, GoodDBoardSocket3GivesTheGoldenResultFile) {
  choose_type('D');
  f2("0042", '3');
  run_on(switch_for('D'));

  testing_support::expect_matches_golden("ZK4D0042.TST", "ZK4D0042.TST");
  EXPECT_EQ(read_file("ZK4D0042.FLG"), "0042  . . 1 . . . . . .  . . . . . . . . .  . . . . . . . . .");
}

TEST_F(StationOnRig, GoodBoardsPassOnEveryTypeAndSocket) {
  struct Case {
    char type;
    char socket;
  };
  for (const Case c : {Case{'B', '1'}, Case{'B', '6'}, Case{'F', '2'}, Case{'D', '9'}}) {
    SCOPED_TRACE(std::string(1, c.type) + c.socket);
    SetUp();
    testing_support::ScratchDir fresh;
    rig::Scenario s = switch_for(c.type);
    s.seed = static_cast<uint64_t>(c.socket);
    choose_type(c.type);
    f2("0100", c.socket);
    run_on(s);
    char name[] = "ZK4?0100.FLG";
    name[3] = c.type;
    EXPECT_EQ(flag(read_file(name), 1, c.socket - '0'), '1') << read_file(std::string(name, 8) + ".TST");
  }
}

TEST_F(StationOnRig, FaultsFailTheConnectorWithTheirWarning) {
  struct Case {
    const char* what;
    void (*fault)(rig::Scenario&);
    const char* warning;
  };
  const Case cases[] = {
      {"open line 9", [](rig::Scenario& s) { s.line(9).open = true; },
       " >> Warning : Line   9 disconnected ???   "},
      {"line 5 shorted with line 9", [](rig::Scenario& s) { s.line(5).short_with = {9}; },
       " >> Possible short with line  9 !       "},
      {"line 7 to the ground plane", [](rig::Scenario& s) { s.line(7).short_to_ground = true; },
       " >> Possible short to GROUND-PLANE !     "},
      {"line 4 at 47 nF", [](rig::Scenario& s) { s.line(4).capacitance_nf = 47.0; },
       " >> WARNING : Line  4 : Cx out of tollerance !   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    testing_support::ScratchDir fresh;
    rig::Scenario s = switch_for('F');
    c.fault(s);
    choose_type('F');
    f2("0042", '2');
    // An over range waits for the operator's key.
    if (std::string(c.what).find("ground") != std::string::npos) press(key_enter);
    run_on(s);
    const std::string result = read_file("ZK4F0042.TST");
    EXPECT_NE(result.find(std::string(c.warning) + "\r\n"), std::string::npos) << result;
    EXPECT_EQ(flag(read_file("ZK4F0042.FLG"), 1, 2), '0');
  }
}

TEST_F(StationOnRig, TheShippedBadStatusScenarioFilesTheCardsFaultAndNoVerdict) {
  // Line 2: the state reads 0x00 until the station stops the count itself,
  // a fault of the Delta-T card: its status is filed, the run ends there and
  // the board is not tested. Line 1 before it was measured; no line is filed
  // as disconnected for what the card did.
  rig::Scenario faulty;
  std::string error;
  ASSERT_TRUE(rig::load_scenario(std::string(PPTEST_SOURCE_DIR) + "/scenarios/bad_delta_t_status.toml", faulty, error))
      << error;
  faulty.switch_at_b = false;
  choose_type('D');
  f2("0042", '4');
  press(key_enter);  // acknowledges the bad status of line 2
  run_on(faulty);
  const std::string result = read_file("ZK4D0042.TST");
  EXPECT_NE(result.find("\r\n  1    HV-Bias  "), std::string::npos) << result;
  EXPECT_NE(result.find("\r\n>> Bad Delta-T Status : 0x00 \r\n"), std::string::npos) << result;
  EXPECT_EQ(result.find("  2    HV-Retrn"), std::string::npos) << result;
  EXPECT_EQ(result.find("disconnected"), std::string::npos) << result;
  EXPECT_EQ(read_file("ZK4D0042.FLG"), "");

  SetUp();
  testing_support::ScratchDir fresh;
  choose_type('D');
  f2("0042", '4');
  run_on(switch_for('D'));
  EXPECT_EQ(flag(read_file("ZK4D0042.FLG"), 1, 4), '1');
}

// A verdict that cannot be recorded is never silent: F4 on board 0042 with a
// flag file the station cannot use names the file and what is wrong with it,
// and leaves it as it is.
TEST_F(StationOnRig, AFlagFileTheStationCannotUseIsNamedAfterTheTest) {
  const std::string other_board = "0043  . . . . . . . . .  . . . . . . . . .  . . . . . . . . .";
  struct Case {
    const char* what;
    std::string flags;
    const char* message;
  };
  const Case cases[] = {
      {"junk", std::string("\0\1garbage", 10), ">> ZK4B0042.FLG : no flag line in it, left as it is !"},
      {"a short line", "0042  . .", ">> ZK4B0042.FLG : flag line too short, left as it is !"},
      {"another board's line", other_board, ">> ZK4B0042.FLG : line of board 0043, left as it is !"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    testing_support::ScratchDir fresh;
    testing_support::write_bytes("ZK4B0042.FLG", c.flags);
    choose_type('B');
    board_test(key_f4, "0042", '1');
    press(key_enter);  // acknowledges the message
    run_on(switch_for('B'));
    bool named = false;
    for (size_t wait = 0; wait < seen_.size(); ++wait) named = named || row_seen(wait, 24) == c.message;
    EXPECT_TRUE(named) << screen();
    EXPECT_EQ(read_file("ZK4B0042.FLG"), c.flags);
  }
}

}  // namespace
