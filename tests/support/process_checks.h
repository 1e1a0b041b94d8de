// What tests check of processes: that a child is gone, and what this process holds (descriptors, resident
// memory) before and after the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dw::test {

// True once the process has ended (and, on POSIX, has been reaped).
bool processGone(int64_t pid);

// True once the process has ended, reaped or not: a POSIX zombie counts as ended, since an orphan is reaped by
// whoever adopts it, which in a container may be never.
bool processEnded(int64_t pid);

// The processes whose parent is pid, now; empty where they cannot be listed (only Linux and Windows can).
std::vector<int64_t> childrenOf(int64_t pid);

// Asks the gateway pid to stop as an operator would: SIGTERM on POSIX, WM_CLOSE to its hidden window on Windows.
// False when that could not be sent (on Windows also while the window is not made yet).
bool askToStop(int64_t pid);
// Whether askToStop can reach the gateway pid: always on POSIX; on Windows once its hidden window is there (never
// under Wine without a display, where the window cannot be made).
bool canAskToStop(int64_t pid);
// SIGHUP on POSIX; false on Windows, which has no such request.
bool askToReload(int64_t pid);

// The number of open descriptors of this process; -1 where it cannot be counted (only Linux can).
int openDescriptors();

// The bytes of this process's memory that are resident now; 0 where it cannot be read (only Linux can).
size_t residentBytes();

}  // namespace dw::test
