// The card bus: the exact port access sequences, the port search, the bus
// reset verdict and the card operations, against a recording port.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bus/bus.h"
#include "bus/capacitance_cards.h"
#include "bus/hv_card.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "shell/shell.h"
#include "support/recording_port.h"
#include "support/station_fixture.h"

using testing_support::PortAccess;
using testing_support::RecordingPort;

namespace {

class BusTest : public testing_support::StationFixture {
 protected:
  void SetUp() override {
    StationFixture::SetUp();
    testing_support::attach_at_378(port);
  }
  RecordingPort port;
};

PortAccess out(uint16_t a, uint8_t v) { return {'O', a, v}; }
PortAccess in(uint16_t a, uint8_t v) { return {'I', a, v}; }

TEST_F(BusTest, WriteIsNinePortWritesInOrder) {
  bus_write(0x06, 0x2A);
  const std::vector<PortAccess> expected = {
      out(0x378, 0x06), out(0x37A, 0x00), out(0x37A, 0x01), out(0x37A, 0x00), out(0x378, 0x2A),
      out(0x37A, 0x04), out(0x37A, 0x05), out(0x37A, 0x04), out(0x37A, 0x00)};
  EXPECT_EQ(to_string(port.accesses), to_string(expected));
}

// The port writes handed to the guardian are those a bus write makes, on the
// port the search chose.
TEST_F(BusTest, WriteSequenceIsWhatAWriteSendsToThePort) {
  for (const auto& [address, value] : {std::pair{0x08, 0x00}, std::pair{0x0C, 0x24}}) {
    SCOPED_TRACE(address);
    port.clear();
    bus_write(address, value);
    std::vector<PortAccess> expected;
    for (const platform::PortWrite& w : bus_write_sequence(address, value)) expected.push_back(out(w.address, w.value));
    EXPECT_EQ(to_string(port.accesses), to_string(expected));
  }
}

TEST_F(BusTest, ReadAssemblesNibblesFromTheSecondOfEachStatusPair) {
  // Step 10 reads 0x5F (low nibble 5), step 13 reads 0xA7 (high nibble A).
  port.script_reads(0x379, {0x00, 0x5F, 0x00, 0xA7});
  EXPECT_EQ(bus_read(0x07), 0xA5);
  const std::vector<PortAccess> expected = {
      out(0x378, 0x07), out(0x37A, 0x00), out(0x37A, 0x01), out(0x37A, 0x00),
      out(0x37A, 0x06), out(0x37A, 0x07), out(0x37A, 0x06), out(0x37A, 0x06),
      in(0x379, 0x00),  in(0x379, 0x5F),  out(0x37A, 0x02), in(0x379, 0x00),
      in(0x379, 0xA7),  out(0x37A, 0x00)};
  EXPECT_EQ(to_string(port.accesses), to_string(expected));
}

TEST_F(BusTest, ReadOfAFloatingBusGivesWhatTheLinesCarry) {
  port.set_fallback(0x379, 0xFF);
  EXPECT_EQ(bus_read(0x0B), 0xFF);
}

TEST_F(BusTest, ResetSequenceAndVerdict) {
  struct Case {
    uint8_t final_status;
    bool bus_silent;
  };
  for (const Case c : {Case{0x07, true}, Case{0x00, true}, Case{0x08, false}, Case{0x80, false}, Case{0xF8, false}}) {
    SCOPED_TRACE(c.final_status);
    RecordingPort p;
    p.set_echo(0x3BC, true);
    p.script_reads(0x3BD, {0xFF, 0xFF, 0xFF, 0xFF, c.final_status});
    platform::port_set_backend(&p);
    const PortProbe found = probe_printer_port();
    EXPECT_EQ(found.bus_silent, c.bus_silent);
    EXPECT_TRUE(found.echoed);
    EXPECT_EQ(found.base, 0x3BC);
    const std::vector<PortAccess> expected = {
        out(0x3BC, 0x55), in(0x3BC, 0x55), out(0x3BC, 0xAA), in(0x3BC, 0xAA),
        out(0x3BC, 0x00), out(0x3BE, 0x02), in(0x3BD, 0xFF),  out(0x3BE, 0x03),
        in(0x3BD, 0xFF),  out(0x3BE, 0x02), in(0x3BD, 0xFF),  out(0x3BE, 0x00),
        in(0x3BD, 0xFF),  in(0x3BD, c.final_status)};
    EXPECT_EQ(to_string(p.accesses), to_string(expected));
  }
}

TEST_F(BusTest, PortSearchTakesTheFirstCandidateThatEchoesBothPatterns) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> data_reads;  // scripted readbacks
    uint16_t chosen;
  };
  const Case cases[] = {
      {"0x3BC wins over 0x378", {{0x3BC, {0x55, 0xAA}}, {0x378, {0x55, 0xAA}}}, 0x3BC},
      {"0x55 only is rejected", {{0x3BC, {0x55, 0x00}}, {0x378, {0x55, 0xAA}}}, 0x378},
      {"0xAA only is rejected", {{0x3BC, {0xFF, 0xAA}}, {0x378, {0x00, 0xAA}}, {0x278, {0x55, 0xAA}}}, 0x278},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPort p;
    for (const auto& [address, reads] : c.data_reads)
      for (uint8_t v : reads) p.script_reads(address, {v});
    p.set_fallback(static_cast<uint16_t>(c.chosen + 1), 0x78);
    platform::port_set_backend(&p);
    probe_printer_port();
    EXPECT_EQ(port_base, c.chosen);
    EXPECT_EQ(status_port, c.chosen + 1);
    EXPECT_EQ(control_port, c.chosen + 2);
    EXPECT_EQ(trimmed(24), "");  // no warning
  }
}

