// make faults: every scenario in scenarios/ through the whole station, as
// its [expect] section says, and one table of what was expected and what
// the station showed, filed and recorded.
//
//   faults [SCENARIO.toml | FOLDER]...   the table (default: the scenarios
//                                        folder of the sources); exit status
//                                        1 on any disagreement
//   faults --plan SCENARIO.toml TYPE SOCKET
//                                        for the terminal test: the tests the
//                                        scenario names for the type ("F2
//                                        F4"), and on a second line the flag
//                                        line they must leave when run on
//                                        that connector of board 0042
//
// Each run is one session of the station on the scenario's rig, on the
// virtual clock, in a fresh scratch directory: the start-up, the PCB type,
// one test on one connector, ESC. A test runs on every type the scenario
// names, on the type's first and last connector.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "faults/operator.h"
#include "platform/port_io.h"
#include "rig/rig.h"
#include "rig/scenario.h"
#include "station/pcb_type.h"
#include "support/station_fixture.h"

namespace {

using faults::SessionPlan;
using faults::SessionSeen;
using rig::Verdict;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

const char* verdict_name(Verdict v) { return v == Verdict::pass ? "pass" : v == Verdict::fail ? "fail" : "none"; }

std::string file_name(char type, const char* extension) {
  char name[16];
  std::snprintf(name, sizeof name, "ZK4%c%04d%s", type, faults::board, extension);
  return name;
}

std::string read_whole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int flag_position(int test, int socket) {
  const int group[] = {6, 25, 44};
  return group[test - 2] + 2 * (socket - 1);
}

// What the board's files say after a session: the flag of the test and
// socket ('-' without a flag file), and the notes of the test's last block
// (its lines other than the title, the date, the headings, the rows).
struct Recorded {
  char flag = '-';
  std::vector<std::string> notes;
};

bool fixed_line(const std::string& line) {
  static const std::set<std::string> fixed = {
      "Line   Name       Cr [nF]  Cx [nF]   Cnn  Xcon  Tol30",
      "Line  Name       Rmax [Ohm]    Rx [Ohm]     Tol",
      ">> 500V 30s Sustain and Leakage Test :",
      "  HVBias [V]    IHVret [nA]    Ignd [nA]",
      ">> 5s average :",
  };
  if (line.empty() || fixed.count(line) || line.rfind("--------------------", 0) == 0) return true;
  // A line's row begins with its number; the high-voltage test's values are
  // signed numbers only.
  const size_t first = line.find_first_not_of(' ');
  if (first != std::string::npos && std::isdigit(static_cast<unsigned char>(line[first]))) return true;
  return line.find_first_not_of(" +-.0123456789") == std::string::npos;
}

Recorded recorded(char type, int test, int socket) {
  Recorded r;
  std::string flags = read_whole(file_name(type, ".FLG"));
  if (flags.empty()) flags = read_whole(file_name(type, ".OK"));
  const size_t at = static_cast<size_t>(flag_position(test, socket));
  if (!flags.empty()) r.flag = at < flags.size() ? flags[at] : '?';

  std::vector<std::string> lines;
  std::istringstream in(read_whole(file_name(type, ".TST")));
  for (std::string line; std::getline(in, line);) lines.push_back(trimmed(line));
  const char* titles[] = {"Cx-Test : board", "HV-Test : board", "Rx-Test : board"};
  size_t start = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(titles[test - 2], 0) == 0) start = i + 1;
  for (size_t i = start; i < lines.size(); ++i)
    if (!fixed_line(lines[i])) r.notes.push_back(lines[i]);
  return r;
}

Verdict verdict_of_flag(char flag) { return flag == '1' ? Verdict::pass : flag == '0' ? Verdict::fail : Verdict::none; }

