// A request as the connection frames it before any handler runs: the head up to its blank line through the size
// and line limits and Beast's parser, the target's path decoded and cleaned, the fields read, and what follows
// the head read as the body under a limit with the connection's bounds on chunk lines, extensions and the trailer,
// fed in pieces as reads bring it. Input: a first byte that picks the head limit, then the bytes of the
// connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/string_body.hpp>

#include "fuzz_check.h"
#include "http/body_framing.h"
#include "http/request_head.h"
#include "http/routes.h"

namespace bhttp = boost::beast::http;

namespace {

void checkCleanPath(const std::string& path) {
  std::string clean = dw::cleanURLPath(path);
  FUZZ_CHECK(!clean.empty() && clean.front() == '/');
  FUZZ_CHECK(dw::cleanURLPath(clean) == clean);
  FUZZ_CHECK(clean.find("//") == std::string::npos);
  FUZZ_CHECK(clean.find("/./") == std::string::npos && clean.find("/../") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Small limits, so that inputs of a few KiB reach them; the last choice is the server's own.
  size_t headerBytes = data[0] < 255 ? size_t(data[0]) * 16 : size_t(1) << 20;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  size_t end = in.find("\r\n\r\n");
  std::string_view head = end == std::string_view::npos ? in : in.substr(0, end + 4);
  bhttp::request_parser<bhttp::empty_body> parser;
  size_t used = 0;
  int status = dw::parseHead(parser, head, headerBytes, used);
  if (status != 0) {
    FUZZ_CHECK(status == 400 || status == 431);
    return 0;
  }
  FUZZ_CHECK(head.size() <= headerBytes && used <= head.size() && parser.is_header_done());

  auto& msg = parser.get();
  std::string target(msg.target()), path, query;
  if (dw::decodeTargetPath(target, path, query)) {
    FUZZ_CHECK(!path.empty() && path.front() == '/');
    checkCleanPath(path);
  }
  size_t fields = 0;
  for (const auto& f : msg) fields += f.name_string().size() + f.value().size();
  (void)fields;
  (void)msg.keep_alive();
  (void)msg.find(bhttp::field::expect);
  if (parser.is_done()) return 0;

  // The body as the connection reads it: the same parser with a string body and the handler's limit, the bytes
  // arriving in reads of up to 97 bytes, what the parser leaves kept for the next put.
  bhttp::request_parser<bhttp::string_body> body(std::move(parser));
  constexpr size_t kLimit = 4096;
  dw::bodyFraming framing(body, kLimit, headerBytes);
  auto len = body.content_length();
  if (len && *len > kLimit) return 0;
  std::string_view rest = in.substr(used);
  std::string pending;
  boost::beast::error_code ec = bhttp::error::need_more;
  while (ec == bhttp::error::need_more && !rest.empty()) {
    size_t n = std::min<size_t>(rest.size(), 97);
    pending.append(rest.substr(0, n));
    rest.remove_prefix(n);
    size_t took = framing.put(boost::asio::buffer(pending.data(), pending.size()), ec);
    FUZZ_CHECK(took <= pending.size());
    pending.erase(0, took);
    // What waits unparsed stays within a chunk line, or the trailer's limit, plus one read.
    if (ec == bhttp::error::need_more) FUZZ_CHECK(pending.size() <= std::max(dw::kMaxChunkLine + 2, headerBytes));
  }
  if (!ec) FUZZ_CHECK(body.is_done() && body.get().body().size() <= kLimit);
  return 0;
}
