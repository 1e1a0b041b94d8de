#include "platform/memory.h"

namespace dw {

// The Windows heap returns large blocks to the system by itself.
void tuneAllocator() {}

}  // namespace dw
