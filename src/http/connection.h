// One accepted connection and its requests, one after another: the headers are read with the header limit, the
// route found and its handler started (inline on the loop or on a task runner thread), the body read when the
// handler or its route asks, the answer written, and then the next request is waited for or the connection
// closed in stages.
//
// The connection lives on the loop it was accepted on: every step of it runs on that loop's thread, and a
// handler on another thread reaches it only by posting to the loop. It is owned by the operations it has
// pending, each holding a shared pointer, and ends with the last of them. It keeps references to the loop, the
// routes, the limits and the memory budget, all owned by the server, which outlives its connections.
//
// Internal to http/: the connection's type needs Beast, so the header shows only how one is started.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/http_server.h"
#include "http/routes.h"

namespace dw {

class eventLoop;
class memoryBudget;

// Serves sock, accepted on loop (whose thread calls this), until the client goes away or a limit ends it. The
// connection's requests claim their memory from budget, which the server owns.
// Throws what making the connection throws (std::bad_alloc, boost::system::system_error); sock is then closed.
void startConnection(boost::asio::ip::tcp::socket&& sock, eventLoop& loop, const routeTable& routes,
                     const serverLimits& limits, memoryBudget& budget);

}  // namespace dw
