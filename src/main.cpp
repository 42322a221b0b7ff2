// pptest: the patch-panel test station.
//
// Reads the command line, chooses the backend for the run (the real parallel
// ports or the simulated rig), opens the bus trace, sets up the terminal and
// hands over to the station's main loop. The station itself reads none of
// the command line. Everything that can be wrong with the command line, a
// scenario file or the trace file is reported before the screen starts, with
// exit status 2.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "bus/bus.h"
#include "bus/hv_card.h"
#include "measure/high_voltage.h"
#include "measure/test_run.h"
#include "platform/bus_trace.h"
#include "platform/clock.h"
#include "platform/guardian.h"
#include "platform/keyboard.h"
#include "platform/port_lpt.h"
#include "platform/privileges.h"
#include "platform/shutdown.h"
#include "platform/terminal.h"
#include "rig/rig.h"
#include "rig/scenario.h"
#include "shell/shell.h"
#include "station/station.h"

namespace {

void print_usage(std::FILE* out) {
  std::fputs(
      "usage: pptest [--sim] [--scenario FILE] [--speed N] [--trace FILE] [--hv-watchdog]\n"
      "       pptest --help | --version\n"
      "\n"
      "  (no option)      drive the test cards on the PC's parallel port\n"
      "  --sim            run against the simulated test rig with a good board\n"
      "  --scenario FILE  run against the simulated rig set up by FILE (TOML)\n"
      "  --speed N        simulated rig only: time runs N times faster (1 to 1000),\n"
      "                   for the rig's cards and the station's ticks alike\n"
      "  --trace FILE     append every card bus access to FILE\n"
      "  --hv-watchdog    the high voltage is enabled through a 50 ms watchdog on\n"
      "                   SELECT IN (pin 17): keep it toggling while the 500 V may\n"
      "                   be on (on the simulated rig: with that circuit fitted)\n"
      "  --help           show these options\n"
      "  --version        show the version\n"
      "\n"
      "In the simulated rig F12 flips the fixture's B/F switch.\n",
      out);
}

struct Options {
  bool help = false;
  bool version = false;
  bool sim = false;
  std::string scenario_file;
  std::string trace_file;
  uint32_t speed = 1;
  bool speed_given = false;
  bool hv_watchdog = false;
};


[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "pptest: %s\n", message.c_str());
  print_usage(stderr);
  std::exit(2);
}

// A whole number from 1 to the clock's largest speed factor.
uint32_t parse_speed(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long n = text.empty() || text[0] < '0' || text[0] > '9' ? 0 : std::strtoul(text.c_str(), &end, 10);
  if (n < 1 || n > platform::clock_max_speed || errno != 0 || end == nullptr || *end != '\0')
    usage_error("option --speed needs a whole number from 1 to " + std::to_string(platform::clock_max_speed) +
                ", not \"" + text + "\"");
  return static_cast<uint32_t>(n);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> value;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    }
    auto take_value = [&]() -> std::string {
      if (value) return *value;
      if (i + 1 >= argc) usage_error("option " + arg + (arg == "--speed" ? " needs a number" : " needs a file name"));
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--sim") {
      o.sim = true;
    } else if (arg == "--hv-watchdog") {
      o.hv_watchdog = true;
    } else if (arg == "--scenario") {
      o.scenario_file = take_value();
      o.sim = true;
      if (o.scenario_file.empty()) usage_error("option --scenario needs a file name");
    } else if (arg == "--speed") {
      o.speed = parse_speed(take_value());
      o.speed_given = true;
    } else if (arg == "--trace") {
      o.trace_file = take_value();
      if (o.trace_file.empty()) usage_error("option --trace needs a file name");
    } else {
      usage_error("unknown option: " + std::string(argv[i]));
    }
    if (value && (arg == "--help" || arg == "-h" || arg == "--version" || arg == "--sim" || arg == "--hv-watchdog"))
      usage_error("option " + arg + " takes no value");
  }
  // A real port's cards keep true time: a faster clock would misjudge every
  // card wait and the high voltage's timing.
  if (o.speed_given && !o.sim) usage_error("option --speed is for the simulated rig only (with --sim or --scenario)");
  return o;
}

// A file the options or the environment name for the station to write: the
// bus trace, the rig's state. It is opened only once every option is known
// good, never through a symbolic link and never waiting (a FIFO without a
// reader is refused); a file that this start created is removed again when
// the start fails after all, so a failed start leaves every file as it was.
struct OutputFile {
  std::string path;
  int fd = -1;
  bool created = false;
};