TEST_F(BusTest, AddInCardPortsAreTriedAfterThePcAddresses) {
  RecordingPort p;
  p.other_bases = {0x1000, 0xD010};
  p.set_echo(0x278, false);
  p.set_echo(0xD010, true);
  p.set_echo(0x1000, true);
  p.set_fallback(0x1001, 0x78);
  platform::port_set_backend(&p);
  EXPECT_FALSE(probe_printer_port().bus_silent);
  EXPECT_EQ(port_base, 0x1000);
  EXPECT_EQ(p.settled, 0x1000);
  // 0x3BC, 0x378 and 0x278 were each tried first, with both patterns.
  std::vector<PortAccess> tried;
  for (const auto& a : p.accesses)
    if (a.address == 0x3BC || a.address == 0x378 || a.address == 0x278) tried.push_back(a);
  std::vector<PortAccess> expected;
  for (const uint16_t base : std::initializer_list<uint16_t>{0x3BC, 0x378, 0x278})
    for (const uint8_t pattern : std::initializer_list<uint8_t>{0x55, 0xAA}) {
      expected.push_back(out(base, pattern));
      expected.push_back(in(base, 0xFF));
    }
  EXPECT_EQ(to_string(tried), to_string(expected));
}

TEST_F(BusTest, NoEchoingPortWarnsOnceAndRunsAt0x378) {
  RecordingPort p;  // every read floats at 0xFF
  platform::port_set_backend(&p);
  press(platform::key_enter);
  const PortProbe found = probe_printer_port();
  EXPECT_TRUE(seen_.empty()) << "the search itself shows nothing";
  EXPECT_FALSE(found.echoed);
  EXPECT_FALSE(found.bus_silent);
  EXPECT_EQ(found.base, 0x378);
  EXPECT_EQ(port_base, 0x378);
  report_port_probe(found);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(row_seen(0, 24), ">> WARNING : PRN-Port error ! Running at 0x378 !");
  EXPECT_EQ(platform::bell_count(), 1u);
  EXPECT_EQ(keys_left(), 0);  // the warning waited for the key
  p.clear();
  bus_write(0x01, 0x00);
  for (const auto& a : p.accesses) EXPECT_TRUE(a.address == 0x378 || a.address == 0x37A);
}

TEST_F(BusTest, DeltaTAndCxOperationsUseTheirRegisters) {
  // A register read of value v: the second status read of each pair carries a nibble.
  auto answer = [&](int v) {
    port.script_reads(0x379, {0, static_cast<uint8_t>((v & 0x0F) << 4), 0,
                              static_cast<uint8_t>(v & 0xF0)});
  };
  // Count registers 0x06, 0x05, 0x04 reading 0x01, 0x00, 0x00, then 0x00, 0x01, 0x02.
  for (int v : {0x01, 0x00, 0x00, 0x00, 0x01, 0x02}) answer(v);
  uint32_t count = 0;
  dt_count_read(count);
  EXPECT_EQ(count, 65536u);
  dt_count_read(count);
  EXPECT_EQ(count, 258u);
  // The address order of the count reads: 0x06, 0x05, 0x04.
  std::vector<uint8_t> addresses;
  for (const auto& a : port.accesses)
    if (a.kind == 'O' && a.address == 0x378) addresses.push_back(a.value);
  EXPECT_EQ(addresses, (std::vector<uint8_t>{6, 5, 4, 6, 5, 4}));

  // Cross-connection lines are active low: 0x03 = 0xFF, 0x02 = 0xFE gives 0x0001.
  answer(0xFF);
  answer(0xFE);
  EXPECT_EQ(cx_xcon_read(), 0x0001);

  port.clear();
  cx_line_select(0x4B);
  EXPECT_EQ(port.accesses[0], out(0x378, 0x00));
  EXPECT_EQ(port.accesses[4], out(0x378, 0x6B));
}

