// What a chunked body with long chunk extensions or a long trailer costs the server: an HTTP server in this
// process with a route that reads up to 16 MiB, as the MCP endpoint does, and one client per case on 127.0.0.1
// that sends up to 512 MiB of extension or trailer, never ending it, until the answer comes or 8 s pass. Prints
// per case the bytes sent, the answer's status line, the time to it, and the process's resident memory before,
// at its highest while sending, and 0.5 s after the client has left.
// Usage: bench_chunk_framing

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "http/http_server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;

constexpr size_t kMaxSend = 512u << 20;
constexpr auto kDeadline = std::chrono::seconds(8);

// VmRSS of this process in MiB; 0 where /proc is not.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      status >> kb;
      return kb / 1024;
    }
  }
  return 0;
}

struct benchCase {
  const char* what;
  std::string start;  // the body's bytes before the filler
  std::string piece;  // repeated until the answer, the deadline or kMaxSend
};

void run(int port, const benchCase& c) {
  asio::io_context io;
  tcp::socket sock(io);
  sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(port)));
  double before = residentMiB();
  std::atomic<bool> answered{false};
  std::atomic<double> peak{before};
  size_t sent = 0;
  auto start = clock_type::now();
  std::thread writer([&] {
    boost::system::error_code ec;
    std::string head = "POST /count HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + c.start;
    asio::write(sock, asio::buffer(head), ec);
    while (!ec && !answered && sent < kMaxSend && clock_type::now() - start < kDeadline) {
      sent += asio::write(sock, asio::buffer(c.piece), ec);
      peak = std::max(peak.load(), residentMiB());
    }
    // Unblocks the reader when no answer came.
    if (!answered) sock.shutdown(tcp::socket::shutdown_both, ec);
  });
  std::string got;
  char buf[4096];
  boost::system::error_code ec;
  while (got.find("\r\n") == std::string::npos) {
    size_t n = sock.read_some(asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  answered = true;
  double ms = std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
  sock.close(ec);
  writer.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string status = got.empty() ? "no answer" : got.substr(0, got.find("\r\n"));
  printf("%-38s sent %7.1f MiB  %-34s after %8.1f ms  RSS MiB: before %6.1f peak %6.1f after %6.1f\n", c.what,
         double(sent) / (1 << 20), status.c_str(), ms, before, peak.load(), residentMiB());
}

}  // namespace

int main() {
  dw::routeTable routes = {
      {"/count",
       [](dw::httpRequest& req, dw::httpResponse& resp) {
         auto body = req.readBody(16 << 20);
         if (!body) return dw::plainError(resp, 413, "request too large");
         resp.body = std::to_string(body->size()) + " bytes";
       },
       [](const dw::httpRequest&) -> size_t { return 16 << 20; }},
  };
  auto* srv = new dw::httpServer(std::move(routes), dw::serverLimits{});  // serve() never returns
  if (!srv->listen("127.0.0.1:0")) return 1;
  int port = srv->port();
  std::thread([srv] { (void)srv->serve(); }).detach();

  std::string lines;
  while (lines.size() < (1 << 20)) lines += "1;x=" + std::string(4000, 'e') + "\r\na\r\n";
  const benchCase cases[] = {
      {"one chunk line, 512 MiB of extension", "5;x=", std::string(1 << 20, 'e')},
      {"4 KiB extensions on 1-byte chunks", "", lines},
      {"a trailer of 512 MiB", "5\r\nhello\r\n0\r\nX-T: ", std::string(1 << 20, 't')},
  };
  for (const benchCase& c : cases) run(port, c);
  return 0;
}
