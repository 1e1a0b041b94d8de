#include "platform/memory.h"

#include <malloc.h>

namespace dw {

void tuneAllocator() {
  // glibc raises its mmap threshold after the first large free, after which 1 MiB chunks stay in the arenas.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

}  // namespace dw