// The reset's pause is the caller's: it comes between the second write and
// the third, once, and the card layer itself spends no time on it.
TEST_F(BusTest, CxResetWritesD0And00ThenTheCallersPauseThen10) {
  struct NotedTick : TickWait {
    RecordingPort& port;
    std::vector<size_t> at;  // the number of port accesses before each pause
    explicit NotedTick(RecordingPort& p) : port(p) {}
    void next_tick() override { at.push_back(port.accesses.size()); }
  } tick{port};
  const uint64_t before = platform::time_us();
  cx_card_reset(tick);
  std::vector<uint8_t> data;
  for (const auto& a : port.accesses)
    if (a.kind == 'O' && a.address == 0x378) data.push_back(a.value);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x00, 0xD0, 0x01, 0x00, 0x00, 0x10}));
  EXPECT_EQ(tick.at, std::vector<size_t>{18}) << "after two write cycles of nine port writes";
  EXPECT_LT(static_cast<double>(platform::time_us() - before), platform::tick_us) << "no wait of its own";
}

TEST_F(BusTest, HighVoltageOffWritesZeroToTheHvControlRegister) {
  hv_switch_off();
  const auto normal = port.accesses;
  port.clear();
  hv_switch_off_emergency();
  EXPECT_EQ(to_string(port.accesses), to_string(normal));
  EXPECT_EQ(normal[0], out(0x378, 0x08));
  EXPECT_EQ(normal[4], out(0x378, 0x00));

  port.clear();
  port_base = 0;  // before the port search nothing is written
  hv_switch_off();
  hv_switch_off_emergency();
  EXPECT_TRUE(port.accesses.empty());
}

// The control register's bytes that a piece of the station's work wrote.
std::vector<uint8_t> control_bytes(const RecordingPort& p) {
  std::vector<uint8_t> bytes;
  for (const PortAccess& a : p.accesses)
    if (a.kind == 'O' && a.address == 0x37A) bytes.push_back(a.value);
  return bytes;
}

// The watchdog line: SELECT IN is the same through each cycle and flips at
// every cycle's first control write and at every toggle between cycles;
// under it the cycles' STROBE, AUTO FEED and INIT are the protocol's own.
TEST_F(BusTest, TheWatchdogLineFlipsWithEveryCycleAndLeavesTheProtocolAlone) {
  bus_write(0x08, 0x80);
  bus_read(0x08);
  const std::vector<uint8_t> plain = control_bytes(port);

  bus_hv_watchdog = true;
  port.clear();
  bus_select_in_start();
  EXPECT_TRUE(port.accesses.empty());  // the first cycle brings the first rise
  const uint64_t rises = bus_select_in_rises();
  bus_write(0x08, 0x80);
  bus_read(0x08);
  bus_select_in_toggle();
  bus_select_in_toggle();
  bus_select_in_stop();
  const std::vector<uint8_t> got = control_bytes(port);
  ASSERT_EQ(got.size(), plain.size() + 3);
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i] & 0x07, plain[i]);
    EXPECT_EQ(got[i] & 0xF8, i < 7 ? 0x08 : 0x00);  // the write's seven at 1, the read's at 0
  }
  // Between cycles a control write of the phase alone, then 0 at the stop.
  EXPECT_EQ(got[plain.size()], 0x08);
  EXPECT_EQ(got[plain.size() + 1], 0x00);
  EXPECT_EQ(got[plain.size() + 2], 0x00);
  EXPECT_EQ(bus_select_in_rises(), rises + 2);

  // Stopped, it stays 0 and nothing writes it.
  port.clear();
  bus_select_in_toggle();
  bus_read(0x08);
  for (uint8_t b : control_bytes(port)) EXPECT_LE(b, 0x07);
}

// Without the circuit (no --hv-watchdog), or on the off paths (the
// guardian's switch-off, a signal handler's), the control register never
// leaves the protocol's 0x00 to 0x07.
TEST_F(BusTest, WithoutTheWatchdogAndOnTheOffPathsSelectInStaysZero) {
  bus_select_in_start();
  bus_write(0x08, 0x80);
  bus_select_in_toggle();
  bus_read(0x08);
  bus_select_in_stop();
  EXPECT_FALSE(bus_select_in_running());
  for (uint8_t b : control_bytes(port)) EXPECT_LE(b, 0x07);

  bus_hv_watchdog = true;
  bus_select_in_start();
  bus_write(0x0C, 0x24);
  port.clear();
  hv_switch_off_emergency();
  for (uint8_t b : control_bytes(port)) EXPECT_LE(b, 0x07);
  for (const platform::PortWrite& w : bus_write_sequence(0x08, 0x00)) {
    if (w.address == 0x37A) {
      EXPECT_LE(w.value, 0x07);
    }
  }
  bus_select_in_stop();
}
}  // namespace