// Opens path with flags (an existing file first, else a new one); the reason
// in error when it cannot.
bool open_output(const std::string& path, int flags, OutputFile& file, std::string& error) {
  file.path = path;
  flags |= O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  for (int attempt = 0; attempt < 3; ++attempt) {
    file.fd = open(path.c_str(), flags);
    if (file.fd >= 0 || errno != ENOENT) break;
    file.fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0644);
    file.created = file.fd >= 0;
    if (file.fd >= 0 || errno != EEXIST) break;
  }
  if (file.fd >= 0) return true;
  error = errno == ELOOP ? "a symbolic link, which is not followed" : std::strerror(errno);
  return false;
}

// A start that fails: the file goes back to how it was found.
void abandon_output(OutputFile& file) {
  if (file.fd < 0) return;
  close(file.fd);
  file.fd = -1;
  if (file.created) unlink(file.path.c_str());
}

// The trace is appended to, so that traces of several runs stay together;
// each run begins with a line that says when and on what it ran.
void start_trace(const OutputFile& trace, const std::string& backend) {
  const int fd = trace.fd;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  char started[32] = "";
  const std::time_t now = std::time(nullptr);
  std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
  const std::string header =
      std::string("# pptest ") + PPTEST_VERSION + " bus trace, started " + started + ", " + backend;
  platform::trace_open(fd, header.c_str(), trace.path.c_str());
}

std::optional<rig::Rig> sim_rig;

// The simulated rig beside the station on the terminal: F12 flips its B/F
// switch (the operator cannot reach a simulated one), and its state shows
// below the station screen and in the title, at once when it changes.
class RigOnTerminal final : public platform::TerminalCompanion, public rig::Rig::StatusListener {
 public:
  void special_key(int function_key) override {
    if (function_key == 12) sim_rig->flip_bf_switch();
  }
  platform::TerminalStatus status() override {
    return platform::TerminalStatus{sim_rig->status_line(), sim_rig->status_title(), sim_rig->high_voltage_on()};
  }
  void status_changed() override { platform::terminal_status_changed(); }
};
RigOnTerminal rig_on_terminal;

// The port the guardian drives: the station's real ports, or its copy of
// the simulated rig.
std::optional<platform::LptGuardianPort> lpt_guardian_port;
std::optional<platform::BackendGuardianPort> rig_guardian_port;

// The port search has chosen the port: the guardian learns the bus write
// that switches the high voltage off there and the read that looks whether
// it did (from the bus layer's one table of each cycle), and lets the other
// ports go too.
void hand_over_switch_off(const PortProbe& port) {
  const auto writes = bus_write_sequence(hv_control, 0x00);
  const auto read_back = bus_read_sequence(hv_control);
  platform::guardian_set_final_write(hv_control, 0x00, port.base, writes, read_back);
}

// The guardian has gone (killed, or no longer answering) while the station
// runs: the operator hears of it at once, on the message row, with the bell.
void on_guardian_gone() {
  show_notice(hv_no_guardian_warning);
  platform::con_bell();
}

// After the port is taken (the guardian shares it), with the trace already
// open (the guardian appends to it). Its shutdown hook was added before the
// port's, so that it runs after the port has been released.
void start_guardian(platform::LptPorts* ports) {
  platform::GuardianPort* port = nullptr;
  if (ports)
    port = &lpt_guardian_port.emplace(*ports);
  else
    port = &rig_guardian_port.emplace(*sim_rig);
  std::string reason;
  if (!platform::guardian_start(*port, STDIN_FILENO, reason))
    platform::shutdown_note("no high-voltage guardian: " + reason);
  platform::guardian_set_gone_listener(on_guardian_gone);
  // F3 switches the high voltage on only with a guardian.
  platform::guardian_set_required(true);
}