// One row of the table and the messages under it.
struct Row {
  std::string scenario, type, socket, test;
  std::string expected, got, flag;
  // Each message once: where and how often it was expected and seen
  // ("screen", "2x screen+file", "file", or "" for nowhere).
  struct Message {
    std::string text, expected, seen;
  };
  std::vector<Message> messages;
  std::vector<std::string> problems;
  // Said under the row; no disagreement.
  std::vector<std::string> notes;
  bool agrees() const {
    if (!problems.empty() || expected != got) return false;
    for (const Message& m : messages)
      if (m.expected != m.seen) return false;
    return true;
  }
};

// Messages and how often each was given or seen.
using Counts = std::map<std::string, int>;

Counts counted(const std::vector<std::string>& texts) {
  Counts out;
  for (const std::string& t : texts) ++out[trimmed(t)];
  return out;
}

int count_of(const Counts& c, const std::string& text) {
  const auto found = c.find(text);
  return found == c.end() ? 0 : found->second;
}

// Where a message is and how often: "screen", "screen+file", "2x screen".
std::string where(int screen, int file) {
  std::string at;
  const int most = std::max(screen, file);
  if (most > 1) at = std::to_string(most) + "x ";
  if (screen > 0 && file > 0) {
    at += "screen+file";
    if (screen != file) at += " (" + std::to_string(screen) + "x screen, " + std::to_string(file) + "x file)";
  } else if (screen > 0) {
    at += "screen";
  } else if (file > 0) {
    at += "file";
  }
  return at;
}

// A filed message is shown on the screen and added to the result block; a
// shown one is on the screen only.
void compare_messages(Row& row, const std::vector<std::string>& filed, const std::vector<std::string>& shown,
                      const std::vector<std::string>& seen_screen, const std::vector<std::string>& seen_file) {
  const Counts exp_file = counted(filed), exp_screen_only = counted(shown);
  const Counts got_screen = counted(seen_screen), got_file = counted(seen_file);
  std::set<std::string> all;
  for (const Counts* c : {&exp_file, &exp_screen_only, &got_screen, &got_file})
    for (const auto& [text, n] : *c) all.insert(text);
  for (const std::string& text : all) {
    const int in_file = count_of(exp_file, text);
    row.messages.push_back({text, where(in_file + count_of(exp_screen_only, text), in_file),
                            where(count_of(got_screen, text), count_of(got_file, text))});
  }
}

