// Socket choices that differ between the platforms.
#pragma once

namespace dw {

// Whether a listening socket should set SO_REUSEADDR: on POSIX it lets a restarted gateway bind while old
// connections linger; on Windows it would let another program take over the port, so it stays off there.
bool listenReuseAddress();

// Raises the process's soft limit of open descriptors to its hard limit, so that connections are bounded by what
// the system allows rather than by a login shell's default (often 1024). Does nothing where the limit cannot be
// raised, and on Windows, whose sockets have no such limit.
void raiseDescriptorLimit();

}  // namespace dw
