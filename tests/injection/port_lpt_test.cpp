// The real parallel ports when libieee1284 fails where it can on a station
// PC (no port list, no port, a USB adapter, a device file missing or
// refused, a port another driver holds, a read that fails), with the
// library replaced by the fake of wraps.h: what the station is told, which
// ports it drives, and that it drives them with the library's line levels.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "injection/wraps.h"
#include "platform/port_io.h"
#include "platform/port_lpt.h"
#include "shell/shell.h"
#include "support/records_fixture.h"
#include "support/station_fixture.h"

using injection::fake_library;
using injection::FakePort;
using platform::LptPorts;

namespace {

FakePort port(const char* name, unsigned long base, const char* filename = "") {
  FakePort p;
  p.name = name;
  p.base = base;
  p.filename = filename;
  return p;
}

FakePort failing_open(const char* name, unsigned long base, const char* filename, int code) {
  FakePort p = port(name, base, filename);
  p.open_result = code;
  return p;
}

class LptFaults : public testing::Test {
 protected:
  void SetUp() override { injection::reset(); }
  void TearDown() override {
    platform::port_set_backend(nullptr);
    injection::reset();
  }
  // Every port the library opened was closed, every claim released.
  void expect_all_given_back() {
    for (const FakePort& p : fake_library().ports) {
      SCOPED_TRACE(p.name);
      EXPECT_EQ(p.opened, p.closes);
      EXPECT_EQ(p.claim_result == E1284_OK ? p.claims : 0, p.releases);
    }
  }
  testing_support::ScratchDir dir_;
};

// With no usable port, open says why in words a technician can act on, and
// every address floats as on a PC with nothing there.
TEST_F(LptFaults, WithoutAUsablePortTheReasonIsTold) {
  struct Case {
    const char* what;
    int find_result;
    std::vector<FakePort> ports;
    std::string reason;
    int find_errno = 0;
  };
  FakePort claimed_elsewhere = port("parport0", 0x378, "/dev/parport0");
  claimed_elsewhere.claim_result = E1284_NOTAVAIL;
  const Case cases[] = {
      {"no port list", E1284_NOMEM, {}, "the list of parallel ports could not be read (out of memory)"},
      {"no /proc/sys/dev/parport", E1284_SYS, {},
       "the list of parallel ports could not be read (system error: Permission denied)", EACCES},
      {"no port", E1284_OK, {}, "the system reports no parallel port (is the parport_pc module loaded?)"},
      {"a USB adapter", E1284_OK, {port("usblp0", 0)},
       "usblp0: no I/O address (a USB printer adapter cannot drive the card bus)"},
      {"an address beyond the I/O space", E1284_OK, {port("odd", 0xFFFE)},
       "odd: no I/O address (a USB printer adapter cannot drive the card bus)"},
      {"no device file", E1284_OK, {failing_open("lpt", 0x378, "./parport9", E1284_INIT)},
       "lpt at 0x378: ./parport9: No such file or directory (load the ppdev module)"},
      {"a device file that is there", E1284_OK, {failing_open("lpt", 0x278, "./parport1", E1284_INVALIDPORT)},
       "lpt at 0x278: invalid port"},
      {"no device file named", E1284_OK, {failing_open("card", 0x3000, "", E1284_INIT)},
       "card at 0x3000: the port could not be initialised"},
      {"another driver holds it", E1284_OK, {claimed_elsewhere},
       "/dev/parport0: could not be claimed (not available on this system; is another driver such as lp using it?)"},
      {"two ports, both unusable", E1284_OK, {port("usblp0", 0), failing_open("x", 0x3BC, "", E1284_NOMEM)},
       "usblp0: no I/O address (a USB printer adapter cannot drive the card bus); x at 0x3BC: out of memory"},
  };
  testing_support::write_bytes("parport1", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    injection::reset();
    fake_library().find_result = c.find_result;
    fake_library().find_errno = c.find_errno;
    fake_library().ports = c.ports;
    {
      LptPorts ports;
      std::string reason;
      std::vector<std::string> problems;
      EXPECT_FALSE(ports.open(reason, problems));
      EXPECT_EQ(reason, c.reason);
      EXPECT_TRUE(problems.empty());
      EXPECT_TRUE(ports.bases().empty());
      const uint16_t floating[] = {0x278, 0x279, 0x27A, 0x378, 0x379, 0x37A, 0x3BC, 0x3000};
      for (const uint16_t address : floating) {
        ports.out(address, 0x55);
        EXPECT_EQ(ports.in(address), 0xFF) << address;
      }
    }
    expect_all_given_back();
    EXPECT_EQ(fake_library().frees, c.find_result == E1284_OK ? 1 : 0);
  }
}

// A device file the station's user may not open: the technician is told to
// add the user to group lp (as root every file is open to it, so this runs
// as nobody then).
TEST_F(LptFaults, ADeviceFileTheUserMayNotOpenNamesTheGroup) {
  const int fd = open("parport0", O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  chmod("parport0", 0);
  EXPECT_EQ(testing_support::run_unprivileged([]() -> std::string {
              fake_library().ports = {failing_open("parport0", 0x378, "./parport0", E1284_INIT)};
              LptPorts ports;
              std::string reason;
              std::vector<std::string> problems;
              if (ports.open(reason, problems)) return "the port was opened";
              const std::string expected = "./parport0: Permission denied (add the user to group lp)";
              return reason == expected ? "" : "reason: " + reason;
            }),
            "");
}

// One good port among bad ones is used; the others are named as problems.
TEST_F(LptFaults, AGoodPortBesideBadOnesIsUsedAndTheOthersNamed) {
  FakePort held = port("parport1", 0x278, "/dev/parport1");
  held.claim_result = E1284_REJECTED;
  fake_library().ports = {port("usblp0", 0), port("parport0", 0x378), held};
  {
    LptPorts ports;
    std::string reason;
    std::vector<std::string> problems;
    EXPECT_TRUE(ports.open(reason, problems));
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "parallel port not used: usblp0: no I/O address (a USB printer adapter cannot drive the card bus)",
                            "parallel port not used: /dev/parport1: could not be claimed (error -4; is another driver such "
                            "as lp using it?)"}));
    EXPECT_EQ(ports.bases(), (std::vector<uint16_t>{0x378}));
    EXPECT_EQ(fake_library().ports[1].open_flags, F1284_EXCL);
    EXPECT_TRUE(fake_library().ports[1].asked_capabilities);
    EXPECT_EQ(fake_library().ports[2].closes, 1);  // given back at once
  }
  expect_all_given_back();
}

