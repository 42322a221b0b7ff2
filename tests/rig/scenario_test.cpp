// Scenario files: every key reaches the rig, every mistake is reported with
// the file, the line and the key, and the examples shipped with the station
// all load.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rig/scenario.h"
#include "support/station_fixture.h"

namespace {

// Feeds small TOML texts to rig::load_scenario and compares the filled rig::Scenario, or the error
// text, with what is expected. The fixture's load writes the text to scenario.toml and reads it
// back, and error_for builds on it for texts that must be refused. Tests of missing or irregular
// paths call the loader directly, and the last test does without the fixture because it reads the
// example folder. The expectation tests also pass the loaded data through rig::expected_for, which
// combines a test's table with that of one PCB type.
class ScenarioFile : public ::testing::Test {
 protected:
  // Write text to scenario.toml and load it.
  bool load(const std::string& text, rig::Scenario& s, std::string& error) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it. Opening it also truncates, so a second load in one test
    // sees only its own text.
    std::ofstream("scenario.toml") << text;
    return rig::load_scenario("scenario.toml", s, error);
  }
  // Each call starts from a fresh scenario, so no case can lean on the one before. The check
  // inside is an EXPECT because gtest's ASSERT macros only work in functions returning void; after
  // an unexpected success the caller still gets the string to compare.
  std::string error_for(const std::string& text) {
    rig::Scenario s;
    std::string error;
    EXPECT_FALSE(load(text, s, error)) << text;
    return error;
  }
  // gtest builds a new fixture object for every test, so each test gets its own ScratchDir,
  // created before the body runs and destroyed after it.
  testing_support::ScratchDir dir;
};

