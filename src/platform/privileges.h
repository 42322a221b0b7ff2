// Root for the port only. A station started as root (through sudo, or as a
// set-user-ID program) needs root for nothing but taking the parallel port
// with direct port access. Every file it opens, it opens as the account that
// started it (the real user, or SUDO_UID and SUDO_GID under sudo), and once
// the port is taken it gives root up for good, so that a result file, a flag
// file or the bus trace is never written as root. A station that root itself
// started, with no such account, stays root.
//
// Order at start-up: privileges_lend() before any file is touched; the
// program's own files as the account; privileges_take_back() only around
// what needs root (the guardian's start, which keeps root so that it can
// take the port after the station has gone, and the port itself); then
// privileges_give_up().
#pragma once

#include <string>

namespace platform {

// Runs as the account from now on (effective user and group, and the
// account's groups), with root kept in reserve. Nothing happens when the
// station does not run as root, or when no other account started it. False
// with the reason when the account cannot be taken on.
bool privileges_lend(std::string& error);

// Root again, for the port (only after privileges_lend).
bool privileges_take_back(std::string& error);

// The account for good: real, effective and saved IDs, so root cannot be
// taken back. False with the reason when that fails, or when root could
// still be taken back after it.
bool privileges_give_up(std::string& error);

}  // namespace platform
