// The same open file afresh: a file description of its own, whose flags
// (O_NONBLOCK for a writer that must never wait, read access to a file
// written elsewhere) leave the original's as they are: a terminal's or a
// pipe's flags are shared with every process that has it open.
#pragma once

namespace platform {

// The file open on fd, opened again with flags (O_CLOEXEC and O_NOCTTY are
// added): through /proc/self/fd, or (a process whose IDs have changed may
// not open its own /proc entries) through path or, for a terminal, its
// name, when that names the very file fd has open. -1 when it cannot be had.
int reopen_descriptor(int fd, int flags, const char* path = nullptr);

}  // namespace platform