TEST_F(ScenarioFile, EveryKeyReachesTheScenario) {
  rig::Scenario s;
  std::string error;
  // ASSERT rather than EXPECT, since the checks below would mean nothing on a scenario that was
  // not loaded.
  ASSERT_TRUE(load(R"(name = "faulty"
description = "many faults"
[rig]
port = 0x278
powered = false
switch = "F"
noise_percent = 0
spread_percent = 0.5
seed = 7
hv_watchdog_ms = 80
[cx_test]
present = true
busy_ms = 5
stays_busy = true
[delta_t]
present = false
[hv_test]
converter = false
busy_read = 11
offset_v = -0.02
gain = 0.94
reference_v = 2.45
supply_5v = 4.8
supply_12v = 11.5
supply_minus_12v = -11
bias_v = 440
bias_rise_ms = 100
bias_decay_ms = 2500
bias_floor_v = 25
cross_charge_na = 12
leakage_ground_na = 150
leakage_return_na = -175
breakdown_after_s = 12
breakdown_na = 300
[rx_test]
present = false
converter = false
[line.4]
capacitance_nf = 47
[line.5]
short_with = [9, 11]
open = true
[line.7]
short_to_ground = true
trigger_delay_ms = 250.5
[line.18]
short_with = 17
bad_status = "zero"
bad_status_reads = 2
[line.3]
bad_status = "complete_unread"
)",
                   s, error))
      << error;
  EXPECT_EQ(s.name, "faulty");
  EXPECT_EQ(s.file, "scenario.toml");
  // port_base is an optional. Comparing it with a plain value also fails when it is empty, so no
  // separate has_value check is needed.
  EXPECT_EQ(s.port_base, uint16_t{0x278});
  EXPECT_FALSE(s.powered);
  EXPECT_FALSE(s.switch_at_b);
  EXPECT_EQ(s.noise_percent, 0.0);
  EXPECT_EQ(s.spread_percent, 0.5);
  EXPECT_EQ(s.seed, 7u);
  EXPECT_EQ(s.hv_watchdog_ms, 80.0);
  EXPECT_TRUE(s.cx_test.present);
  EXPECT_EQ(s.cx_busy_ms, 5.0);
  EXPECT_TRUE(s.cx_stays_busy);
  EXPECT_FALSE(s.delta_t.present);
  EXPECT_TRUE(s.hv_test.present);
  // A silent converter does not make the card absent: present stays true here because the section
  // has no such key. Under [rx_test] both flags are set to false, so they are stored separately.
  EXPECT_FALSE(s.hv_test.converter_answers);
  EXPECT_EQ(s.hv.busy_read, 11);
  // Exact comparison of doubles works because the file and the test spell the same decimal and no
  // arithmetic lies between. A loader that scaled or converted units would fail here.
  EXPECT_EQ(s.hv.offset_v, -0.02);
  EXPECT_EQ(s.hv.gain, 0.94);
  EXPECT_EQ(s.hv.reference_v, 2.45);
  EXPECT_EQ(s.hv.supply_5v, 4.8);
  EXPECT_EQ(s.hv.supply_12v, 11.5);
  // The file gives -11 without a decimal point, so number keys must take TOML integers as well as
  // floats.
  EXPECT_EQ(s.hv.supply_minus_12v, -11.0);
  EXPECT_EQ(s.hv.bias_v, 440.0);
  EXPECT_EQ(s.hv.bias_rise_ms, 100.0);
  EXPECT_EQ(s.hv.bias_decay_ms, 2500.0);
  EXPECT_EQ(s.hv.bias_floor_v, 25.0);
  EXPECT_EQ(s.hv.cross_charge_na, 12.0);
  EXPECT_EQ(s.hv.leakage_ground_na, 150.0);
  EXPECT_EQ(s.hv.leakage_return_na, -175.0);
  EXPECT_EQ(s.hv.breakdown_after_s, 12.0);
  EXPECT_EQ(s.hv.breakdown_na, 300.0);
  EXPECT_FALSE(s.rx_test.present);
  EXPECT_FALSE(s.rx_test.converter_answers);
  EXPECT_EQ(s.line(4).capacitance_nf, 47.0);
  EXPECT_FALSE(s.line(3).capacitance_nf.has_value());
  EXPECT_EQ(s.line(5).short_with, (std::vector<int>{9, 11}));
  EXPECT_TRUE(s.line(5).open);
  EXPECT_TRUE(s.line(7).short_to_ground);
  EXPECT_EQ(s.line(7).trigger_delay_ms, 250.5);
  EXPECT_EQ(s.line(18).short_with, (std::vector<int>{17}));
  EXPECT_EQ(s.line(18).bad_status, rig::BadStatus::zero);
  EXPECT_EQ(s.line(18).bad_status_reads, 2);
  EXPECT_EQ(s.line(3).bad_status, rig::BadStatus::complete_unread);
}

TEST_F(ScenarioFile, WithoutKeysTheRigHoldsAGoodBoardAndNoPortMeansNone) {
  rig::Scenario s;
  std::string error;
  ASSERT_TRUE(load("# nothing\n", s, error)) << error;
  // With no name key the path handed to the loader serves as the name. The test of the shipped
  // examples relies on this fallback.
  EXPECT_EQ(s.name, "scenario.toml");
  EXPECT_EQ(s.port_base, uint16_t{0x378});
  EXPECT_TRUE(s.powered && s.switch_at_b && s.cx_test.present && s.delta_t.present);
  // Leaving the port out and writing "none" are different: the first gives 0x378, the second an
  // empty optional.
  ASSERT_TRUE(load("[rig]\nport = \"none\"\n", s, error)) << error;
  EXPECT_FALSE(s.port_base.has_value());
}

