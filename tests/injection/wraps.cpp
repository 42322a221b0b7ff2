// The wrapped calls of the fault-injection test program (see wraps.h).
#include "injection/wraps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace injection {

// Built on first use, so a wrapped call made while other files' statics are still being set up
// finds it ready.
FileFaults& file_faults() {
  static FileFaults f;
  return f;
}

FakeLibrary& fake_library() {
  static FakeLibrary l;
  return l;
}

// The reset assigns over the two objects, so references from file_faults() and fake_library() stay
// good, but references to single ports do not. The parport records of an earlier find stay listed
// with names pointing into the dropped ports, so a test must find ports again.
void reset() {
  file_faults() = FileFaults{};
  fake_library() = FakeLibrary{};
}

namespace {

// The name of the file behind a descriptor (its last path component).
std::string name_of(int fd) {
  char link[64], path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  // readlink writes no terminator, hence the byte kept free above. A failed lookup gives an empty
  // name.
  if (n <= 0) return "";
  path[n] = '\0';
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Whether this call on the file is one that fails; counts the calls on it.
bool fails(FileFault& fault, const std::string& name) {
  // Only calls on the named file use up skip: with skip 2, the first two pass (leaving 1, then 0)
  // and the third and all later ones fail.
  if (fault.error == 0 || name != fault.name) return false;
  if (fault.skip > 0) {
    --fault.skip;
    return false;
  }
  errno = fault.error;
  return true;
}

// Testing error first spares the /proc lookup on calls that have no fault set.
bool fails(FileFault& fault, int fd) { return fault.error != 0 && fails(fault, name_of(fd)); }

// The fake library's ports: parport records whose priv is the index of the
// test's FakePort.
std::vector<parport> listed;
// Points into listed, because the library hands out an array of pointers; both are good only until
// the next find.
std::vector<parport*> listed_pointers;

// An index beyond the test's ports throws from at() instead of reading past the end.
FakePort& fake(const parport* p) {
  return fake_library().ports.at(static_cast<size_t>(reinterpret_cast<uintptr_t>(p->priv)));
}

}  // namespace
}  // namespace injection

using injection::fake;
using injection::fake_library;
using injection::file_faults;

extern "C" {

// With --wrap the linker sends calls of write to __wrap_write, and __real_write to the C library's
// own.
ssize_t __real_write(int fd, const void* buffer, size_t size);
int __real_fsync(int fd);
int __real_close(int fd);
int __real_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags);
int __real_link(const char* from, const char* to);
int __real_unlink(const char* name);
int __real_rename(const char* from, const char* to);

ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
  if (injection::fails(file_faults().write, fd)) return -1;
  if (!file_faults().stalled.empty() && injection::name_of(fd) == file_faults().stalled) {
    if (fcntl(fd, F_GETFL) & O_NONBLOCK) {
      errno = EAGAIN;
      return -1;
    }
    // pause returns after a handled signal, so the loop keeps the write waiting where a real one
    // could end with EINTR.
    for (;;) pause();
  }
  return __real_write(fd, buffer, size);
}

int __wrap_fsync(int fd) {
  if (injection::fails(file_faults().fsync, fd)) return -1;
  return __real_fsync(fd);
}

int __wrap_close(int fd) {
  // Decided before the real close, since the name can no longer be looked up once the descriptor
  // is gone.
  const bool fail = injection::fails(file_faults().close, fd);
  const int result = __real_close(fd);
  if (!fail) return result;
  // Set again because the real close may have changed errno since fails() set it.
  errno = file_faults().close.error;
  return -1;
}

int __wrap_renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  if (const int e = file_faults().renameat2_error) {
    errno = e;
    return -1;
  }
  return __real_renameat2(from_dir, from, to_dir, to, flags);
}

int __wrap_link(const char* from, const char* to) {
  if (const int e = file_faults().link_error) {
    errno = e;
    return -1;
  }
  return __real_link(from, to);
}

