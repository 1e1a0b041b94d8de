// Allocator settings for a long-running server.
#pragma once

namespace dw {

// Makes large buffers (the file chunks of downloads) go back to the system when freed, so a burst of
// downloads leaves no resident memory behind.
void tuneAllocator();

}  // namespace dw