TEST_F(ScenarioFile, MistakesNameTheFileTheLineAndTheKey) {
  struct Case {
    const char* text;
    // The whole message is pinned: path, line, section in brackets, key, reason. A key outside a
    // section has no bracket part, and an unknown section is reported at its header.
    const char* error;
  };
  const Case cases[] = {
      {"name = \"x\"\n\n[line.5]\n\n\n\ncapacitance_nf = \"lots\"\n",
       "scenario.toml:7: [line.5] capacitance_nf: expected a number"},
      {"[line.5]\ncapacitence_nf = 100\n", "scenario.toml:2: [line.5] capacitence_nf: unknown key"},
      {"nmae = \"x\"\n", "scenario.toml:1: nmae: unknown key"},
      {"[board]\nx = 1\n", "scenario.toml:1: board: unknown key"},
      {"[rig]\npowered = 1\n", "scenario.toml:2: [rig] powered: expected true or false"},
      {"[rig]\nport = 70000\n", "scenario.toml:2: [rig] port: expected a port address such as 0x378, or \"none\""},
      {"[rig]\nport = \"lpt1\"\n", "scenario.toml:2: [rig] port: expected a port address such as 0x378, or \"none\""},
      {"[rig]\nswitch = \"D\"\n", "scenario.toml:2: [rig] switch: expected \"B\" or \"F\""},
      {"[rig]\nnoise_percent = -1\n", "scenario.toml:2: [rig] noise_percent: expected a number of at least 0"},
      {"[rig]\nseed = 1.5\n", "scenario.toml:2: [rig] seed: expected a whole number of 0 or more"},
      {"[rig]\nhv_watchdog_ms = 0\n", "scenario.toml:2: [rig] hv_watchdog_ms: expected a number above 0"},
      {"[rig]\nhv_watchdog_ms = 60001\n",
       "scenario.toml:2: [rig] hv_watchdog_ms: expected a number above 0 and up to 60000"},
      {"[cx_test]\nconverter = false\n", "scenario.toml:2: [cx_test] converter: unknown key"},
      {"[hv_test]\nbusy_ms = 3\n", "scenario.toml:2: [hv_test] busy_ms: unknown key"},
      {"[hv_test]\nbusy_read = 0\n", "scenario.toml:2: [hv_test] busy_read: expected a whole number from 1 to 1000"},
      {"[hv_test]\ngain = 0\n", "scenario.toml:2: [hv_test] gain: expected a number above 0"},
      {"[hv_test]\nbias_v = -500\n", "scenario.toml:2: [hv_test] bias_v: expected a number of at least 0"},
      {"[hv_test]\noffset_v = \"none\"\n", "scenario.toml:2: [hv_test] offset_v: expected a number"},
      {"[rx_test]\nbias_v = 480\n", "scenario.toml:2: [rx_test] bias_v: unknown key"},
      {"rig = 3\n", "scenario.toml:1: rig: expected a table"},
      {"[line.19]\nopen = true\n", "scenario.toml:1: [line.19]: no such line (the lines are 1 to 18)"},
      {"[line.a]\nopen = true\n", "scenario.toml:1: [line.a]: no such line (the lines are 1 to 18)"},
      {"[line.5]\nshort_with = [9, 5]\n",
       "scenario.toml:2: [line.5] short_with: expected a line number from 1 to 18, not 5 itself"},
      {"[line.5]\nshort_with = 0\n",
       "scenario.toml:2: [line.5] short_with: expected a line number from 1 to 18, not 5 itself"},
      {"[line.2]\nbad_status = \"sometimes\"\n",
       "scenario.toml:2: [line.2] bad_status: expected \"none\", \"zero\" or \"complete_unread\""},
      {"[line.2]\nbad_status_reads = 0\n",
       "scenario.toml:2: [line.2] bad_status_reads: expected a whole number from 1 to 1000"},
      {"[line.2]\ntrigger_delay_ms = -5\n",
       "scenario.toml:2: [line.2] trigger_delay_ms: expected a number of at least 0"},
      // Numbers that are none, or that no number here can hold.
      {"[line.4]\ncapacitance_nf = nan\n", "scenario.toml:2: [line.4] capacitance_nf: expected a finite number"},
      {"[line.4]\ncapacitance_nf = inf\n", "scenario.toml:2: [line.4] capacitance_nf: expected a finite number"},
      {"[line.4]\ncapacitance_nf = -inf\n", "scenario.toml:2: [line.4] capacitance_nf: expected a finite number"},
      {"[line.4]\ncapacitance_nf = -9223372036854775808\n",
       "scenario.toml:2: [line.4] capacitance_nf: expected a finite number"},
      {"[line.4]\ncapacitance_nf = 9007199254740993\n",
       "scenario.toml:2: [line.4] capacitance_nf: expected a finite number"},
      // What the station must conclude: checked like the rig's keys.
      {"[expect]\ntypo = 1\n", "scenario.toml:2: [expect] typo: unknown key"},
      {"[expect]\n[expect.F5]\nverdict = \"pass\"\n", "scenario.toml:2: [expect] F5: unknown key"},
      {"[expect.F2]\nverdict = \"passed\"\n",
       "scenario.toml:2: [expect.F2] verdict: expected \"pass\", \"fail\" or \"none\""},
      {"[expect.F2]\nverdict = \"fail\"\nfiled = \"Warning\"\n",
       "scenario.toml:3: [expect.F2] filed: expected a list of messages in quotes (at most 80 characters), or "
       "{ text = ..., times = ... }"},
      {"[expect.F3]\nverdict = \"fail\"\nshown = [{ text = \"x\", times = 0 }]\n",
       "scenario.toml:3: [expect.F3] shown: expected a count from 1 to 100000"},
      {"[expect.F3]\nverdict = \"fail\"\nshown = [{ txt = \"x\" }]\n",
       "scenario.toml:3: [expect.F3] shown: expected a list of messages in quotes (at most 80 characters), or "
       "{ text = ..., times = ... }"},
      {"[expect.F4]\nverdict = \"pass\"\n[expect.F4.X]\nverdict = \"pass\"\n",
       "scenario.toml:3: [expect.F4] X: unknown key"},
      {"[expect.F4]\nverdict = \"pass\"\n[expect.F4.B]\nverdit = \"fail\"\n",
       "scenario.toml:4: [expect.F4.B] verdit: unknown key"},
      {"[expect]\ntypes = [\"B\", \"B\"]\n",
       "scenario.toml:2: [expect] types: expected a list of PCB types from \"B\", \"F\" and \"D\", each once"},
      {"[expect]\ntypes = [\"B\"]\n[expect.F2]\nverdict = \"pass\"\n\n[expect.F2.D]\nverdict = \"fail\"\n",
       "scenario.toml:6: [expect.F2.D]: the test does not run on type D"},
      {"[expect]\n\n[expect.F2]\nfiled = []\n[expect.F2.B]\nverdict = \"pass\"\n",
       "scenario.toml:3: [expect.F2] verdict: missing (for type F)"},
      {"[expect]\n[expect.start_up]\nends = true\n[expect.F3]\nverdict = \"none\"\n",
       "scenario.toml:4: [expect] F3: the station ends at start-up, so no test runs"},
      {"[expect.F2]\nverdict = \"pass\"\nkey_at_s = -1\n",
       "scenario.toml:3: [expect.F2] key_at_s: expected a number of at least 0"},
      {"[rx_test]\nstalling_inputs = [0x40]\n",
       "scenario.toml:2: [rx_test] stalling_inputs: expected a list of selector values from 0x00 to 0x3F"},
      // A key from the file that would act on the terminal is shown harmless.
      {"[line.2]\n\"\\u001b[2Jx\" = 1\n", "scenario.toml:2: [line.2] ?[2Jx: unknown key"},
  };
  // error_for returns a std::string, so this compares characters and not pointers. EXPECT lets the
  // remaining cases run after a mismatch, and the printed text tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(error_for(c.text), c.error) << c.text;
}