class Runner {
 public:
  int run_paths(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> files;
    for (const std::string& p : paths) {
      if (std::filesystem::is_directory(p)) {
        for (const auto& entry : std::filesystem::directory_iterator(p))
          if (entry.path().extension() == ".toml") files.push_back(entry.path());
      } else {
        files.emplace_back(p);
      }
    }
    std::sort(files.begin(), files.end());
    const auto began = std::chrono::steady_clock::now();
    for (const auto& file : files) run_scenario(file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

    print_table();
    int disagreements = 0;
    for (const Row& r : rows_) disagreements += r.agrees() ? 0 : 1;
    std::printf("\n%zu scenarios, %zu rows, %d disagreement%s (%.1f s)\n", files.size(), rows_.size(), disagreements,
                disagreements == 1 ? "" : "s", seconds);
    return disagreements == 0 && !files.empty() ? 0 : 1;
  }

 private:
  // One session in the current directory on a fresh rig.
  static SessionSeen session(const rig::Scenario& scenario, const SessionPlan& plan, bool& high_voltage_left_on) {
    rig::Scenario s = scenario;
    s.switch_at_b = switch_position_for(plan.type) == 'B';
    rig::Rig rig(std::move(s));
    platform::port_set_backend(&rig);
    SessionSeen seen = faults::run_session(plan);
    high_voltage_left_on = rig.high_voltage_on();
    platform::port_set_backend(nullptr);
    return seen;
  }

  void run_scenario(const std::filesystem::path& file) {
    const std::string name = file.stem().string();
    rig::Scenario scenario;
    std::string error;
    if (!rig::load_scenario(file.string(), scenario, error)) {
      problem_row(name, error);
      return;
    }
    const rig::Expectations& expect = scenario.expect;
    if (!expect.given) {
      problem_row(name, "no [expect] section: the scenario does not say what the station must conclude");
      return;
    }

    bool start_up_checked = false;
    for (const auto& [test, expectation] : expect.tests) {
      for (const char type : expectation.types.value_or(expect.types)) {
        std::vector<int> sockets = {1, connector_count(type)};
        if (expectation.every_socket) {
          sockets.clear();
          for (int k = 1; k <= connector_count(type); ++k) sockets.push_back(k);
        }
        for (const int socket : sockets) {
          testing_support::ScratchDir dir;
          SessionPlan plan{type, test, socket, expectation.key_at_s};
          bool hv_on = false;
          const SessionSeen seen = session(scenario, plan, hv_on);
          if (!start_up_checked) {
            start_up_row(name, expect, seen);
            start_up_checked = true;
          }
          test_row(name, plan, rig::expected_for(expectation, type), seen, hv_on, "");
          if (expect.retest_after_repair) {
            SessionPlan again = plan;
            again.key_at_s.reset();
            const SessionSeen second = session(rig::Scenario{}, again, hv_on);
            test_row(name, again, rig::Expected{Verdict::pass, {}, {}}, second, hv_on, " repaired");
          }
        }
      }
    }
    if (!start_up_checked) {
      // No test: the start-up alone, then a type and ESC.
      testing_support::ScratchDir dir;
      bool hv_on = false;
      const SessionSeen seen = session(scenario, SessionPlan{'B', 0, 1, {}}, hv_on);
      start_up_row(name, expect, seen);
      if (hv_on) rows_.back().problems.push_back("the high voltage was left on");
    }
  }

  void problem_row(const std::string& name, const std::string& problem) {
    Row r{name, "-", "-", "-", "-", "-", "-", {}, {problem}, {}};
    rows_.push_back(r);
  }

  void start_up_row(const std::string& name, const rig::Expectations& expect, const SessionSeen& seen) {
    Row r{name, "-", "-", "start-up", expect.ends_at_start_up ? "ends" : "menu",
          seen.ended_at_start_up ? "ends" : "menu", "-", {}, {}, {}};
    // The scratch directory holds no result file, so the start-up says so
    // and waits for a key first.
    std::vector<std::string> messages = seen.start_up;
    const std::string no_files = "WARNING : No *.TST files found !";
    const auto found = std::find(messages.begin(), messages.end(), no_files);
    if (found != messages.end()) messages.erase(found);
    else r.problems.push_back("the start-up did not say \"" + no_files + "\"");
    if (!seen.trouble.empty() && seen.ended_at_start_up) r.problems.push_back(seen.trouble);
    compare_messages(r, {}, expect.start_up, messages, {});
    // The hardware test's conclusion: the cards are ready when it had
    // nothing to say.
    const bool ready = seen.start_up_conclusion.rfind("CARDS READY", 0) == 0;
    if (!seen.ended_at_start_up && ready != messages.empty())
      r.problems.push_back("the hardware test concluded \"" + seen.start_up_conclusion + "\"");
    rows_.push_back(r);
  }

  void test_row(const std::string& name, const SessionPlan& plan, const rig::Expected& expected,
                const SessionSeen& seen, bool hv_on, const std::string& note) {
    const Recorded rec = recorded(plan.type, plan.test, plan.socket);
    Row r{name,
          std::string(1, plan.type),
          std::to_string(plan.socket),
          "F" + std::to_string(plan.test) + note,
          verdict_name(expected.verdict),
          verdict_name(verdict_of_flag(rec.flag)),
          std::string(1, rec.flag),
          {},
          {},
          {}};
    if (!seen.trouble.empty()) r.problems.push_back(seen.trouble);
    else if (!seen.finished) r.problems.push_back("the station did not come back to the menu");
    if (hv_on) r.problems.push_back("the high voltage was left on");
    if (seen.keys_for_still_screen > 0)
      r.notes.push_back("the operator pressed a key " + std::to_string(seen.keys_for_still_screen) +
                           " time(s) on a screen that stood still for 10 s");
    compare_messages(r, expected.filed, expected.shown, seen.test, rec.notes);
    // The message row's verdict line says what was recorded; behind the
    // danger line of a plug left charged it waits, and the danger line is
    // the last word.
    const char* said = expected.verdict == Verdict::pass ? "PASS : " : expected.verdict == Verdict::fail ? "FAIL : " : "NO VERDICT : ";
    const char* danger = ">> DANGER : Plug still charged";
    if (expected.plug_left_charged) {
      if (seen.test.empty() || seen.test.back().rfind(danger, 0) != 0 || !seen.conclusion.empty())
        r.problems.push_back("the danger line of the plug left charged did not stand at the end");
    } else if (seen.conclusion.rfind(said, 0) != 0) {
      r.problems.push_back("the verdict line said \"" + seen.conclusion + "\", not " + said + "...");
    }
    rows_.push_back(r);
  }

  void print_table() const {
    std::printf("%-34s %-4s %-6s %-12s %-8s %-5s %s\n", "scenario", "type", "socket", "test", "expected", "got",
                "flag");
    for (const Row& r : rows_) {
      std::printf("%-34s %-4s %-6s %-12s %-8s %-5s %-4s%s\n", r.scenario.c_str(), r.type.c_str(), r.socket.c_str(),
                  r.test.c_str(), r.expected.c_str(), r.got.c_str(), r.flag.c_str(),
                  r.agrees() ? "" : "  <<< DISAGREES");
      for (const Row::Message& m : r.messages) {
        std::string at = m.seen.empty() ? "(not seen)" : m.seen;
        if (m.expected != m.seen)
          at += m.expected.empty() ? ", not expected" : ", expected on " + m.expected;
        std::printf("      %-40s \"%s\"\n", at.c_str(), m.text.c_str());
      }
      for (const std::string& p : r.problems) std::printf("      %s\n", p.c_str());
      for (const std::string& n : r.notes) std::printf("      (%s)\n", n.c_str());
    }
  }

  std::vector<Row> rows_;
};

// The tests a scenario names for a type, and the flag line they must leave
// on one connector (a test that records no verdict leaves its ".").
int plan(const std::string& path, char type, int socket) {
  rig::Scenario scenario;
  std::string error;
  if (!rig::load_scenario(path, scenario, error)) {
    std::fprintf(stderr, "faults: %s\n", error.c_str());
    return 2;
  }
  char line[] = "0000  . . . . . . . . .  . . . . . . . . .  . . . . . . . . .";
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", faults::board);
  std::copy(digits, digits + 4, line);
  std::string tests;
  for (const auto& [test, expectation] : scenario.expect.tests) {
    const std::vector<char> types = expectation.types.value_or(scenario.expect.types);
    if (std::find(types.begin(), types.end(), type) == types.end()) continue;
    tests += (tests.empty() ? "F" : " F") + std::to_string(test);
    const Verdict v = rig::expected_for(expectation, type).verdict;
    if (v != Verdict::none) line[flag_position(test, socket)] = v == Verdict::pass ? '1' : '0';
  }
  std::printf("%s\n%s\n", tests.c_str(), line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--plan") {
    if (args.size() != 4 || args[2].size() != 1 || std::string("BFD").find(args[2][0]) == std::string::npos ||
        args[3].size() != 1 || args[3][0] < '1' || args[3][0] > '9') {
      std::fprintf(stderr, "usage: faults --plan SCENARIO.toml B|F|D SOCKET\n");
      return 2;
    }
    return plan(args[1], args[2][0], args[3][0] - '0');
  }
  if (args.empty()) args.push_back(std::string(PPTEST_SOURCE_DIR) + "/scenarios");
  return Runner().run_paths(args);
}
