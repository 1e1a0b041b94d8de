// A small blocking HTTP/1.1 client for tests: raw bytes out, one parsed answer back. Asio stays in the .cc, so
// that the tests that include this compile quickly.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dw::test {

struct httpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first field of that name (any ASCII case), or "" when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

// One connection to 127.0.0.1. Connecting throws (a std::exception) when the connection is refused.
class httpConn {
 public:
  explicit httpConn(int port);
  // A socket that is open but not connected yet, so that connect() takes no further descriptor.
  httpConn();
  void connect(int port);
  ~httpConn();
  httpConn(const httpConn&) = delete;
  httpConn& operator=(const httpConn&) = delete;

  void send(const std::string& bytes);
  // Writes all of bytes; false when the connection fails meanwhile (reset by the peer, broken pipe).
  bool trySend(const std::string& bytes);
  // Reads one answer; for HEAD (or 1xx/204/304) no body is read, and a chunked body comes decoded. Returns nullopt
  // when the connection ends before the headers.
  std::optional<httpReply> read(bool head = false);
  // True when the server closed the connection within the time (reads and drops what comes meanwhile).
  bool closedWithin(std::chrono::milliseconds d);
  // Everything the server sends until it ends its side, as raw bytes; "" when the connection fails first.
  std::string readToEnd();
  // Reads until what came holds end, or the connection ends, and returns all that came, as raw bytes.
  std::string readUntil(std::string_view end);
  void close();

 private:
  struct socket;
  bool fill();
  std::unique_ptr<socket> sock_;
  std::string buf_;
};

// One request on a connection of its own.
std::optional<httpReply> httpCall(int port, const std::string& method, const std::string& target,
                                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                                  const std::string& body = "");

// A port that was free a moment ago.
int freePort();

// A port on 127.0.0.1 that is in use, listened on while the object lives.
class busyPort {
 public:
  busyPort();
  ~busyPort();
  busyPort(const busyPort&) = delete;
  busyPort& operator=(const busyPort&) = delete;
  int port() const { return port_; }

 private:
  struct acceptor;
  std::unique_ptr<acceptor> acceptor_;
  int port_ = 0;
};

}  // namespace dw::test
