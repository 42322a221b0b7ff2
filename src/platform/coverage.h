// A coverage build's counts of a process that ends with _exit (a signal
// handler's end, the guardian's, a forked child's): the C library's exit
// handlers that would write them out do not run there, so they are written
// out first. In a build without coverage this does nothing. Async-signal-
// safe as far as the counts' writing is (it only opens, writes and closes
// files).
#pragma once

namespace platform {

void coverage_write_out();

}  // namespace platform
