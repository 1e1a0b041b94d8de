// Socket choices that differ between the platforms.
#pragma once

namespace dw {

// Whether a listening socket should set SO_REUSEADDR: on POSIX it lets a restarted gateway bind while old
// connections linger; on Windows it would let another program take over the port, so it stays off there.
bool listenReuseAddress();

}  // namespace dw
