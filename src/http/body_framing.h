// The bounds a connection holds a request's body to beyond those of Beast's parser, which holds a chunk's line
// and the trailer whole in the read buffer however long they grow, and counts only the chunks' data against the
// body limit. Header-only, like request_head.h, so that the connection and the fuzz target of the framing share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace dw {

// The longest chunk line: its size, its extensions and the white space between.
inline constexpr size_t kMaxChunkLine = 4096;

// Reads one request body through a parser that has taken the head. The chunks' extensions count against the
// body limit as their data does; a chunk line is refused once kMaxChunkLine bytes of it have come without its end,
// or when its extensions alone are longer; the last chunk with its trailer is held to trailerBytes (the head's
// own limit), and a trailer field too long for the parser to hold is refused like an over-long trailer. The
// parser calls back into this object, so it stays where it was made and must outlive the parser's last put.
class bodyFraming {
 public:
  using parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

  // Sets parser's body limit to limit and lets it parse as far as the bytes go.
  bodyFraming(parser& p, size_t limit, size_t trailerBytes) : parser_(p), limit_(limit), trailerBytes_(trailerBytes) {
    onChunk_ = [this](std::uint64_t size, std::string_view ext, boost::beast::error_code& ec) {
      countChunk(size, ext, ec);
    };
    parser_.body_limit(limit);
    parser_.eager(true);
    parser_.on_chunk_header(onChunk_);
  }
  bodyFraming(const bodyFraming&) = delete;
  bodyFraming& operator=(const bodyFraming&) = delete;

  // Gives the parser data, the bytes of the body not yet taken (and maybe more after it); returns how many it
  // took, which the caller drops from its buffer, keeping the rest for the next put. ec: none once the parser is
  // done, need_more when it wants further bytes, body_limit for a body or a chunk line over its limit,
  // header_limit for a trailer over its limit, else the parser's own error.
  size_t put(boost::asio::const_buffer data, boost::beast::error_code& ec) {
    namespace bhttp = boost::beast::http;
    size_t used = 0;
    ec = {};
    try {
      used = parser_.put(data, ec);
    } catch (const std::length_error&) {
      // Beast throws for a trailer field over 64 KiB, which the trailer's limit lets by.
      ec = bhttp::error::header_limit;
      return 0;
    }
    if (ec && ec != bhttp::error::need_more) return used;
    if (parser_.is_done()) {
      ec = {};
      return used;
    }
    ec = unparsedTooLong(std::string_view(static_cast<const char*>(data.data()) + used, data.size() - used));
    if (!ec) ec = bhttp::error::need_more;
    return used;
  }

 private:
  void countChunk(std::uint64_t size, std::string_view ext, boost::beast::error_code& ec) {
    // The parser has held size to what is left of the limit, so the sum cannot wrap.
    counted_ += size + ext.size();
    if (ext.size() > kMaxChunkLine || counted_ > limit_) ec = boost::beast::http::error::body_limit;
  }

  // What the parser left untaken while it waits: a chunk line not yet whole (after the end of the previous
  // chunk's data), or the last chunk's line and the trailer not yet ended; everything else it takes as it comes.
  boost::beast::error_code unparsedTooLong(std::string_view rest) const {
    namespace bhttp = boost::beast::http;
    std::string_view line = rest.starts_with("\r\n") ? rest.substr(2) : rest;
    if (line.find("\r\n") == std::string_view::npos) {
      return line.size() > kMaxChunkLine ? bhttp::error::body_limit : boost::beast::error_code();
    }
    return rest.size() > trailerBytes_ ? bhttp::error::header_limit : boost::beast::error_code();
  }

  parser& parser_;
  size_t limit_, trailerBytes_;
  std::uint64_t counted_ = 0;
  std::function<void(std::uint64_t, std::string_view, boost::beast::error_code&)> onChunk_;
};

}  // namespace dw