// No number of a scenario may be nan or an infinity: each would reach the
// cards' readings (a converter count, a bias, a current) as no value at all.
TEST_F(ScenarioFile, EveryNumberRefusesNanAndTheInfinities) {
  struct Keys {
    const char* section;
    std::vector<const char*> keys;
    const char* rest = "";  // what the section needs besides
  };
  // The list is kept by hand: a new number key is covered only once it is added here. The 27 keys
  // with five spellings each give 135 texts.
  const Keys tables[] = {
      {"[rig]", {"noise_percent", "spread_percent"}},
      {"[cx_test]", {"busy_ms"}},
      {"[hv_test]",
       {"offset_v", "gain", "reference_v", "supply_5v", "supply_12v", "supply_minus_12v", "bias_v", "bias_rise_ms",
        "bias_decay_ms", "bias_floor_v", "cross_charge_na", "leakage_ground_na", "leakage_return_na",
        "breakdown_after_s", "breakdown_na"}},
      {"[rx_test]", {"ground_v", "reference_v", "plus_12v", "minus_12v", "reference_resistor_ohm"}},
      {"[line.4]", {"capacitance_nf", "trigger_delay_ms", "resistance_ohm"}},
      {"[expect.F2]", {"key_at_s"}, "verdict = \"pass\"\n"},
  };
  for (const Keys& t : tables) {
    for (const char* key : t.keys) {
      for (const char* value : {"nan", "inf", "-inf", "+inf", "-nan"}) {
        const std::string text = std::string(t.section) + "\n" + key + " = " + value + "\n" + t.rest;
        // The same message is expected for keys that have a range, so finiteness must be tested
        // before the range: gain = -inf has to answer "expected a finite number", not "expected a
        // number above 0".
        EXPECT_EQ(error_for(text), std::string("scenario.toml:2: ") + t.section + " " + key + ": expected a finite number")
            << text;
      }
    }
  }
}

