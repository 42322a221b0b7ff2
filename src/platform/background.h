// Threads of the station's own that work in the background (the writers of
// the result lines and of the bus trace). They take no signals but their
// own faults: every other signal is the station's main thread's, whose
// waits it wakes.
#pragma once

#include <cstdint>

namespace platform {

// Starts body on a detached thread with every signal blocked but the faults
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS).
void start_background_thread(void (*body)());

// How long a piece handed to a writer at since_us on the station's clock
// (since_ns on the guardian's) has waited: its age on the station's clock,
// but never more than has passed in real time, in which the disk or the
// pipe answers (a test's virtual clock may run far ahead of it).
uint64_t handed_over_age_us(uint64_t since_us, uint64_t since_ns);

}  // namespace platform
