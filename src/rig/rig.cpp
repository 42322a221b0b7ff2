// The simulated test rig: the PC port, the wire decoder and the card bus
// (see rig.h).
#include "rig/rig.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/clock.h"

namespace rig {
namespace {

// While this control bit is set, a read of the data register gives 0xFF instead of the value last
// written.
constexpr uint8_t bidirectional = 0x20;

// Status bits 0-2 are unused on the PC and read 1.
constexpr uint8_t unused_status_bits = 0x07;
constexpr uint8_t power_good = 0x08;

bool is_pc_base(uint16_t base) { return base == 0x3BC || base == 0x378 || base == 0x278; }

// Uses the same clock as the watchdog's process, so times written here and there can be compared
// directly, and changes of the wall clock don't shift them.
uint64_t monotonic_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ULL + static_cast<uint64_t>(t.tv_nsec);
}

// A negative fd gives anonymous memory, zero-filled and inherited by forked processes; otherwise
// the file itself is mapped, which must already be at least sizeof(RigOutputs) long. Returns
// nullptr on failure, and the caller unmaps the result.
RigOutputs* map_outputs(int fd) {
  void* p = mmap(nullptr, sizeof(RigOutputs), PROT_READ | PROT_WRITE, fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED,
                 fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<RigOutputs*>(p);
}

}  // namespace

// The order of the members matters: scenario_ is moved in first because the HV-Test card keeps a
// reference to it, which is also how a later change through scenario() reaches that card.
Rig::Rig(Scenario scenario)
    : scenario_(std::move(scenario)),
      board_(scenario_),
      delta_t_(scenario_),
      cx_test_(scenario_, board_, delta_t_),
      hv_test_(scenario_),
      rx_test_(scenario_, board_),
      noticed_switch_at_b_(scenario_.switch_at_b) {
  outputs_ = map_outputs(-1);
  // Without shared memory (which a system always has) the state is only this
  // process's.
  if (!outputs_) outputs_ = &unshared_outputs_;
  // The magic fills its eight bytes with no terminating zero, so it is copied as raw bytes; the
  // other fields start at zero.
  std::memcpy(outputs_->magic, rig_outputs_magic, sizeof outputs_->magic);
  // Raw mapped memory holds no objects yet, so placement new runs the constructors of the latches
  // and atomics. This comes before the share calls: the HV-Test card's share copies its own latch
  // into the block and from then on works only there.
  void* cards = mmap(nullptr, sizeof(SharedCards), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  shared_cards_ = cards != MAP_FAILED ? new (cards) SharedCards{} : &unshared_cards_;
  wire_.share(&shared_cards_->wire);
  hv_test_.share(&shared_cards_->hv);
}

// Closing the pipe end here ends the watchdog's process only once no other process holds a copy of
// it. Unmapping likewise affects this process alone.
Rig::~Rig() {
  if (record_) std::fclose(record_);
  if (watchdog_end_fd_ >= 0) close(watchdog_end_fd_);
  if (outputs_ != &unshared_outputs_) munmap(outputs_, sizeof(RigOutputs));
  if (shared_cards_ != &unshared_cards_) munmap(shared_cards_, sizeof(SharedCards));
}

// The card is made with its relay closed, so fitting the circuit has to open it explicitly; it
// then stays open until the first rise of SELECT IN.
void Rig::fit_hv_watchdog() {
  watchdog_ = watchdog_period(scenario_.hv_watchdog_ms, platform::clock_speed());
  const uint64_t now = platform::time_us();
  hv_test_.relay_switched(false, now);
  share_high_voltage(now);
  notice_status();
}

// Fits the circuit first if that hasn't been done, and does nothing more when the process already
// runs. The pid can be read straight after the start because the intermediate child stores it
// before it exits, and hv_watchdog_start waits for that exit.
bool Rig::start_hv_watchdog_process(std::string& error) {
  if (!watchdog_) fit_hv_watchdog();
  if (watchdog_end_fd_ >= 0) return true;
  watchdog_end_fd_ = hv_watchdog_start(shared_cards_->watchdog, *outputs_, *watchdog_, error);
  outputs_->hv_watchdog_pid = shared_cards_->watchdog.pid.load();
  return watchdog_end_fd_ >= 0;
}

// Catches up with an opening that happened between port writes. With a 50 ms period at speed 1 and
// the last rise at 1,000,000 us, a write at 1,200,000 us finds the relay open and dates the
// opening 1,050,000 us, so the bias has already decayed for 150,000 us.
void Rig::follow_watchdog(uint64_t now) {
  if (!watchdog_ || !hv_test_.relay_closed()) return;
  const WatchdogLine& line = shared_cards_->watchdog;
  if (relay_closed_at(line, *watchdog_, now)) return;
  // It opened at the end of the period, whenever the rig looks.
  const uint64_t opened = line.last_rise_rig_us.load() + watchdog_->rig_us;
  hv_test_.relay_switched(false, opened);
  share_high_voltage(opened, line.last_rise_ns.load() + watchdog_->ns);
  notice_status();
}

// Only a change of the bit from 0 to 1 counts, judged against the control value the decoder still
// holds. A write that repeats a 1 doesn't extend the period.
void Rig::watch_select_in(uint8_t control, uint64_t now) {
  if (!watchdog_ || (wire_.control() & select_in_bit) || !(control & select_in_bit)) return;
  WatchdogLine& line = shared_cards_->watchdog;
  const uint64_t now_ns = monotonic_ns();
  // Gaps count only while the card's switch is on, and the first rise has no earlier one to
  // measure from.
  if (hv_card_on() && line.rises.load() != 0)
    longest_rise_gap_ns_ = std::max(longest_rise_gap_ns_, now_ns - line.last_rise_ns.load());
  line.last_rise_rig_us.store(now, std::memory_order_release);
  line.last_rise_ns.store(now_ns, std::memory_order_release);
  line.rises.fetch_add(1, std::memory_order_acq_rel);
  // With the relay already closed, the new rise time alone prolongs the period, and the bias's
  // history must not be restarted.
  if (hv_test_.relay_closed()) return;
  hv_test_.relay_switched(true, now);
  share_high_voltage(now);
  notice_status();
}

// O_NONBLOCK keeps the open from hanging on a FIFO, which the check for a regular file then
// refuses. The mapping stays valid after fd is closed.
bool Rig::report_state_to(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = path + ": cannot keep the rig's state there: " + std::strerror(errno);
    return false;
  }
  const bool kept = report_state_to(fd, path, error);
  close(fd);
  return kept;
}

// Moves the state rather than starting afresh: the present contents are copied into the file's
// mapping before the old one is released. Pointers obtained earlier from key_waits_mark,
// key_waiting_mark or outputs still refer to the old place, so they have to be fetched again after
// a successful call.
bool Rig::report_state_to(int fd, const std::string& path, std::string& error) {
  // The watchdog's process keeps the state where it was when it started.
  if (watchdog_end_fd_ >= 0) {
    error = path + ": cannot keep the rig's state there: the high-voltage watchdog runs already";
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = path + ": cannot keep the rig's state there: not a regular file";
    return false;
  }
  // The file must cover the whole mapping, as touching a mapped page beyond the end of a file
  // raises SIGBUS.
  if (ftruncate(fd, sizeof(RigOutputs)) != 0) {
    error = path + ": cannot keep the rig's state there: " + std::strerror(errno);
    return false;
  }
  RigOutputs* file = map_outputs(fd);
  if (!file) {
    error = path + ": cannot keep the rig's state there: " + std::strerror(errno);
    return false;
  }
  *file = *outputs_;
  if (outputs_ != &unshared_outputs_) munmap(outputs_, sizeof(RigOutputs));
  outputs_ = file;
  return true;
}

// Appends to an existing file, and line buffering hands over each event as its line ends. If the
// file can't be opened, record_ is null and nothing is recorded.
void Rig::record_to(const std::string& path) {
  if (record_) std::fclose(record_);
  record_ = std::fopen(path.c_str(), "a");
  if (record_) std::setvbuf(record_, nullptr, _IOLBF, 0);
}

void Rig::record(const char* event, uint64_t now, uint64_t value, bool with_value) {
  if (!record_) return;
  if (with_value)
    std::fprintf(record_, "%llu %s %llu\n", static_cast<unsigned long long>(now), event,
                 static_cast<unsigned long long>(value));
  else
    std::fprintf(record_, "%llu %s\n", static_cast<unsigned long long>(now), event);
}

bool Rig::card_bus_alive() const { return scenario_.powered; }

// The subtraction is done in int, so an address below the base gives a negative offset and reads
// 0xFF like any other unused one.
uint8_t Rig::in(uint16_t address) {
  if (!scenario_.port_base) return 0xFF;
  switch (address - *scenario_.port_base) {
    case 0: return (wire_.control() & bidirectional) ? 0xFF : wire_.data();  // no card drives the data lines
    case 1: return status();
    case 2: return static_cast<uint8_t>(wire_.control() | 0xC0);             // bits 6, 7 read 1
    default: return 0xFF;
  }
}

// Writes to the status register or outside the port are dropped before they are counted.
void Rig::out(uint16_t address, uint8_t value) {
  if (!scenario_.port_base) return;
  const int offset = address - *scenario_.port_base;
  if (offset != 0 && offset != 2) return;
  outputs_->port_writes = outputs_->port_writes + 1;
  outputs_->last_write_ns = monotonic_ns();
  // An overdue opening must be applied before this write takes effect; otherwise a rise in this
  // very write would renew the period and hide that the relay had been open.
  if (watchdog_) follow_watchdog(platform::time_us());
  if (offset == 0) {
    outputs_->data = value;
    wire_.data_written(value);
  } else {
    // This has to precede control_written, which replaces the old control value that the edge is
    // detected against.
    if (watchdog_) watch_select_in(value, platform::time_us());
    outputs_->control = value;
    wire_.control_written(value, card_bus_alive());
  }
}

// The four nibble lines move up to bits 4-7: a nibble of 0xF reads 0xFF and one of 0x5 reads 0x5F.
uint8_t Rig::status() const {
  if (!card_bus_alive()) return unused_status_bits;
  return static_cast<uint8_t>(unused_status_bits | power_good | (wire_.nibble() << 4));
}

// Address bits 2-3 pick the card and bits 0-1 its register, so 0x09 is register 1 of card 2, the
// HV-Test card.
void Rig::register_write(uint8_t address, uint8_t value) {
  if (address > 0x0F) return;
  const uint64_t now = platform::time_us();
  const int reg = address & 3;
  switch (address >> 2) {
    case 0:
      if (scenario_.cx_test.present) cx_test_.write(reg, value, now);
      if (reg == 0 && value == 0x10)
        record("reset", now, static_cast<uint64_t>(std::max(scenario_.cx_busy_ms, 0.0) * 1000.0), true);
      break;
    case 1:
      if (scenario_.delta_t.present) delta_t_.write(reg, value, now);
      break;
    case 2:
      if (scenario_.hv_test.present) hv_test_.write(reg, value, now);
      share_high_voltage(now);
      notice_status();
      break;
    default:
      if (scenario_.rx_test.present) rx_test_.write(reg, value, now);
      break;
  }
}

uint8_t Rig::register_read(uint8_t address) {
  if (address > 0x0F) return 0xFF;
  const uint64_t now = platform::time_us();
  const int reg = address & 3;
  switch (address >> 2) {
    case 0: return scenario_.cx_test.present ? cx_test_.read(reg, now) : 0xFF;
    case 1: {
      if (!scenario_.delta_t.present) return 0xFF;
      const uint8_t value = delta_t_.read(reg, now);
      // A grown counting total shows that a count has finished since the last record; the
      // difference is its length, so a total going from 12,000 to 15,500 us is recorded as 3,500.
      if (record_ && delta_t_.counting_us() != recorded_counting_us_) {
        std::fprintf(record_, "%llu count %llu %llu\n", static_cast<unsigned long long>(now),
                     static_cast<unsigned long long>(delta_t_.counting_us() - recorded_counting_us_),
                     static_cast<unsigned long long>(now - delta_t_.finished_at_us()));
        recorded_counting_us_ = delta_t_.counting_us();
      }
      return value;
    }
    case 2: return scenario_.hv_test.present ? hv_test_.read(reg, now) : 0xFF;
    default: return scenario_.rx_test.present ? rx_test_.read(reg, now) : 0xFF;
  }
}

// The cards are reset first, so that the state shared afterwards already shows the high voltage
// switched off.
void Rig::bus_reset() {
  cx_test_.bus_reset();
  delta_t_.bus_reset();
  hv_test_.bus_reset(platform::time_us());
  rx_test_.bus_reset();
  share_high_voltage(platform::time_us());
  notice_status();
}

void Rig::share_high_voltage(uint64_t now, uint64_t now_ns) {
  outputs_->hv_control = hv_test_.control();
  outputs_->hv_card_on = hv_card_on() ? 1 : 0;
  if (card_was_on_ && !hv_card_on() && watchdog_) {
    record("select-in", now, longest_rise_gap_ns_ / 1000, true);
    longest_rise_gap_ns_ = 0;
  }
  card_was_on_ = hv_card_on();
  const uint8_t on = high_voltage_on() ? 1 : 0;
  std::atomic_ref<uint8_t> shown(outputs_->hv_on);
  // If another process, such as the watchdog's, has already noted this change, its time and
  // process id are kept.
  if (on == shown.load(std::memory_order_acquire)) return;
  outputs_->hv_changed_ns = now_ns ? now_ns : monotonic_ns();
  outputs_->hv_changed_rig_us = now;
  outputs_->hv_changed_by = static_cast<int32_t>(getpid());
  // Stored last, with release order, so that a reader who sees the new value with acquire order
  // also sees the time and process id belonging to it.
  shown.store(on, std::memory_order_release);
}

int Rig::other_base_count() const {
  return scenario_.port_base && !is_pc_base(*scenario_.port_base) ? 1 : 0;
}

uint16_t Rig::other_base(int index) const {
  return index == 0 && other_base_count() == 1 ? *scenario_.port_base : 0;
}

void Rig::flip_bf_switch() {
  scenario_.switch_at_b = !scenario_.switch_at_b;
  notice_status();
}

bool Rig::hv_card_on() const {
  return card_bus_alive() && scenario_.hv_test.present && hv_test_.high_voltage_on();
}

// The relay as of now: it may have opened since the last port write.
bool Rig::high_voltage_on() const {
  // The latch may still show the relay closed after the period has run out, since only a port
  // write updates it; the line's last rise is therefore checked against the present time too.
  if (!hv_card_on() || !hv_test_.connector_on()) return false;
  return !watchdog_ || relay_closed_at(shared_cards_->watchdog, *watchdog_, platform::time_us());
}

void Rig::notice_status() {
  const bool at_b = switch_at_b(), on = high_voltage_on();
  if (at_b == noticed_switch_at_b_ && on == noticed_high_voltage_) return;
  // The new values are remembered before the listener is called, so a listener that leads back
  // here finds no change and isn't called again.
  noticed_switch_at_b_ = at_b;
  noticed_high_voltage_ = on;
  if (status_listener_) status_listener_->status_changed();
}

namespace {

// "Rig: B/F switch at B (F12 flips it) | high voltage off | " and the like.
std::string status_head(bool at_b, bool high_voltage) {
  return std::string("Rig: B/F switch at ") + (at_b ? 'B' : 'F') + " (F12 flips it) | " +
         (high_voltage ? "HIGH VOLTAGE ON" : "high voltage off") + " | ";
}

}  // namespace

std::string Rig::status_title() const {
  return status_head(switch_at_b(), high_voltage_on()) + scenario_.name;
}

// With the high voltage off the head takes 57 columns, leaving 23 for the name. A longer name is
// cut at its last space at index 20 or below, which leaves room for the three dots; if there is no
// such space, only the dots follow the head.
std::string Rig::status_line() const {
  constexpr size_t columns = 80;
  std::string line = status_head(switch_at_b(), high_voltage_on());
  const std::string& name = scenario_.name;
  if (line.size() + name.size() <= columns) return line + name;
  // The words of the name that fit, and a mark that there is more.
  const std::string more = "...";
  size_t taken = 0;
  for (size_t end = name.find(' '); end != std::string::npos; end = name.find(' ', end + 1)) {
    if (line.size() + end + more.size() > columns) break;
    taken = end;
  }
  return line + name.substr(0, taken) + more;
}

}  // namespace rig
