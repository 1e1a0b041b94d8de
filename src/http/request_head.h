// The framing of a request's head as a connection applies it before any handler runs: the limits on the head's
// size and on each of its lines, then Beast's parser over the head alone. Header-only, so that the one unit of
// the server and the fuzz target of the framing share it without another unit that compiles Beast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/text.h"

namespace dw {

// Whether the request's framing is one that every proxy in front reads the same way: no Transfer-Encoding, or one
// field that is "chunked" alone (any case; the parser has taken the white space around it off). Another coding, a
// list such as "chunked, identity" or a repeated field would leave the parser to read the body differently.
// Transfer-Encoding with Content-Length is refused by the parser itself.
inline bool plainFraming(const boost::beast::http::request<boost::beast::http::empty_body>& msg) {
  int codings = 0;
  for (const auto& f : msg) {
    if (f.name() != boost::beast::http::field::transfer_encoding) continue;
    if (++codings > 1 || !equalFoldASCII(f.value(), "chunked")) return false;
  }
  return true;
}

// Beast keeps at most 64 KiB in one header field and throws past that; such requests are refused before they
// reach the parser.
inline constexpr size_t kMaxFieldLine = 65000;

// head: the request line and the fields up to and including the blank line that ends them. 0 when the head is
// taken: parser then holds the header (its body limit lifted, each handler sets its own) and used counts the
// bytes it took. Else the status to refuse the request with: 431 for a head over headerBytes, a line over
// kMaxFieldLine or a field the parser cannot hold; 400 for anything the parser does not take as a whole head, and
// for a framing that is not plain (plainFraming).
inline int parseHead(boost::beast::http::request_parser<boost::beast::http::empty_body>& parser, std::string_view head,
                     size_t headerBytes, size_t& used) {
  used = 0;
  if (head.size() > headerBytes) return 431;
  for (size_t pos = 0; pos < head.size();) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    if (eol - pos > kMaxFieldLine) return 431;
    pos = eol + 2;
  }
  parser.header_limit(uint32_t(headerBytes + 1024));
  parser.eager(false);
  parser.body_limit(boost::none);
  boost::beast::error_code ec;
  try {
    used = parser.put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec == boost::beast::http::error::need_more) ec = {};
  } catch (const std::exception&) {
    return 431;
  }
  if (ec || !parser.is_header_done() || !plainFraming(parser.get())) return 400;
  return 0;
}

}  // namespace dw
