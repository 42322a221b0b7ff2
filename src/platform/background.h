// Threads of the station's own that work in the background (the writers of
// the result lines and of the bus trace). They take no signals: every
// signal is the station's main thread's, whose waits it wakes.
#pragma once

namespace platform {

// Starts body on a detached thread with every signal blocked.
void start_background_thread(void (*body)());

}  // namespace platform
