// The real parallel ports through libieee1284 (see port_lpt.h).
#include "platform/port_lpt.h"

#include <dirent.h>
#include <ieee1284.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/shutdown.h"

namespace platform {

struct LptPorts::Port {
  parport* port = nullptr;
  uint16_t base = 0;
  bool claimed = false;
  bool open = true;
  bool exclusive = false;
};

struct LptPorts::Impl {
  std::string parport_proc;
  parport_list list{};
  bool have_list = false;
  std::vector<Port> ports;
  std::vector<PortHeld> held;
};

namespace {

bool is_pc_base(uint16_t base) { return base == 0x3BC || base == 0x378 || base == 0x278; }

std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lX", value);
  return text;
}

std::string library_error(int code) {
  switch (code) {
    case E1284_NOTAVAIL: return "not available on this system";
    case E1284_NOMEM: return "out of memory";
    case E1284_INIT: return "the port could not be initialised";
    case E1284_SYS: return std::string("system error: ") + std::strerror(errno);
    case E1284_INVALIDPORT: return "invalid port";
    default: return "error " + std::to_string(code);
  }
}

// Why a port could not be opened, in the words a technician can act on: the
// library tries the port's device file (ppdev) first, then direct I/O, which
// needs more than a user has, so the device file is what to look at.
std::string open_problem(const parport* p, int code) {
  const std::string name = std::string(p->name ? p->name : "port") + " at " + hex(p->base_addr);
  // The library leaves the file name empty when it cannot use the file; the
  // kernel names it after the port.
  std::string file = p->filename ? p->filename : "";
  if (file.empty() && p->name && std::strncmp(p->name, "parport", 7) == 0) file = std::string("/dev/") + p->name;
  if (!file.empty()) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
      const int e = errno;
      return name + ": " + file + ": " + std::strerror(e) + (e == ENOENT ? " (load the ppdev module)" : "");
    }
    if (access(file.c_str(), R_OK | W_OK) != 0) {
      const int e = errno;
      return file + ": " + std::strerror(e) + (e == EACCES ? " (add the user to group lp)" : "");
    }
  }
  return name + ": " + library_error(code);
}

// What the kernel has registered on the port (each driver a directory of
// NAME/devices, beside the file "active"), in name order, joined by ", ";
// "" when the list cannot be read.
std::string port_holders(const std::string& parport_proc, const char* port_name) {
  if (!port_name || !*port_name) return "";
  const std::string dir = parport_proc + "/" + port_name + "/devices";
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != ".." && name != "active") names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
  return joined;
}

LptPorts* installed = nullptr;

void release_ports() {
  if (installed) installed->close();
}

// From a signal handler: give the ports back with the library's release
// (an ioctl on the port's device file), nothing that allocates.
void release_ports_emergency();

}  // namespace

LptPorts::LptPorts(std::string parport_proc) : impl_(std::make_unique<Impl>()) {
  impl_->parport_proc = std::move(parport_proc);
}

LptPorts::~LptPorts() { close(); }

void LptPorts::forget_others(uint16_t base) {
  for (Port& port : impl_->ports) {
    if (!port.open || port.base == base) continue;
    port.claimed = port.open = false;
    ieee1284_close(port.port);
  }
}

bool LptPorts::claim_again(uint16_t base) {
  for (Port& port : impl_->ports) {
    if (port.base != base || !port.open) continue;
    // A claim that still holds is refused as one already made: the port is
    // this process's to drive either way.
    ieee1284_claim(port.port);
    port.claimed = true;
    return true;
  }
  return false;
}

bool LptPorts::open(std::string& reason, std::vector<std::string>& problems) {
  close();
  const int found = ieee1284_find_ports(&impl_->list, 0);
  if (found != E1284_OK) {
    reason = "the list of parallel ports could not be read (" + library_error(found) + ")";
    return false;
  }
  impl_->have_list = true;
  if (impl_->list.portc == 0) {
    reason = "the system reports no parallel port (is the parport_pc module loaded?)";
    return false;
  }
  std::vector<std::string> failed;
  impl_->ports.reserve(static_cast<size_t>(impl_->list.portc));
  for (int i = 0; i < impl_->list.portc; ++i) {
    parport* p = impl_->list.portv[i];
    if (p->base_addr == 0 || p->base_addr > 0xFFFD) {
      failed.push_back(std::string(p->name ? p->name : "port") +
                       ": no I/O address (a USB printer adapter cannot drive the card bus)");
      continue;
    }
    // Exclusive where the method allows it (ppdev), so that no other driver
    // or program claims the port between two of the station's cycles; the
    // direct-I/O methods refuse it, and share the port as they must.
    int capabilities = 0;
    bool exclusive = true;
    int opened = ieee1284_open(p, F1284_EXCL, &capabilities);
    if (opened == E1284_NOTAVAIL) {
      exclusive = false;
      opened = ieee1284_open(p, 0, &capabilities);
    }
    if (opened != E1284_OK) {
      failed.push_back(open_problem(p, opened));
      continue;
    }
    const int claimed = ieee1284_claim(p);
    if (claimed != E1284_OK) {
      const int claim_errno = errno;
      const std::string file = p->filename ? p->filename : hex(p->base_addr);
      // An exclusive claim is refused while anything else is registered on
      // the port: that is what holds it.
      const std::string holders = exclusive ? port_holders(impl_->parport_proc, p->name) : "";
      if (exclusive) {
        PortHeld h;
        h.base = static_cast<uint16_t>(p->base_addr);
        std::snprintf(h.name, sizeof h.name, "%s", p->name ? p->name : "");
        std::snprintf(h.holders, sizeof h.holders, "%s", holders.c_str());
        impl_->held.push_back(h);
      }
      if (!holders.empty()) {
        failed.push_back(file + ": held by another driver (" + holders + ")");
      } else {
        errno = claim_errno;  // the claim's reason, whatever reading the list did to it
        failed.push_back(file + ": could not be claimed (" + library_error(claimed) +
                         "; is another driver such as lp using it?)");
      }
      ieee1284_close(p);
      continue;
    }
    impl_->ports.push_back(Port{p, static_cast<uint16_t>(p->base_addr), true, true, exclusive});
  }
  if (impl_->ports.empty()) {
    reason = failed.empty() ? "no port found" : failed.front();
    for (size_t i = 1; i < failed.size(); ++i) reason += "; " + failed[i];
    return false;
  }
  for (const std::string& f : failed) problems.push_back("parallel port not used: " + f);
  return true;
}

