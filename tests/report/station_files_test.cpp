// Result files that the station itself wrote on the simulated rig: the
// capacitance test of every PCB type, good and with each fault. The report
// reads every row and warning the station filed, and judges each block as
// the station's own verdict in the flag file says.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos_file.h"
#include "platform/keyboard.h"
#include "platform/port_io.h"
#include "report/flag_file.h"
#include "report/result_file.h"
#include "rig/rig.h"
#include "rig/scenario.h"
#include "run_report.h"
#include "shell/shell.h"
#include "support/station_fixture.h"

namespace {

using namespace platform;

class StationFiles : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    dos_clock_fix(2026, 5, 9, 14, 7, 33);
  }
  void TearDown() override {
    dos_clock_release();
    StationFixture::TearDown();
  }

  // F2 on board 0042 at `socket` of PCB type `pcb` on the rig, then ESC.
  void f2_on_rig(char pcb, char socket, rig::Scenario scenario, bool over_range) {
    press(key_enter);  // acknowledges the start-up's "No *.TST files found" in the fresh directory
    press({key_f8, bios_code_for_char(pcb), key_f2, key_backspace, key_backspace, key_backspace, key_backspace});
    type("0042");
    press({key_enter, bios_code_for_char(socket), key_enter});
    if (over_range) press(key_enter);  // the operator acknowledges it
    press(key_esc);
    scenario.switch_at_b = pcb == 'B';
    rig::Rig rig(std::move(scenario));
    port_set_backend(&rig);
    EXPECT_TRUE(run_until_idle([] { station_main(probe_printer_port()); })) << screen();
    port_set_backend(nullptr);
  }
};

TEST_F(StationFiles, EveryRowAndWarningTheStationFiledIsReadAndJudgedAsItsVerdict) {
  struct Case {
    const char* what;
    char type;
    char socket;
    void (*fault)(rig::Scenario&);
    int warned_line;  // the row the warning follows; 0 for none
  };
  const Case cases[] = {
      {"good B", 'B', '6', nullptr, 0},
      {"good F", 'F', '3', nullptr, 0},
      {"good D", 'D', '9', nullptr, 0},
      {"open line 9 on D", 'D', '1', [](rig::Scenario& s) { s.line(9).open = true; }, 9},
      {"lines 5 and 9 joined on B", 'B', '2', [](rig::Scenario& s) { s.line(5).short_with = {9}; }, 5},
      {"line 7 to the ground plane on F", 'F', '1', [](rig::Scenario& s) { s.line(7).short_to_ground = true; }, 7},
      {"line 4 at 47 nF on D", 'D', '4', [](rig::Scenario& s) { s.line(4).capacitance_nf = 47.0; }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    testing_support::ScratchDir fresh;
    rig::Scenario s;
    if (c.fault) c.fault(s);
    f2_on_rig(c.type, c.socket, s, std::string(c.what).find("ground") != std::string::npos);

    const std::string name = std::string("ZK4") + c.type + "0042";
    const std::string text = slurp(name + ".TST");
    const report::ParsedFile p = report::parse_result_file(text, c.type, 42);
    ASSERT_TRUE(p.problems.empty()) << p.problems[0].message << "\n" << text;
    ASSERT_EQ(p.blocks.size(), 1u) << text;
    const report::Block& b = p.blocks[0];
    EXPECT_EQ(b.started(), "2026-05-09 14:07:33");
    EXPECT_EQ(b.socket, c.socket - '0');
    EXPECT_EQ(b.status, report::BlockStatus::complete);
    EXPECT_EQ(b.rows.size(), c.type == 'F' ? 16u : 15u);
    // Every line of the file is its header, a row or a warning.
    size_t warnings = 0;
    for (const report::Row& r : b.rows) {
      warnings += r.warnings.size();
      EXPECT_EQ(!r.warnings.empty(), r.line == c.warned_line) << "line " << r.line;
    }
    EXPECT_EQ(4 + b.rows.size() + warnings, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));

    report::Flags flags;
    std::string why;
    ASSERT_TRUE(report::parse_flag_line(slurp(name + ".FLG"), flags, why)) << why;
    const report::Verdict verdict = flags.at(report::Test::cx, c.socket - '0');
    EXPECT_EQ(report::block_passed(b), verdict == report::Verdict::passed);
    EXPECT_EQ(verdict == report::Verdict::passed, c.warned_line == 0);
  }
}

}  // namespace
