// Start-up, the key loop and dispatch, on the simulated rig with a good board
// (the B/F switch at B; the start-up's hardware test finds every card and
// asks for no key), in a directory that holds the result file of board 42
// (so the start-up report offers board 42 and waits for no key) unless a
// test says otherwise.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/guardian.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "shell/shell.h"
#include "station/station.h"
#include "support/records_fixture.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

uint16_t ch(char c) { return bios_code_for_char(c); }

class MainLoop : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    testing_support::write_bytes("ZK4D0042.TST", "\r\nCx-Test : board = 0042 : socket = 3\r\n");
  }
  // Run the station until it ends or waits for a key the script does not have.
  bool run() {
    rig::Rig rig(scenario);
    platform::port_set_backend(&rig);
    const bool ended = run_until_idle([this] { EXPECT_EQ(station_main(probe_printer_port()), 0); });
    platform::port_set_backend(nullptr);
    return ended;
  }
  // The work-area part of a row (columns 1 to 55) at the n-th key wait.
  std::string row_seen(size_t wait, int r) const { return StationFixture::row_seen(wait, r, 55); }
  static std::string key_line(const char* hex, const char* dec) {
    return std::string(14, ' ') + "Key Code : Hex " + hex + ",  Dec " + dec;
  }

  rig::Scenario scenario;
  // The board tests open their result files in the current directory.
  testing_support::ScratchDir dir;
};

TEST_F(MainLoop, FirstPassShowsF1AndTheFirstKeyOpensTheTypePrompt) {
  press({key_esc});  // even ESC opens the prompt while no type is chosen
  EXPECT_FALSE(run());
  // Before any key: the automatic first pass (F1) left its key code.
  EXPECT_EQ(row_seen(0, 25), key_line("0x3B00", " 15104"));
  EXPECT_EQ(row_seen(1, 13), "Enter the PCB/Type [ B, F or D ] :");
  EXPECT_EQ(row_seen(1, 25), "");  // blanked by the key
}

TEST_F(MainLoop, TypeChosenThenEscEndsWithAClearedScreen) {
  press({key_f2, ch('b'), key_esc});
  std::string before_esc;
  EXPECT_TRUE(run());
  EXPECT_EQ(row_seen(2, 25), key_line("0x4200", " 16896"));  // F8 was dispatched, not F2
  EXPECT_EQ(pcb_type, 'B');
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmed(r), "") << r;
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(screen_attr(1, c), 0x07);
}

TEST_F(MainLoop, KeysWithoutACommandBlankTheWorkAreaAndShowTheirCode) {
  struct Case {
    uint16_t key;
    const char* hex;
    const char* dec;
  };
  for (const Case c : {Case{key_enter, "0x1C0D", "  7181"}, Case{key_f9, "0x4300", " 17152"},
                       Case{key_f10, "0x4400", " 17408"}, Case{key_up, "0x4800", " 18432"},
                       Case{ch('a'), "0x1E61", "  7777"}, Case{0x0000, "0xFFFF", "    -1"}}) {
    SCOPED_TRACE(c.hex);
    SetUp();
    press({key_f8, ch('b'), c.key});
    EXPECT_FALSE(run());
    EXPECT_EQ(trimmed(25), key_line(c.hex, c.dec));
    for (int r = 3; r <= 23; ++r) EXPECT_EQ(row(r, 1, 55), std::string(55, ' ')) << r;
    EXPECT_EQ(row(4, 58, 2), "\xC9\xCD");  // the menu box stays
  }
}

TEST_F(MainLoop, ANegativeKeyCodeChangesNothing) {
  for (int r : {24, 25}) {
    con_gotoxy(1, r);
    con_cputs("kept");
  }
  EXPECT_EQ(run_command(0xFFFF), 0);
  EXPECT_EQ(run_command(0x8000), 0);
  EXPECT_EQ(trimmed(24), "kept");
  EXPECT_EQ(trimmed(25), "kept");
  EXPECT_EQ(run_command(key_f9), 0);
  EXPECT_EQ(trimmed(24), "");  // a positive code blanks the message rows first
}

TEST_F(MainLoop, SilentBusEndsAtStartUpWithoutReadingAKey) {
  scenario.powered = false;  // status bits 3 to 7 all 0 after the reset
  EXPECT_TRUE(run());
  EXPECT_TRUE(seen_.empty());  // no key was ever waited for
  EXPECT_EQ(board_number, 42);  // the report ran all the same
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmed(r), "") << r;
}