void LptPorts::close() {
  for (Port& port : impl_->ports) {
    if (port.claimed) ieee1284_release(port.port);
    if (port.open) ieee1284_close(port.port);
    port.claimed = port.open = false;
  }
  impl_->ports.clear();
  impl_->held.clear();
  if (impl_->have_list) {
    impl_->have_list = false;
    ieee1284_free_ports(&impl_->list);
  }
}

void LptPorts::release_for_signal() {
  for (Port& port : impl_->ports) {
    if (!port.claimed) continue;
    port.claimed = false;
    ieee1284_release(port.port);
  }
}

LptPorts::Port* LptPorts::port_at(uint16_t address, int& offset) {
  for (Port& port : impl_->ports) {
    if (!port.claimed || address < port.base || address > port.base + 2) continue;
    offset = address - port.base;
    return &port;
  }
  return nullptr;
}

uint8_t LptPorts::in(uint16_t address) {
  int offset = 0;
  Port* port = port_at(address, offset);
  if (!port) return 0xFF;
  int value = -1;
  switch (offset) {
    case 0: value = ieee1284_read_data(port->port); break;
    case 1: value = ieee1284_read_status(port->port); if (value >= 0) value ^= S1284_INVERTED; break;
    default: value = ieee1284_read_control(port->port); if (value >= 0) value ^= C1284_INVERTED; break;
  }
  return value < 0 ? 0xFF : static_cast<uint8_t>(value);
}

void LptPorts::out(uint16_t address, uint8_t value) {
  int offset = 0;
  Port* port = port_at(address, offset);
  if (!port) return;
  if (offset == 0) ieee1284_write_data(port->port, value);
  if (offset == 2) ieee1284_write_control(port->port, static_cast<unsigned char>(value ^ C1284_INVERTED));
}

// The same writes; the library's port writes are single system calls (or
// port instructions), safe from a signal handler.
void LptPorts::emergency_out(uint16_t address, uint8_t value) { out(address, value); }

int LptPorts::other_base_count() const {
  int n = 0;
  for (const Port& port : impl_->ports)
    if (!is_pc_base(port.base)) ++n;
  return n;
}

uint16_t LptPorts::other_base(int index) const {
  for (const Port& port : impl_->ports)
    if (!is_pc_base(port.base) && index-- == 0) return port.base;
  return 0;
}

void LptPorts::settle(uint16_t base) {
  // The card bus is on one port; the others go back to the system.
  for (Port& port : impl_->ports) {
    if (!port.claimed || port.base == base) continue;
    port.claimed = port.open = false;
    ieee1284_release(port.port);
    ieee1284_close(port.port);
  }
}

int LptPorts::held_count() const { return static_cast<int>(impl_->held.size()); }

PortHeld LptPorts::held(int index) const {
  return index >= 0 && index < held_count() ? impl_->held[static_cast<size_t>(index)] : PortHeld{};
}

bool LptPorts::exclusive(uint16_t base) const {
  for (const Port& port : impl_->ports)
    if (port.claimed && port.base == base) return port.exclusive;
  return false;
}

std::vector<uint16_t> LptPorts::bases() const {
  std::vector<uint16_t> list;
  for (const Port& port : impl_->ports)
    if (port.claimed) list.push_back(port.base);
  return list;
}

namespace {

void release_ports_emergency() {
  if (!installed) return;
  // Only the release: closing frees memory, which a handler must not do; the
  // system closes the device files when the process ends.
  installed->release_for_signal();
}

}  // namespace

LptPorts& lpt_install() {
  static LptPorts ports;
  std::string reason;
  std::vector<std::string> problems;
  if (!ports.open(reason, problems)) shutdown_note("no parallel port could be used: " + reason);
  for (const std::string& p : problems) shutdown_note(p);
  installed = &ports;
  port_set_backend(&ports);
  shutdown_add(release_ports, release_ports_emergency);
  return ports;
}

}  // namespace platform
