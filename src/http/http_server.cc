#include "http/http_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/connection.h"
#include "http/event_loop.h"
#include "http/memory_budget.h"
#include "http/task_runner.h"
#include "platform/net.h"

namespace dw {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// One event loop per thread, each connection on one of them, so that a connection's steps never hop between
// threads; handlers that may block run on threads of their own.
struct httpServer::impl {
  routeTable routes;
  serverLimits limits;
  std::unique_ptr<memoryBudget> budget;
  stopCount stops;
  std::vector<std::unique_ptr<eventLoop>> loops;
  std::optional<tcp::acceptor> acceptor;
  size_t next = 0;
  std::optional<asio::steady_timer> retry;  // on the acceptor's loop
  std::chrono::milliseconds backoff{0};

  impl() { loops.push_back(std::make_unique<eventLoop>(stops)); }

  void accept() {
    if (!acceptor->is_open()) return;  // stopAccepting() ran
    // The loop with the fewest connections, the search starting one further each time: a connection alone on
    // its loop may run its CAD calls there (kLoopWhenAlone), so connections spread before they double up. The
    // choice is made now, for the next connection, since a socket stays with the loop it was made on (on Windows,
    // with that loop's completion port).
    size_t from = next++;
    eventLoop* pick = loops[from % loops.size()].get();
    for (size_t i = 1; i < loops.size() && pick->connections() > 0; i++) {
      eventLoop* l = loops[(from + i) % loops.size()].get();
      if (l->connections() < pick->connections()) pick = l;
    }
    eventLoop& loop = *pick;
    try {
      acceptor->async_accept(loop.io, [this, &loop](boost::system::error_code ec, tcp::socket sock) {
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
        if (ec) return retryAccept(ec.message());
        try {
          startConnection(std::move(sock), loop, routes, limits, *budget);
        } catch (const std::exception& e) {
          return retryAccept(e.what());
        }
        backoff = {};
        accept();
      });
    } catch (const std::exception& e) {
      retryAccept(e.what());
    }
  }

  // Out of descriptors or memory, the waiting connection stays queued and the next accept would fail at once:
  // wait, longer each time, while the open connections go on being served.
  void retryAccept(const std::string& why) {
    using namespace std::chrono_literals;
    backoff = std::min(backoff == 0ms ? 5ms : backoff * 2, 1000ms);
    fprintf(stderr, "http: accept: %s; retrying in %lld ms\n", why.c_str(), (long long)backoff.count());
    retry->expires_after(backoff);
    retry->async_wait([this](boost::system::error_code) { accept(); });
  }
};

httpServer::httpServer(routeTable routes, serverLimits limits) : p_(std::make_unique<impl>()) {
  p_->routes = std::move(routes);
  p_->limits = limits;
  p_->budget = std::make_unique<memoryBudget>(limits.budgetBytes);
}

httpServer::~httpServer() = default;

result<void> httpServer::listen(const std::string& addr) {
  auto failWith = [&](const std::string& why) { return fail("listen tcp " + addr + ": " + why); };
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return failWith("missing port in address");
  std::string host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoi(port) > 65535) {
      return failWith("invalid port " + port);
    }
    ep = tcp::endpoint(tcp::v6(), uint16_t(std::stoi(port)));
  } else {
    tcp::resolver resolver(p_->loops[0]->io);
    auto results = resolver.resolve(host, port, tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return failWith(ec ? ec.message() : "no address");
    ep = results.begin()->endpoint();
  }
  p_->acceptor.emplace(p_->loops[0]->io);
  p_->acceptor->open(ep.protocol(), ec);
  if (ec && host.empty()) {
    // No IPv6 on this machine: every IPv4 interface then.
    ep = tcp::endpoint(tcp::v4(), ep.port());
    ec = {};
    p_->acceptor->open(ep.protocol(), ec);
  }
  if (ec) return failWith(ec.message());
  if (ep.protocol() == tcp::v6() && host.empty()) p_->acceptor->set_option(asio::ip::v6_only(false), ec);
  if (listenReuseAddress()) p_->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  p_->acceptor->bind(ep, ec);
  if (ec) return failWith(ec.message());
  p_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failWith(ec.message());
  return {};
}

int httpServer::port() const {
  boost::system::error_code ec;
  return p_->acceptor ? p_->acceptor->local_endpoint(ec).port() : 0;
}

void httpServer::stopAccepting() {
  // The acceptor belongs to its loop's thread.
  asio::post(p_->loops[0]->io, [p = p_.get()] {
    boost::system::error_code ec;
    p->acceptor->close(ec);
    if (p->retry) p->retry->cancel();
  });
}

result<void> httpServer::serve() {
  if (!p_->acceptor) return fail("serve: not listening");
  unsigned n = std::max(2u, std::thread::hardware_concurrency());
  while (p_->loops.size() < n) p_->loops.push_back(std::make_unique<eventLoop>(p_->stops));
  // A loop makes its descriptors (epoll, eventfd) with its first socket: make them now, not when a connection
  // comes in while none are left.
  for (auto& loop : p_->loops) tcp::socket first(loop->io);
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& loop : p_->loops) guards.push_back(asio::make_work_guard(loop->io));
  p_->retry.emplace(p_->loops[0]->io);
  p_->accept();
  // Each loop runs on a thread of the task runner, since a loop handed on leaves the thread that ran it.
  for (auto& loop : p_->loops) {
    eventLoop* l = loop.get();
    runner().submit([l] { l->run(l->turn()); });
  }
  std::unique_lock lock(p_->stops.mu);
  p_->stops.cv.wait(lock, [&] { return p_->stops.stopped == p_->loops.size(); });
  return fail("serve: stopped accepting");
}

}  // namespace dw
