// What tests check of processes: that a child is gone, and what this process holds (descriptors, resident
// memory) before and after the code under test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dw::test {

// True once the process has ended (and, on POSIX, has been reaped).
bool processGone(int64_t pid);

// True once the process has ended, reaped or not: a POSIX zombie counts as ended, since an orphan is reaped by
// whoever adopts it, which in a container may be never.
bool processEnded(int64_t pid);

// The number of open descriptors of this process; -1 where it cannot be counted (only Linux can).
int openDescriptors();

// The bytes of this process's memory that are resident now; 0 where it cannot be read (only Linux can).
size_t residentBytes();

}  // namespace dw::test