// What the start-up found is said on the drawn menu, each with its key, in
// this order: a station without the guardian it needs, a port search that
// found no port (a PC without one: the bus runs at 0x378 all the same);
// then the last-file report and the hardware test.
TEST_F(MainLoop, StartUpSaysWhatItFoundBeforeTheHardwareTest) {
  struct Case {
    bool guardian_required;
    std::optional<uint16_t> port;
    std::vector<std::string> said;
  };
  const std::string no_guardian = ">> WARNING : No HV guardian ! A kill -9 leaves HV on !";
  const std::string no_port = ">> WARNING : PRN-Port error ! Running at 0x378 !";
  for (const Case& c : {Case{true, std::nullopt, {no_guardian, no_port}}, Case{false, std::nullopt, {no_port}},
                        Case{true, 0x378, {no_guardian}}, Case{false, 0x378, {}}}) {
    SCOPED_TRACE(c.said.size());
    SetUp();
    scenario.port_base = c.port;
    platform::guardian_set_required(c.guardian_required);
    for (size_t n = 0; n < c.said.size(); ++n) press(key_enter);
    run();
    platform::guardian_set_required(false);
    ASSERT_GT(seen_.size(), c.said.size());
    std::vector<std::string> said;
    for (size_t w = 0; w < c.said.size(); ++w) {
      said.push_back(row_seen(w, 24));
      EXPECT_EQ(row_seen(w, 25), "    Press any key ...");
      EXPECT_GT(StationFixture::row_seen(w, 5).size(), 56u) << "on the menu";
      EXPECT_EQ(row_seen(w, 3), "") << "before the last-file report";
    }
    const std::string next = row_seen(c.said.size(), 24);
    EXPECT_NE(next, no_port) << "said once";
    // The hardware test's short form says it again, after the supplies: it
    // does not switch the high voltage on without a guardian either.
    if (next == no_guardian) {
      EXPECT_NE(row_seen(c.said.size(), 17), "") << "the hardware test's";
    }
    EXPECT_EQ(said, c.said);
  }
}

TEST_F(MainLoop, StartUpShowsTheLastFileByTimeAndOffersItsBoard) {
  using testing_support::local_moment;
  testing_support::write_bytes("ZK4D0100.TST", "x");
  testing_support::set_write_time("ZK4D0100.TST", local_moment(1996, 5, 9, 7, 5, 32));
  testing_support::set_write_time("ZK4D0042.TST", local_moment(1996, 5, 10, 8, 0, 0));
  press({key_f8, ch('b'), key_f2});
  EXPECT_FALSE(run());
  // At the first key: the report, and the key code of the first pass.
  EXPECT_EQ(row_seen(0, 3), "Last File (by date/time) :");
  EXPECT_EQ(row_seen(0, 6), "ZK4D0042.TST    1996-05-10  08:00              39");
  EXPECT_EQ(row_seen(0, 8), "Total files :     2         Total size :       40");
  EXPECT_EQ(row_seen(0, 25), key_line("0x3B00", " 15104"));
  EXPECT_EQ(row_seen(1, 3), "");  // the first key blanked it
  // The test dialogue offers the board of that file.
  EXPECT_EQ(row_seen(3, 11), "Enter the PCB serial number (last 4 digits) :");
  EXPECT_EQ(row_seen(3, 12), "0042");
}

TEST_F(MainLoop, EmptyDirectoryWarnsAtStartUpAndStartsWithBoard0) {
  std::filesystem::remove("ZK4D0042.TST");
  board_number = 42;
  press({key_enter, key_esc});
  EXPECT_FALSE(run());
  ASSERT_EQ(seen_.size(), 3u);
  // The warning waits for its key before the first pass runs.
  EXPECT_EQ(row_seen(0, 24), "WARNING : No *.TST files found !");
  EXPECT_EQ(row_seen(0, 25), "    Press any key ...");
  // The hardware test's conclusion stands until the first key.
  EXPECT_EQ(row_seen(1, 24), "CARDS READY : the four test cards answer and calibrate");
  EXPECT_EQ(row_seen(1, 25), key_line("0x3B00", " 15104"));
  EXPECT_EQ(row_seen(2, 13), "Enter the PCB/Type [ B, F or D ] :");  // the first key at the menu
  EXPECT_EQ(board_number, 0);

  // With a silent bus the warning's key is the only one read.
  SetUp();
  std::filesystem::remove("ZK4D0042.TST");
  scenario.powered = false;
  press(key_enter);
  EXPECT_TRUE(run());
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(row_seen(0, 24), "WARNING : No *.TST files found !");
  EXPECT_EQ(bell_count(), 1u);
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(trimmed(r), "") << r;
}