TEST_F(ScenarioFile, TheExpectationsAreDataForTheFaultsRunner) {
  rig::Scenario s;
  std::string error;
  ASSERT_TRUE(load(R"(name = "x"
[rx_test]
stalling_inputs = [0x23, 0x27]
[expect]
types = ["F", "D"]
retest_after_repair = true
[expect.start_up]
shown = [">> ERROR : Rx-Test card not runnung !"]
[expect.F2]
verdict = "fail"
filed = [" >> Warning : Line  17 disconnected ???"]
shown = [{ text = ">> Delta-T Over Range !", times = 3 }]
key_at_s = 2.5
[expect.F2.D]
verdict = "pass"
filed = []
[expect.F4]
types = ["D"]
every_socket = true
verdict = "none"
)",
                   s, error))
      << error;
  // e, and f2 and f4 below, refer to data inside s. They must not be used once s is loaded again
  // at the end, which is why the last checks go through s.expect.
  const rig::Expectations& e = s.expect;
  EXPECT_TRUE(e.given);
  EXPECT_EQ(e.types, (std::vector<char>{'F', 'D'}));
  EXPECT_TRUE(e.retest_after_repair);
  // A start_up table that only lists messages does not end the station; that takes ends = true.
  EXPECT_FALSE(e.ends_at_start_up);
  EXPECT_EQ(e.start_up, std::vector<std::string>{">> ERROR : Rx-Test card not runnung !"});
  // Tests are keyed by the number after the F, so F2 is at(2). [expect.F2.D] belongs to F2 and
  // does not count as a third entry.
  ASSERT_EQ(e.tests.size(), 2u);
  EXPECT_EQ(s.rx_converter.stalling_inputs, (std::vector<uint8_t>{0x23, 0x27}));

  const rig::TestExpectation& f2 = e.tests.at(2);
  EXPECT_EQ(f2.key_at_s, 2.5);
  const rig::Expected on_f = rig::expected_for(f2, 'F');
  EXPECT_EQ(on_f.verdict, rig::Verdict::fail);
  // Messages are kept character for character, including the leading blank and the double space
  // before 17.
  EXPECT_EQ(on_f.filed, std::vector<std::string>{" >> Warning : Line  17 disconnected ???"});
  // times = 3 is stored as three copies of the text, so a count needs no field of its own in the
  // result.
  EXPECT_EQ(on_f.shown, std::vector<std::string>(3, ">> Delta-T Over Range !"));
  // A type's own table replaces what it names and keeps the rest.
  const rig::Expected on_d = rig::expected_for(f2, 'D');
  EXPECT_EQ(on_d.verdict, rig::Verdict::pass);
  // An empty list counts as given: filed = [] clears the warning inherited from [expect.F2],
  // whereas shown, which type D leaves out, is inherited.
  EXPECT_TRUE(on_d.filed.empty());
  EXPECT_EQ(on_d.shown, on_f.shown);

  const rig::TestExpectation& f4 = e.tests.at(4);
  EXPECT_EQ(f4.types, std::vector<char>{'D'});
  EXPECT_TRUE(f4.every_socket);
  EXPECT_EQ(rig::expected_for(f4, 'D').verdict, rig::Verdict::none);

  // Without the section, nothing is expected (and the faults runner says so).
  ASSERT_TRUE(load("name = \"x\"\n", s, error)) << error;
  // s still held the expectations of the first load, so this also shows that a load replaces the
  // old contents and does not merge into them.
  EXPECT_FALSE(s.expect.given);
  EXPECT_TRUE(s.expect.tests.empty());
}