// Every port is opened exclusively where the method allows it (ppdev), and
// shared where it refuses that (the direct-I/O methods). A port whose
// exclusive claim is refused is held by what the kernel has registered on
// it: it is named with that, and neither used nor tried by the port search.
TEST_F(LptFaults, PortsAreTakenExclusivelyWhereTheMethodAllowsAndAHeldOneIsNamed) {
  struct Case {
    const char* what;
    int exclusive_open_result;  // E1284_NOTAVAIL: the direct-I/O methods
    int claim_result;
    std::vector<std::string> registered;  // in the kernel's list of the port's drivers
    bool used;
    bool exclusive;
    std::string problem;
    std::string holders;
  };
  const Case cases[] = {
      {"ppdev, free", E1284_OK, E1284_OK, {}, true, true, "", ""},
      {"direct I/O", E1284_NOTAVAIL, E1284_OK, {}, true, false, "", ""},
      {"ppdev, lp loaded", E1284_OK, E1284_SYS, {"lp"}, false, false,
       "parallel port not used: /dev/parport0: held by another driver (lp)", "lp"},
      {"ppdev, lp and a program", E1284_OK, E1284_SYS, {"ppdev0", "lp"}, false, false,
       "parallel port not used: /dev/parport0: held by another driver (lp, ppdev0)", "lp, ppdev0"},
      {"ppdev, nothing to name", E1284_OK, E1284_SYS, {}, false, false,
       "parallel port not used: /dev/parport0: could not be claimed (system error: No such device or address; is "
       "another driver such as lp using it?)",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    injection::reset();
    std::filesystem::remove_all("proc");
    std::filesystem::create_directories("proc/parport0/devices");
    testing_support::write_bytes("proc/parport0/devices/active", "none\n");
    for (const std::string& name : c.registered) std::filesystem::create_directories("proc/parport0/devices/" + name);
    FakePort p0 = port("parport0", 0x378, "/dev/parport0");
    p0.exclusive_open_result = c.exclusive_open_result;
    p0.claim_result = c.claim_result;
    p0.claim_errno = ENXIO;  // a refused exclusive claim
    fake_library().ports = {p0, port("parport1", 0x278, "/dev/parport1")};
    {
      LptPorts ports("proc");
      std::string reason;
      std::vector<std::string> problems;
      ASSERT_TRUE(ports.open(reason, problems));
      const std::vector<uint16_t> used = c.used ? std::vector<uint16_t>{0x378, 0x278} : std::vector<uint16_t>{0x278};
      EXPECT_EQ(ports.bases(), used);
      EXPECT_EQ(ports.exclusive(0x378), c.exclusive);
      EXPECT_TRUE(ports.exclusive(0x278));
      EXPECT_EQ(fake_library().ports[0].opens, c.exclusive_open_result == E1284_OK ? 1 : 2)
          << "an exclusive open first, a shared one where it is refused";
      EXPECT_EQ(fake_library().ports[0].open_flags, c.exclusive_open_result == E1284_OK ? F1284_EXCL : 0);
      EXPECT_EQ(problems, c.problem.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.problem});
      ASSERT_EQ(ports.held_count(), c.used ? 0 : 1);
      if (!c.used) {
        EXPECT_EQ(ports.held(0).base, 0x378);
        EXPECT_STREQ(ports.held(0).name, "parport0");
        EXPECT_EQ(ports.held(0).holders, c.holders);
        // The port search tries the held port not at all: no cycle on it.
        platform::port_set_backend(&ports);
        const PortProbe found = probe_printer_port();
        platform::port_set_backend(nullptr);
        EXPECT_EQ(found.base, 0x278);
        ASSERT_EQ(found.held_count, 1);
        EXPECT_EQ(found.held[0].base, 0x378);
        EXPECT_EQ(fake_library().ports[0].control_writes.size(), 0u);
        EXPECT_EQ(fake_library().ports[0].data, 0);
      }
    }
    expect_all_given_back();
  }
}