TEST_F(MainLoop, TestDialogueAsksBoardAndConnectorAndOnlyEnterGoesOn) {
  pcb_type = 'D';  // board 42 from the start-up report
  press({key_f3});
  press({key_enter});            // board 0042 as offered
  press({ch('7')});              // connector 7
  press({key_esc, ch('x'), key_enter});
  EXPECT_FALSE(run());
  // The wait after the connector: the plug instruction with board and socket.
  const size_t plug = 3;
  EXPECT_EQ(row_seen(plug, 15), "Insert the HV-Test plug into :");
  EXPECT_EQ(row_seen(plug, 16), "         board 0042,   socket 7");
  EXPECT_EQ(row_seen(plug, 17), "and press ENTER ...");
  EXPECT_EQ(row_seen(plug + 1, 15), "Insert the HV-Test plug into :");  // ESC did not cancel
  EXPECT_EQ(row_seen(plug + 2, 15), "Insert the HV-Test plug into :");  // nor did x
  // The dialogue's rows were blanked before the test: what stands there now
  // is the high-voltage test's own, with nothing of the prompts or the plug
  // instruction left after it.
  for (int r : {12, 14}) EXPECT_EQ(row(r, 1, 55), std::string(55, ' ')) << r;
  const auto work_area = [](int r) {
    const std::string text = row(r, 1, 55);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(work_area(13), ">> Average values for 5s ...");
  EXPECT_EQ(work_area(15), "avg HVBias =  +480.0 V");
  EXPECT_EQ(trimmed(25), key_line("0x3D00", " 15616"));
}

TEST_F(MainLoop, ResistancePlugInstructionAndANewBoardNumber) {
  pcb_type = 'B';  // board 42 from the start-up report
  press({key_f4, key_backspace, ch('5'), key_enter, ch('2'), key_enter});
  EXPECT_FALSE(run());
  EXPECT_EQ(row_seen(5, 15), "Insert the Rx-Test plug into :");
  EXPECT_EQ(row_seen(5, 16), "         board 0045,   socket 2");
  EXPECT_EQ(row_seen(5, 17), "short all the solder pads and press ENTER ...");
  EXPECT_EQ(board_number, 45);
}

TEST_F(MainLoop, ANameWithoutFourDigitsNeverOffersItsNumber) {
  // The only result file is ZK4F-001.TST: the start-up report takes no board
  // from it, so the prompt offers 0000 and the run files under board 0000,
  // never under "-001" nor in another board's flag file.
  std::filesystem::rename("ZK4D0042.TST", "ZK4F-001.TST");
  pcb_type = 'F';
  press({key_f3, key_enter, ch('1'), key_enter});
  EXPECT_FALSE(run());
  EXPECT_EQ(row_seen(1, 11), "Enter the PCB serial number (last 4 digits) :");
  EXPECT_EQ(row_seen(1, 12), "0000");
  EXPECT_EQ(board_number, 0);
  EXPECT_TRUE(testing_support::file_exists("ZK4F0000.TST"));
  EXPECT_EQ(testing_support::read_bytes("ZK4F-001.TST"), "\r\nCx-Test : board = 0042 : socket = 3\r\n");
}

// The pause before the plug check runs its whole time, so that the plug
// is seated, whatever is typed in it: an Enter typed in it counts (the test
// starts as the pause ends), any other key is dropped and the dialogue
// waits for Enter.
TEST_F(MainLoop, AnEnterInThePlugPauseCountsOnceThePauseIsOver) {
  struct Case {
    const char* what;
    uint16_t key;  // typed 0.3 s into the pause
    bool test_runs;
  };
  for (const Case c : {Case{"Enter", key_enter, true}, Case{"another key", ch('x'), false}}) {
    SCOPED_TRACE(c.what);
    SetUp();
    pcb_type = 'F';
    press({key_f4, key_enter, ch('2')});
    std::optional<uint32_t> shown_ms, cleared_ms;
    bool test_ran = false;
    platform::keyboard_set_feeder([&](bool blocking) {
      if (!shown_ms && row(15, 1, 30) == "Insert the Rx-Test plug into :") {
        shown_ms = clock_ms();
        key_push_at(c.key, *shown_ms + 300);
      }
      // The dialogue's rows go as the pause ends and the test begins.
      if (shown_ms && !cleared_ms && row(15, 1, 30) != "Insert the Rx-Test plug into :") cleared_ms = clock_ms();
      if (row(4, 1, 15) == "Rx-Test : board") test_ran = true;
      if (!blocking || keys_pending() > 0) return;
      seen_.push_back(screen());
      if (script_.empty()) throw testing_support::OperatorGone();
      key_push(script_.front());
      script_.pop_front();
    });
    EXPECT_FALSE(run());
    ASSERT_TRUE(shown_ms);
    if (c.test_runs) {
      ASSERT_TRUE(test_ran) << "the Enter in the pause was dropped";
      // 19 to 20 ticks of 54.9 ms, and the test at once after them.
      ASSERT_TRUE(cleared_ms);
      EXPECT_GE(*cleared_ms - *shown_ms, 19u * 54u);
      EXPECT_LE(*cleared_ms - *shown_ms, 21u * 55u);
      EXPECT_EQ(row(25, 15, 14), "Key Code : Hex");  // back at the menu
    } else {
      EXPECT_FALSE(test_ran);
      EXPECT_EQ(row(15, 1, 30), "Insert the Rx-Test plug into :");  // still waiting for Enter
    }
  }
}

}  // namespace
