// What tests check after a child process: that it is gone and left no descriptor open in this process.
#pragma once

#include <cstdint>

namespace dw::test {

// True once the process has ended (and, on POSIX, has been reaped).
bool processGone(int64_t pid);

// The number of open descriptors of this process; -1 where it cannot be counted (only Linux can).
int openDescriptors();

}  // namespace dw::test
