// The HTTP/1.1 server: plain HTTP, keep-alive, each request's handler on a thread of its own with no limit on
// concurrent requests, unless its route lets it run inline on the network thread (route::place), where a
// handler that must wait hands the thread's other connections on first (beforeBlocking). The headers are read and
// the route's handler started before any byte of the body is read; the handler decides whether to read the body
// (httpRequest::readBody).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "http/message.h"
#include "http/routes.h"

namespace dw {

// The memory budget of one server's requests (serverLimits::budgetBytes).
inline constexpr size_t kMemoryBudget = size_t(256) << 20;

struct serverLimits {
  std::chrono::seconds headerRead{15};       // request line and headers
  std::chrono::seconds requestRead{120};     // headers and body, from the start of reading the request
  std::chrono::seconds responseWrite{2400};  // the whole answer, from the end of the headers
  std::chrono::seconds idle{120};            // a kept-alive connection waiting for its next request
  std::chrono::seconds refusalWrite{10};     // the short error answer to a malformed or oversized request
  size_t headerBytes = 1 << 20;              // larger headers get 431
  // After an answer given with the body unread, or after a failed body read, the connection closes in stages:
  // the sending side first, then what the client still sends is read and dropped until it stops for drainIdle,
  // for drainTotal at most, or drainBytes at most, and only then the socket. Closing at once with bytes unread
  // makes the system reset the connection, and a client still sending loses the answer.
  std::chrono::milliseconds drainIdle{3000};
  std::chrono::milliseconds drainTotal{30000};
  size_t drainBytes = 64 << 20;
  // What one network loop drains in a second at most, over all its connections: a connection over it waits for
  // the next second before it reads on, and its client's sending stalls meanwhile.
  size_t drainRate = 8 << 20;
  // A client that takes no byte of its answer for writeStall is gone: the connection closes, long before the
  // write limit of the whole answer. A client that goes on reading has the whole write limit.
  std::chrono::milliseconds writeStall{60000};
  // The memory the requests being handled may claim at once (httpRequest::claimMemory), answers waiting to be
  // written included; a claim past it waits budgetWait at most, then the request is answered 503.
  size_t budgetBytes = kMemoryBudget;
  std::chrono::milliseconds budgetWait{1500};
};

// Owns the routes, the limits, the listening socket and the network loops (one per hardware thread, at least
// two), and leaves the loops to the threads of the process's task runner. One thread (startup's) makes it and calls
// listen, port and serve; the routes' handlers are called on the network threads and on threads of their own.
class httpServer {
 public:
  httpServer(routeTable routes, serverLimits limits);
  ~httpServer();

  // Binds and listens on addr ("host:port"; an empty host means every interface). The error names the address.
  result<void> listen(const std::string& addr);
  // The port actually bound (useful after listening on port 0).
  int port() const;
  // Serves until the process ends; returns only when accepting fails.
  result<void> serve();
  // Closes the listening socket: no new connection is accepted, while those accepted already go on being served.
  // Any thread, once serve() runs; serve() goes on waiting.
  void stopAccepting();

  // The loops, the acceptor and the accepting; defined in http_server.cc.
  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

}  // namespace dw
