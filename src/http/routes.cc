/*
 * Splits a request target into a decoded path and a raw query, normalises paths, and picks a
 * handler by exact match or longest prefix. serveRoute reads the decoded req.path for matching and
 * the raw req.target for the query, so both must be set before it is called. A path that differs
 * from its cleaned form is redirected and reaches no handler.
 */
#include "http/routes.h"

#include <vector>

namespace dw {

std::string cleanURLPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    // "/a/../mcp" gives "", "a", ".." and "mcp"; ".." removes "a", which leaves "/mcp". At the
    // root there is nothing to remove, so "/.." stays at "/".
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (std::string_view p : parts) {
    out.push_back('/');
    out.append(p);
  }
  if (out.empty()) return "/";
  // Keep a trailing slash, also when the last element was "." or "..".
  std::string_view last = path.substr(path.rfind('/') + 1);
  if (path.back() == '/' || last == "." || last == "..") out.push_back('/');
  return out;
}

bool decodeTargetPath(std::string_view target, std::string& path, std::string& query) {
  size_t q = target.find('?');
  std::string_view raw = target.substr(0, q);
  query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  // An absolute-form target ("http://host/path") carries its path after the authority.
  if (size_t scheme = raw.find("://"); scheme != std::string_view::npos && raw.front() != '/') {
    size_t slash = raw.find('/', scheme + 3);
    raw = slash == std::string_view::npos ? std::string_view("/") : raw.substr(slash);
  }
  path.clear();
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '%') {
      path.push_back(raw[i]);
      continue;
    }
    // Both digits must exist: "/dl/%6" has size 6 and its '%' at 4, so 4 + 2 >= 6 rejects it.
    if (i + 2 >= raw.size()) return false;
    int h = hex(raw[i + 1]), l = hex(raw[i + 2]);
    if (h < 0 || l < 0) return false;
    path.push_back(char(h * 16 + l));
    i += 2;
  }
  return !path.empty() && path.front() == '/';
}

const route* findRoute(const routeTable& routes, const std::string& path) {
  for (const route& r : routes) {
    if (r.path == path) return &r;
  }
  const route* best = nullptr;
  for (const route& r : routes) {
    // The back() call needs a non-empty route path.
    if (r.path.back() == '/' && path.starts_with(r.path) && (!best || r.path.size() > best->path.size())) {
      best = &r;
    }
  }
  return best;
}

void serveRoute(const routeTable& routes, httpRequest& req, httpResponse& resp) {
  std::string cleaned = cleanURLPath(req.path);
  if (cleaned != req.path) {
    std::string query;
    if (size_t q = req.target.find('?'); q != std::string::npos) query = req.target.substr(q);
    resp.status = 301;
    resp.set("Location", cleaned + query);
    return;
  }
  if (const route* r = findRoute(routes, req.path)) return r->handler(req, resp);
  // Reached only when nothing matched; with a "/" route in the table, "/dl" would go to that route
  // instead.
  for (const route& r : routes) {
    if (r.path.back() == '/' && req.path + "/" == r.path) {
      resp.status = 301;
      resp.set("Location", r.path);
      return;
    }
  }
  plainError(resp, 404, "404 page not found");
}

}  // namespace dw