TEST_F(ScenarioFile, ASyntaxErrorOrAMissingFileIsReportedToo) {
  const std::string syntax = error_for("[rig]\n\nport = = 3\n");
  // rfind with position 0 can match only at the very start, which makes this a prefix test. The
  // rest of the message is left open, so the wording of the syntax error is not pinned.
  EXPECT_EQ(syntax.rfind("scenario.toml:3: ", 0), 0u) << syntax;

  rig::Scenario s;
  // A marker value that no load could produce here, so a change to the scenario during a failed
  // load would show.
  s.name = "untouched";
  std::string error;
  EXPECT_FALSE(rig::load_scenario("missing.toml", s, error));
  EXPECT_EQ(error, "missing.toml: cannot be read: No such file or directory");
  EXPECT_EQ(s.name, "untouched") << "a failed load leaves the scenario as it was";
}

TEST_F(ScenarioFile, OnlyARegularFileIsAScenario) {
  // A directory, a device, a FIFO (which must not block the station): each
  // refused with its name, never run as a good board.
  std::filesystem::create_directory("folder");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  // The two devices never reach an end of file, and opening a FIFO for reading waits for a writer.
  // If the check for a regular file were lost or came too late, this test could hang instead of
  // failing.
  for (const char* path : {"folder", "/dev/zero", "/dev/urandom", "fifo"}) {
    rig::Scenario s;
    s.name = "untouched";
    std::string error;
    EXPECT_FALSE(rig::load_scenario(path, s, error)) << path;
    EXPECT_EQ(error, std::string(path) + ": not a scenario file (not a regular file)");
    EXPECT_EQ(s.name, "untouched");
  }
}

TEST_F(ScenarioFile, TheNameIsMadeHarmlessForTheTerminal) {
  rig::Scenario s;
  std::string error;
  // The doubled backslashes leave the escapes for the TOML parser to decode, so the control
  // characters appear only after parsing. Cleaning the raw file text would miss them.
  ASSERT_TRUE(load("name = \"bad\\u001b]0;owned\\u0007 board \\u00e9\"\n", s, error)) << error;
  // ESC and BEL each turn into one question mark, while the accented letter, two bytes in UTF-8,
  // passes unchanged.
  EXPECT_EQ(s.name, "bad?]0;owned? board \u00e9");
  // The literal is split because a hex escape would otherwise swallow the following b. A stray
  // 0x9B, an 0xFF and a lead byte 0xC3 with nothing after it are not valid UTF-8, and each becomes
  // a question mark.
  EXPECT_EQ(rig::printable("a\x9b" "b\xff\xc3"), "a?b??");
}

TEST(ScenarioExamples, EveryShippedScenarioLoads) {
  // Three steps up from the source path: tests/rig, tests, then the root that holds scenarios. If
  // the compiler was given a relative path, this resolves only from the directory it ran in.
  const std::filesystem::path folder =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scenarios";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".toml") continue;
    ++files;
    rig::Scenario s;
    std::string error;
    EXPECT_TRUE(rig::load_scenario(entry.path().string(), s, error)) << error;
    // The name falls back to the path, so a name equal to the path means the example has no name
    // key.
    EXPECT_NE(s.name, entry.path().string()) << "every example has a name";
    EXPECT_TRUE(s.expect.given) << entry.path() << ": every example says what the station must conclude";
  }
  // Without this check an empty folder, or one with no .toml file, would pass with nothing tested.
  EXPECT_GT(files, 0) << folder;
}

}  // namespace