int __wrap_unlink(const char* name) {
  const char* slash = std::strrchr(name, '/');
  // Only the last path component counts: "a/b.txt" matches a fault named "b.txt".
  if (injection::fails(file_faults().unlink, slash ? slash + 1 : name)) return -1;
  return __real_unlink(name);
}

int __wrap_rename(const char* from, const char* to) {
  // Counted before the real call, so renames that fail count too.
  ++file_faults().rename_calls;
  return __real_rename(from, to);
}

// --- the fake libieee1284 ------------------------------------------------------

int __wrap_ieee1284_find_ports(parport_list* list, int) {
  auto& lib = fake_library();
  ++lib.finds;
  if (lib.find_result != E1284_OK) {
    errno = lib.find_errno;
    return lib.find_result;
  }
  // Sized in one go, so the addresses taken in the loop do not move.
  injection::listed.assign(lib.ports.size(), parport{});
  injection::listed_pointers.clear();
  for (size_t i = 0; i < lib.ports.size(); ++i) {
    parport& p = injection::listed[i];
    // Borrowed from the test's FakePort, so ports must not be changed while the list is in use.
    p.name = lib.ports[i].name.c_str();
    p.base_addr = lib.ports[i].base;
    p.filename = lib.ports[i].filename.empty() ? nullptr : lib.ports[i].filename.c_str();
    p.priv = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
    injection::listed_pointers.push_back(&p);
  }
  list->portc = static_cast<int>(lib.ports.size());
  list->portv = injection::listed_pointers.data();
  return E1284_OK;
}

void __wrap_ieee1284_free_ports(parport_list* list) {
  // Only the caller's list is emptied; the records stay in listed, so a parport kept from it still
  // reaches its FakePort.
  ++fake_library().frees;
  list->portc = 0;
  list->portv = nullptr;
}

int __wrap_ieee1284_open(parport* p, int flags, int* capabilities) {
  injection::FakePort& f = fake(p);
  ++f.opens;
  f.open_flags = flags;
  f.asked_capabilities = capabilities != nullptr;
  if (capabilities) *capabilities = 0;
  // With open_result E1284_OK and exclusive_open_result E1284_NOTAVAIL, an F1284_EXCL open is
  // refused and a retry without the flag succeeds. A failing open_result holds for both.
  const int result = (flags & F1284_EXCL) && f.open_result == E1284_OK ? f.exclusive_open_result : f.open_result;
  if (result == E1284_OK) ++f.opened;
  return result;
}

int __wrap_ieee1284_close(parport* p) {
  ++fake(p).closes;
  return E1284_OK;
}

int __wrap_ieee1284_claim(parport* p) {
  injection::FakePort& f = fake(p);
  ++f.claims;
  // With claim_errno 0, a failed claim leaves errno as it was.
  if (f.claim_result != E1284_OK && f.claim_errno != 0) errno = f.claim_errno;
  return f.claim_result;
}

void __wrap_ieee1284_release(parport* p) { ++fake(p).releases; }

int __wrap_ieee1284_read_data(parport* p) {
  const injection::FakePort& f = fake(p);
  // A negative read_result wins over the register, and is distinct from any byte value. Without
  // echo the read gives 0xFF, whatever was written.
  return f.read_result < 0 ? f.read_result : f.data_echoes ? f.data : 0xFF;
}

void __wrap_ieee1284_write_data(parport* p, unsigned char value) { fake(p).data = value; }

int __wrap_ieee1284_read_status(parport* p) {
  const injection::FakePort& f = fake(p);
  return f.read_result < 0 ? f.read_result : f.status;
}

int __wrap_ieee1284_read_control(parport* p) {
  const injection::FakePort& f = fake(p);
  return f.read_result < 0 ? f.read_result : f.control;
}

void __wrap_ieee1284_write_control(parport* p, unsigned char value) {
  // control keeps just the latest value, for read_control to return; control_writes keeps the
  // whole sequence in order.
  fake(p).control = value;
  fake(p).control_writes.push_back(value);
}

}  // extern "C"