// The start cannot go on: the reason, and status 2.
[[noreturn]] void start_failed(const std::string& error) {
  std::fprintf(stderr, "pptest: %s\n", error.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (options.help) {
    print_usage(stdout);
    return 0;
  }
  if (options.version) {
    std::printf("pptest %s\n", PPTEST_VERSION);
    return 0;
  }

  // Started as root, the station reads and writes every file as the account
  // that started it; on the simulated rig it needs root for nothing at all.
  std::string error;
  if (!platform::privileges_lend(error)) start_failed(error);
  if (options.sim && !platform::privileges_give_up(error)) start_failed(error);

  rig::Scenario scenario;
  if (!options.scenario_file.empty() && !rig::load_scenario(options.scenario_file, scenario, error))
    start_failed(error);

  // The options are good: the files they name are opened, both before
  // either is written.
  OutputFile trace, rig_state;
  const char* rig_state_path = options.sim ? std::getenv("PPTEST_RIG_STATE") : nullptr;
  if (!options.trace_file.empty() && !open_output(options.trace_file, O_WRONLY | O_APPEND, trace, error))
    start_failed(options.trace_file + ": cannot open the trace file: " + error);
  if (rig_state_path && !open_output(rig_state_path, O_RDWR, rig_state, error)) {
    abandon_output(trace);
    start_failed(std::string(rig_state_path) + ": cannot keep the rig's state there: " + error);
  }
  if (options.sim) {
    // The rig's cards and the station's ticks read the same, faster clock.
    platform::clock_use_real(options.speed);
    sim_rig.emplace(scenario);
    // For the tests: the rig's port and high voltage in a file that outlives
    // the station.
    if (rig_state.fd >= 0) {
      const bool kept = sim_rig->report_state_to(rig_state.fd, rig_state.path, error);
      if (!kept) {
        abandon_output(rig_state);
        abandon_output(trace);
        start_failed(error);
      }
      close(rig_state.fd);
    }
    // The watchdog's circuit sits on the rig when the station drives it; its
    // process starts before the guardian's, which then holds the rig (and
    // so the process) as long as it lives, and takes nothing of it.
    if (options.hv_watchdog && !sim_rig->start_hv_watchdog_process(error)) {
      if (rig_state.created) unlink(rig_state.path.c_str());
      abandon_output(trace);
      start_failed(error);
    }
  }
  bus_hv_watchdog = options.hv_watchdog;
  // The station's waits for the operator go into the rig's shared state,
  // where a test in a terminal reads when to send the next key.
  if (sim_rig) platform::keyboard_set_wait_mark(sim_rig->key_waits_mark(), sim_rig->key_waiting_mark());
  // Root once more for what needs it: the port, and the guardian that shares
  // it (which keeps root, to take the port after the station has gone). A
  // start that fails here has written nothing: the trace goes back to how
  // it was found.
  if (!options.sim && !platform::privileges_take_back(error)) {
    abandon_output(trace);
    start_failed(error);
  }
  if (trace.fd >= 0)
    start_trace(trace, options.sim ? "simulated rig (" + scenario.name + ")" : "parallel port");

  // The station's handlers go in before the terminal is set up, so that the
  // terminal library does not install its own (which skip every clean-up).
  platform::shutdown_install_signal_handlers();
  platform::shutdown_add(platform::guardian_release, platform::guardian_release_emergency);
  // The run's last line of identical accesses is written at the end, before
  // the guardian adds its own.
  if (platform::trace_active()) platform::shutdown_add(platform::trace_close, nullptr);
  platform::LptPorts* ports = nullptr;
  if (options.sim) {
    platform::port_set_backend(&*sim_rig);
    // For the benchmarks: the rig's own record of its cards' work.
    if (const char* record = std::getenv("PPTEST_RIG_RECORD")) sim_rig->record_to(record);
    // The station ends at start-up without a word when the bus does not
    // answer; say why after the screen is restored.
    if (!scenario.powered) platform::shutdown_note("the simulated rig's card bus is unpowered (" + scenario.name + ")");
  } else {
    ports = &platform::lpt_install();
  }
  start_guardian(ports);
  // The port is taken: root is given up for good before any result file.
  if (!options.sim && !platform::privileges_give_up(error)) {
    std::fprintf(stderr, "pptest: %s\n", error.c_str());
    platform::station_exit(2);
  }

  if (!platform::terminal_open(error)) {
    std::fprintf(stderr, "pptest: %s\n", error.c_str());
    platform::station_exit(2);
  }
  platform::guardian_note_terminal_modes();
  // Newest hooks run first: the high voltage goes off before the terminal is
  // restored and the port released.
  platform::shutdown_add(run_high_voltage_off, hv_switch_off_emergency);
  if (sim_rig) {
    platform::terminal_set_companion(&rig_on_terminal);
    // The station's B/F prompt names the key that flips the rig's switch.
    bf_switch_key = 12;
    sim_rig->set_status_listener(&rig_on_terminal);
  }
  // The card bus's port, and the guardian's switch-off on it, before the
  // station says what was found.
  const PortProbe port = probe_printer_port();
  hand_over_switch_off(port);
  const int status = station_main(port);
  platform::station_exit(status);
}
