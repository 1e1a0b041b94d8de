/*
 * Speaks HTTP/1.1 over a blocking loopback socket. fill() appends what arrives to buf_, and read()
 * takes one answer off its front, so that bytes beyond that answer stay for the next read() on the
 * same connection. readUntil() and readToEnd() hand out the buffer raw instead and leave it empty.
 * httpCall() wraps one request and one answer in a connection of its own.
 */
#include "support/http_client.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include <boost/asio.hpp>

namespace dw::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

bool sameName(std::string_view a, std::string_view b) {
  // The casts keep bytes above 127 from reaching tolower as negative values, for which it is
  // undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

tcp::endpoint loopback(int port) { return {asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}; }

}  // namespace

std::string httpReply::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (sameName(k, name)) return v;
  }
  return "";
}

bool httpReply::has(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); });
}

struct httpConn::socket {
  // io must be declared before sock, which is built from it and must be destroyed first.
  asio::io_context io;
  tcp::socket sock{io};
};

httpConn::httpConn(int port) : httpConn() { connect(port); }

httpConn::httpConn() : sock_(std::make_unique<socket>()) { sock_->sock.open(tcp::v4()); }

void httpConn::connect(int port) { sock_->sock.connect(loopback(port)); }

// Defaulted here, where socket is a complete type, as unique_ptr needs to delete it.
httpConn::~httpConn() = default;

void httpConn::send(const std::string& bytes) { asio::write(sock_->sock, asio::buffer(bytes)); }

bool httpConn::trySend(const std::string& bytes) {
  boost::system::error_code ec;
  asio::write(sock_->sock, asio::buffer(bytes), ec);
  return !ec;
}

std::optional<httpReply> httpConn::read(bool head) {
  size_t end;
  // Searches what an earlier read left over before asking the socket for more.
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  httpReply r;
  std::string fields = buf_.substr(0, end);
  // end + 4 drops the blank line too, so buf_ now starts with the body.
  buf_.erase(0, end + 4);
  size_t pos = fields.find("\r\n");
  std::string statusLine = fields.substr(0, pos);
  // In "HTTP/1.1 200 OK" the code is the three characters from offset 9.
  r.status = std::stoi(statusLine.substr(9, 3));
  while (pos != std::string::npos && pos < fields.size()) {
    // pos stands on the CRLF in front of a field, hence the + 2. The last field has none after it,
    // so next is npos and the loop ends once that field is stored.
    size_t next = fields.find("\r\n", pos + 2);
    std::string line = fields.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), v);
    }
    pos = next;
  }
  if (head || r.status < 200 || r.status == 204 || r.status == 304) return r;
  if (r.header("Transfer-Encoding") == "chunked") {
    // Chunks without extensions or trailers, as the server writes them.
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (!fill()) return r;
      }
      size_t len = std::stoull(buf_.substr(0, eol), nullptr, 16);
      // Waits for the size line, the data and the closing CRLF together: "5\r\nhello\r\n" has eol
      // = 1 and needs 1 + 2 + 5 + 2 = 10 bytes.
      while (buf_.size() < eol + 2 + len + 2) {
        if (!fill()) return r;
      }
      r.body += buf_.substr(eol + 2, len);
      buf_.erase(0, eol + 2 + len + 2);
      // The zero-length chunk ends the body; its closing CRLF is already off buf_, so the next
      // answer starts clean.
      if (len == 0) return r;
    }
  }
  if (r.has("Content-Length")) {
    size_t len = std::stoull(r.header("Content-Length"));
    while (buf_.size() < len) {
      if (!fill()) return r;  // short body: the caller sees what came
    }
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
  } else {
    // With neither chunks nor a length, the body runs until the connection ends.
    while (fill()) {
    }
    r.body = std::move(buf_);
    buf_.clear();
  }
  return r;
}

bool httpConn::closedWithin(std::chrono::milliseconds d) {
  // A blocking read could wait past d. The socket stays non-blocking afterwards, and fill() would
  // take would_block for the end, so make this the last read on a connection.
  sock_->sock.non_blocking(true);
  auto until = std::chrono::steady_clock::now() + d;
  char tmp[65536];
  while (std::chrono::steady_clock::now() < until) {
    boost::system::error_code ec;
    sock_->sock.read_some(asio::buffer(tmp), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Any other error counts as closed, a reset as much as an orderly end.
    if (ec) return true;
  }
  return false;
}

std::string httpConn::readToEnd() {
  std::string got = std::move(buf_);
  buf_.clear();
  char tmp[65536];
  for (;;) {
    boost::system::error_code ec;
    size_t n = sock_->sock.read_some(asio::buffer(tmp), ec);
    got.append(tmp, n);
    if (ec == asio::error::eof) return got;
    // A reset drops what came before it, so that a cut answer cannot pass for a whole one.
    if (ec) return "";
  }
}

std::string httpConn::readUntil(std::string_view end) {
  while (buf_.find(end) == std::string::npos) {
    if (!fill()) break;
  }
  std::string got = std::move(buf_);
  buf_.clear();
  return got;
}

void httpConn::close() {
  boost::system::error_code ec;
  sock_->sock.close(ec);
}

bool httpConn::fill() {
  char tmp[65536];
  boost::system::error_code ec;
  size_t n = sock_->sock.read_some(asio::buffer(tmp), ec);
  if (ec) return false;
  buf_.append(tmp, n);
  return true;
}

std::optional<httpReply> httpCall(int port, const std::string& method, const std::string& target,
                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                  const std::string& body) {
  httpConn c(port);
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // A POST states its length even when the body is empty, so the server need not guess whether one
  // follows.
  if (!body.empty() || method == "POST") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "\r\n" + body;
  c.send(req);
  return c.read(method == "HEAD");
}

int freePort() {
  // The number is read while held still listens; the port is released as the function returns.
  busyPort held;
  return held.port();
}

struct busyPort::acceptor {
  asio::io_context io;
  // Port 0 lets the system pick a free port, and this constructor binds and listens at once.
  tcp::acceptor a{io, loopback(0)};
};

busyPort::busyPort() : acceptor_(std::make_unique<acceptor>()) { port_ = acceptor_->a.local_endpoint().port(); }

busyPort::~busyPort() = default;

}  // namespace dw::test
