// The high-voltage watchdog's line on a real parallel port (tests/real_port/run
// starts it in a QEMU guest with an ISA port, on ppdev or the io method, and
// records every write to the port with QEMU's own I/O tracing, outside the
// guest): not part of make test.
//
//   select_in_check [BASE]
//
// The station's own code (the bus, the hardware test, the high-voltage test)
// runs twice, first as a station without the watchdog, then as one with
// --hv-watchdog: each run the hardware test (with its short check of the
// high voltage), then F3 on a good board of type B. The port has no cards
// behind it, so the station's writes go to the real port and, beside it, to
// the simulated rig, whose answers the station reads (a good board: F3 runs
// its whole 30 s with the high voltage on). Before the first run and
// between the runs the data register carries a mark (0xC3 0x3C 0xC3 0x3C,
// then 0xA5 0x5A 0xA5 0x5A; no strobe: no card sees them), so that the
// trace of the port's writes can be told from the kernel's own (its probe
// of the port at boot, its claim) and split into the two runs.
// select_in_trace then reads that trace on the host.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "measure/hardware.h"
#include "measure/high_voltage.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "platform/port_lpt.h"
#include "rig/rig.h"
#include "station/station.h"

namespace {

// The real port for every write, the rig for the answers.
class Tee : public platform::PortBackend {
 public:
  Tee(platform::LptPorts& port, rig::Rig& rig) : port_(port), rig_(rig) {}
  uint8_t in(uint16_t address) override {
    port_.in(address);  // the real port is read as well, for the trace
    return rig_.in(address);
  }
  void out(uint16_t address, uint8_t value) override {
    port_.out(address, value);
    rig_.out(address, value);
  }
  void settle(uint16_t base) override { port_.settle(base); }

 private:
  platform::LptPorts& port_;
  rig::Rig& rig_;
};

void mark(platform::LptPorts& port, uint16_t base, uint8_t a, uint8_t b) {
  for (uint8_t v : {a, b, a, b}) port.out(base, v);
}

}  // namespace

int main(int argc, char** argv) {
  const auto base = static_cast<uint16_t>(argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 0x378);
  platform::clock_use_real(1);
  platform::LptPorts port;
  std::string reason;
  std::vector<std::string> problems;
  if (!port.open(reason, problems)) {
    std::fprintf(stderr, "select_in_check: %s\n", reason.c_str());
    return 2;
  }
  mark(port, base, 0xC3, 0x3C);
  rig::Scenario scenario;
  scenario.port_base = base;
  for (const bool watchdog : {false, true}) {
    rig::Rig rig(scenario);
    if (watchdog) rig.fit_hv_watchdog();
    Tee tee(port, rig);
    platform::port_set_backend(&tee);
    bus_hv_watchdog = watchdog;
    pcb_type = 'B';
    if (probe_printer_port().base != base) {
      std::fprintf(stderr, "select_in_check: the port search did not settle on 0x%X\n", base);
      return 1;
    }
    std::printf("%s: the hardware test\r\n", watchdog ? "--hv-watchdog" : "without the watchdog");
    std::fflush(stdout);
    hardware_test();
    std::printf("%s: F3 on board 0001, socket 1\r\n", watchdog ? "--hv-watchdog" : "without the watchdog");
    std::fflush(stdout);
    hv_test(1, 1, HvTestForm::full_test);
    if (rig.high_voltage_on()) {
      std::fprintf(stderr, "select_in_check: the high voltage was left on\n");
      return 1;
    }
    platform::port_set_backend(nullptr);
    if (!watchdog) mark(port, base, 0xA5, 0x5A);
  }
  std::printf("done\r\n");
  return 0;
}