// The program reads and writes raw PC registers; the library speaks line
// levels: status through S1284_INVERTED, control through C1284_INVERTED,
// data unchanged. A read the library fails floats, as does any address
// beside the port's three.
TEST_F(LptFaults, RegistersAreRawPcValuesAndAFailedReadFloats) {
  fake_library().ports = {port("parport0", 0x378)};
  LptPorts ports;
  std::string reason;
  std::vector<std::string> problems;
  ASSERT_TRUE(ports.open(reason, problems));
  FakePort& lines = fake_library().ports[0];

  ports.out(0x378, 0x55);
  EXPECT_EQ(lines.data, 0x55);
  EXPECT_EQ(ports.in(0x378), 0x55);
  lines.status = 0x5A;
  EXPECT_EQ(ports.in(0x379), 0x5A ^ 0x80);
  ports.out(0x37A, 0x04);
  EXPECT_EQ(lines.control, 0x04 ^ 0x0B);
  EXPECT_EQ(ports.in(0x37A), 0x04);
  ports.emergency_out(0x37A, 0x00);
  EXPECT_EQ(lines.control, 0x0B);
  ports.out(0x379, 0x12);  // the status register is not written
  EXPECT_EQ(lines.status, 0x5A);

  for (const uint16_t beside : std::initializer_list<uint16_t>{0x377, 0x37B}) {
    ports.out(beside, 0x00);
    EXPECT_EQ(ports.in(beside), 0xFF);
  }
  EXPECT_EQ(lines.data, 0x55);

  lines.read_result = E1284_NOTAVAIL;
  for (const uint16_t address : std::initializer_list<uint16_t>{0x378, 0x379, 0x37A})
    EXPECT_EQ(ports.in(address), 0xFF) << address;
}

// Add-in cards come after the PC's ports; once the search has chosen a base
// the others go back to the system; a signal releases the claim without
// closing (that allocates), the close gives back everything once.
TEST_F(LptFaults, TheChosenPortStaysAndEveryOtherGoesBack) {
  fake_library().ports = {port("parport0", 0x378), port("parport1", 0x278), port("card", 0xD000)};
  {
    LptPorts ports;
    std::string reason;
    std::vector<std::string> problems;
    ASSERT_TRUE(ports.open(reason, problems));
    EXPECT_EQ(ports.other_base_count(), 1);
    EXPECT_EQ(ports.other_base(0), 0xD000);
    EXPECT_EQ(ports.other_base(1), 0);
    ports.settle(0x278);
    EXPECT_EQ(ports.bases(), (std::vector<uint16_t>{0x278}));
    EXPECT_EQ(ports.in(0x378), 0xFF);
    for (size_t i : {0u, 2u}) {
      EXPECT_EQ(fake_library().ports[i].releases, 1);
      EXPECT_EQ(fake_library().ports[i].closes, 1);
    }
    ports.release_for_signal();
    EXPECT_EQ(fake_library().ports[1].releases, 1);
    EXPECT_EQ(fake_library().ports[1].closes, 0);
    ports.release_for_signal();
    EXPECT_EQ(fake_library().ports[1].releases, 1);
    ports.close();
    ports.close();
    EXPECT_EQ(fake_library().ports[1].closes, 1);
    EXPECT_EQ(fake_library().frees, 1);
  }
  expect_all_given_back();
}

