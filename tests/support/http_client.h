// A small blocking HTTP/1.1 client for tests: raw bytes out, one parsed answer back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>

namespace dw::test {

struct httpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first field of that name (any case), or "" when absent.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return tolower(a) == tolower(b); })) {
        return v;
      }
    }
    return "";
  }
  bool has(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return tolower(a) == tolower(b); })) {
        return true;
      }
    }
    return false;
  }
};

class httpConn {
 public:
  explicit httpConn(int port) : sock_(io_) {
    sock_.connect({boost::asio::ip::make_address("127.0.0.1"), uint16_t(port)});
  }
  void send(const std::string& bytes) { boost::asio::write(sock_, boost::asio::buffer(bytes)); }
  // Reads one answer; for HEAD (or 1xx/204/304) no body is read. Returns nullopt when the connection ends first.
  std::optional<httpReply> read(bool head = false) {
    boost::system::error_code ec;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(ec)) return std::nullopt;
    }
    httpReply r;
    std::string head_ = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t pos = head_.find("\r\n");
    std::string statusLine = head_.substr(0, pos);
    r.status = std::stoi(statusLine.substr(9, 3));
    while (pos != std::string::npos && pos < head_.size()) {
      size_t next = head_.find("\r\n", pos + 2);
      std::string line = head_.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), v);
      }
      pos = next;
    }
    if (head || r.status < 200 || r.status == 204 || r.status == 304) return r;
    if (r.has("Content-Length")) {
      size_t len = std::stoull(r.header("Content-Length"));
      while (buf_.size() < len) {
        if (!fill(ec)) return r;  // short body: the caller sees what came
      }
      r.body = buf_.substr(0, len);
      buf_.erase(0, len);
    } else {
      while (fill(ec)) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    return r;
  }
  // True when the server closed the connection within the time (reads and drops what comes meanwhile).
  bool closedWithin(std::chrono::milliseconds d) {
    sock_.non_blocking(true);
    auto until = std::chrono::steady_clock::now() + d;
    char tmp[65536];
    while (std::chrono::steady_clock::now() < until) {
      boost::system::error_code ec;
      size_t n = sock_.read_some(boost::asio::buffer(tmp), ec);
      if (ec == boost::asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (ec) return true;
      (void)n;
    }
    return false;
  }
  void close() {
    boost::system::error_code ec;
    sock_.close(ec);
  }

 private:
  bool fill(boost::system::error_code& ec) {
    char tmp[65536];
    size_t n = sock_.read_some(boost::asio::buffer(tmp), ec);
    if (ec) return false;
    buf_.append(tmp, n);
    return true;
  }
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket sock_;
  std::string buf_;
};

// One request on a connection of its own.
inline std::optional<httpReply> httpCall(int port, const std::string& method, const std::string& target,
                                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                                         const std::string& body = "") {
  httpConn c(port);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  c.send(req);
  return c.read(method == "HEAD");
}

// A port that was free a moment ago.
inline int freePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

}  // namespace dw::test
