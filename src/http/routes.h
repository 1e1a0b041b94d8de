// The route table: exact paths and path prefixes, plus the redirects of uncleaned paths.
#pragma once

#include <string>
#include <vector>

#include "http/message.h"

namespace dw {

// Where a route's handler runs, judged from the request and its body.
enum class placement {
  kOwnThread,  // a thread of its own: it may block
  kLoop,       // the server's network thread: it answers at once
  // The network thread while the connection is the only one on it, else a thread of its own: it usually answers
  // within a moment, and calls beforeBlocking() before any longer wait. A connection that shares its thread
  // would hold up the others even for that moment.
  kLoopWhenAlone,
};

struct route {
  std::string path;  // "/mcp"; a path that ends in "/" matches every path below it as well
  httpHandler handler;
  // Looks at the headers only, before the handler runs: the size limit of a body that the handler will read
  // anyway, so the server can read it first without a hand-off; 0 leaves the body to the handler.
  std::function<size_t(const httpRequest&)> bodyLimit = nullptr;
  // Given the body read that way: where the handler runs; without it, on a thread of its own.
  std::function<placement(const httpRequest&, std::string_view body)> place = nullptr;
};

using routeTable = std::vector<route>;

// The path with "." and ".." segments resolved and repeated slashes collapsed; a trailing slash is kept.
std::string cleanURLPath(std::string_view path);

// Answers req through the matching route: exact match first, then the longest prefix. An uncleaned path is
// redirected (301) to its cleaned form, a prefix route's path without its slash ("/dl") to the route ("/dl/"),
// anything else unmatched gets 404 "404 page not found".
void serveRoute(const routeTable& routes, httpRequest& req, httpResponse& resp);

// The route that serves a cleaned path (exact match first, then the longest prefix), or nullptr.
const route* findRoute(const routeTable& routes, const std::string& path);

// Percent-decodes the path of a request target; false for a malformed escape.
bool decodeTargetPath(std::string_view target, std::string& path, std::string& query);

}  // namespace dw