// The guardian drives the station's own ports (a copy of them, forked after
// the station claimed them): its writes go out at once, under the station's
// claim, with the library's line levels; the ports the station let go it
// only closes (the claims were the station's to release); at the end it
// claims the station's port again, and no other.
TEST_F(LptFaults, TheGuardianDrivesTheStationsClaimedPort) {
  fake_library().ports = {port("parport0", 0x378), port("parport1", 0x278)};
  LptPorts ports;
  std::string reason;
  std::vector<std::string> problems;
  ASSERT_TRUE(ports.open(reason, problems)) << reason;
  platform::LptGuardianPort guardian(ports);
  ASSERT_TRUE(guardian.prepare(reason));
  guardian.out(0x37A, 0x00);
  EXPECT_EQ(fake_library().ports[0].control_writes, (std::vector<unsigned char>{0x0B}));
  EXPECT_EQ(fake_library().ports[0].claims, 1);

  guardian.settle(0x378);
  EXPECT_EQ(fake_library().ports[1].closes, 1);
  EXPECT_EQ(fake_library().ports[1].releases, 0);
  EXPECT_EQ(fake_library().ports[0].closes, 0);

  EXPECT_FALSE(guardian.take(0x278));
  EXPECT_TRUE(guardian.take(0x378));
  EXPECT_EQ(fake_library().ports[0].claims, 2);
  guardian.out(0x37A, 0x04);
  EXPECT_EQ(fake_library().ports[0].control_writes, (std::vector<unsigned char>{0x0B, 0x0F}));
}

class LptStation : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    injection::reset();
  }
  void TearDown() override {
    StationFixture::TearDown();
    injection::reset();
  }
  testing_support::ScratchDir dir_;
};

// The station's port search on real ports: the first one whose data
// register echoes is the card bus's, the others go back to the system, and
// the bus reset reaches the library as line levels. A port that could not
// be claimed floats: the station names it, warns and runs at 0x378.
TEST_F(LptStation, ThePortSearchDrivesTheLibraryAndWarnsWhenNoPortAnswers) {
  FakePort silent = port("parport0", 0x378);
  silent.data_echoes = false;
  fake_library().ports = {silent, port("parport1", 0x278)};
  fake_library().ports[1].status = 0x78;  // a powered card bus at idle
  std::string reason;
  std::vector<std::string> problems;
  {
    LptPorts ports;
    ASSERT_TRUE(ports.open(reason, problems));
    platform::port_set_backend(&ports);
    EXPECT_FALSE(probe_printer_port().bus_silent);
    EXPECT_EQ(port_base, 0x278);
    EXPECT_EQ(ports.bases(), (std::vector<uint16_t>{0x278}));
    EXPECT_EQ(fake_library().ports[0].closes, 1);
    // Raw control 0x02, 0x03, 0x02, 0x00, each XOR C1284_INVERTED.
    EXPECT_EQ(fake_library().ports[1].control_writes, (std::vector<unsigned char>{0x09, 0x08, 0x09, 0x0B}));
    EXPECT_TRUE(seen_.empty()) << "no message";
    platform::port_set_backend(nullptr);
  }
  injection::reset();
  FakePort held = port("parport0", 0x378);
  held.claim_result = E1284_NOTAVAIL;
  fake_library().ports = {held};
  LptPorts none;
  EXPECT_FALSE(none.open(reason, problems));
  platform::port_set_backend(&none);
  press({platform::key_enter, platform::key_enter});
  report_port_probe(probe_printer_port());
  EXPECT_EQ(port_base, 0x378);
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(row_seen(0, 24), ">> WARNING : PRN-Port 0x378 held by another driver !");
  EXPECT_EQ(row_seen(1, 24), ">> WARNING : PRN-Port error ! Running at 0x378 !");
}

// A port another driver holds is named at start-up with what holds it, each
// with its key, before the warning that the bus runs at 0x378 (where no
// cycle reaches that port either).
TEST_F(LptStation, APortAnotherDriverHoldsIsNamedAtStartUp) {
  std::filesystem::create_directories("proc/parport0/devices/lp");
  FakePort held = port("parport0", 0x378, "/dev/parport0");
  held.claim_result = E1284_SYS;
  held.claim_errno = ENXIO;
  FakePort unnamed = port("parport1", 0x278, "/dev/parport1");
  unnamed.claim_result = E1284_SYS;
  unnamed.claim_errno = ENXIO;
  fake_library().ports = {held, unnamed};
  LptPorts ports("proc");
  std::string reason;
  std::vector<std::string> problems;
  EXPECT_FALSE(ports.open(reason, problems));
  platform::port_set_backend(&ports);
  press({platform::key_enter, platform::key_enter, platform::key_enter});
  const PortProbe found = probe_printer_port();
  EXPECT_TRUE(seen_.empty()) << "the search itself shows nothing";
  report_port_probe(found);
  platform::port_set_backend(nullptr);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(row_seen(0, 24), ">> WARNING : PRN-Port 0x378 held by lp !");
  EXPECT_EQ(row_seen(1, 24), ">> WARNING : PRN-Port 0x278 held by another driver !");
  EXPECT_EQ(row_seen(2, 24), ">> WARNING : PRN-Port error ! Running at 0x378 !");
  for (const FakePort& p : fake_library().ports) EXPECT_TRUE(p.control_writes.empty()) << p.name;
}

}  // namespace
