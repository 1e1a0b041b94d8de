/*
 * Implements the lookups handlers make on a request's headers and the helpers that fill a
 * response. Header names and media types are compared without regard to ASCII case over a list
 * scanned in order, so a lookup returns the first match. The error helpers build on plainError,
 * which writes its fields through httpResponse::set and so replaces earlier ones of the same name.
 */
#include "http/message.h"

#include "base/text.h"

namespace dw {

const std::string* httpRequest::header(std::string_view name) const {
  for (const httpHeader& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

std::optional<std::string_view> httpRequest::bearerToken() const {
  const std::string* h = header("Authorization");
  // The shortest value let through is "Bearer " at 7 bytes, which keeps index 6 and substr(7) in
  // range below; it yields an empty token, not nullopt.
  if (!h || h->size() < 7) return std::nullopt;
  if (!equalFoldASCII(std::string_view(*h).substr(0, 6), "bearer") || (*h)[6] != ' ') return std::nullopt;
  return trimSpace(std::string_view(*h).substr(7));
}

void httpResponse::set(std::string_view name, std::string value) {
  // Erasing before appending collapses repeated fields into one, which moves to the end of the
  // list.
  std::erase_if(headers, [&](const httpHeader& h) { return equalFoldASCII(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

const std::string* httpResponse::header(std::string_view name) const {
  for (const httpHeader& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

namespace {

// A quality of 0 ("q=0", "q=0.000") refuses the range; anything else accepts it.
bool refusedByQuality(std::string_view params) {
  while (!params.empty()) {
    size_t semi = params.find(';');
    std::string_view p = trimSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    size_t eq = p.find('=');
    if (eq == std::string_view::npos || !equalFoldASCII(trimSpace(p.substr(0, eq)), "q")) continue;
    std::string_view q = trimSpace(p.substr(eq + 1));
    if (q.empty() || q[0] != '0') return false;
    // Looks past the leading 0 for a character other than 0 or a dot: "0.000" has none and
    // refuses, "0.01" stops at the 1 and accepts.
    return q.find_first_not_of("0.", 1) == std::string_view::npos;
  }
  return false;
}

}  // namespace

bool acceptsMediaType(const httpRequest& req, std::string_view type) {
  for (const httpHeader& h : req.headers) {
    if (!equalFoldASCII(h.name, "Accept")) continue;
    std::string_view list = h.value;
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view range = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      size_t semi = range.find(';');
      std::string_view params = semi == std::string_view::npos ? std::string_view() : range.substr(semi + 1);
      // A refused range does not end the search: a later range or another Accept field can still
      // accept the type.
      if (equalFoldASCII(trimSpace(range.substr(0, semi)), type) && !refusedByQuality(params)) return true;
    }
  }
  return false;
}

void plainError(httpResponse& resp, int status, std::string_view msg) {
  resp.status = status;
  resp.set("Content-Type", "text/plain; charset=utf-8");
  resp.set("X-Content-Type-Options", "nosniff");
  resp.body = std::string(msg) + "\n";
  // The body is used only when file is empty, so a file set earlier must go for msg to be sent.
  resp.file.reset();
  resp.parts.clear();
}

void methodNotAllowed(httpResponse& resp, std::string_view allow) {
  plainError(resp, 405, "method not allowed");
  resp.set("Allow", std::string(allow));
}

void busyError(httpResponse& resp) {
  plainError(resp, 503, "503 Service Unavailable");
  resp.set("Retry-After", "1");
}

void writeJSONBody(httpResponse& resp, std::string text) {
  resp.status = 200;
  resp.set("Content-Type", "application/json");
  text.push_back('\n');
  resp.body = std::move(text);
}

}  // namespace dw
