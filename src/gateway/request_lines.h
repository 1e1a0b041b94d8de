// The console of -v: one line per request on standard error, for the person who runs the gateway. A line holds
// the local time, the peer, the scope, the method (for "tools/call" the tool), the job and file a tool was given,
// the milliseconds and the outcome with its error text; never a header, a token or any other argument.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "http/message.h"

namespace dw {

// What a finished request was and how it ended, as the route saw it.
struct requestSeen {
  wallClock::time_point at;  // when it arrived
  std::string remote;
  std::string scope;  // "full", "review", or "-" for a route without one
  std::string body;   // what the handler read, if anything
  int64_t ms = 0;
  const httpResponse* resp = nullptr;
};

// The lines for one request: a line per message of an MCP body (a batch gives one for each, all with the time of
// the whole request), or one line when there is no message to name (a refusal before the body, a download).
// Outcomes: "ok", "accepted" (a notification), "error <code>: <message>" for a JSON-RPC error, "tool error:
// <first line of the result's text, at most 200 bytes>" for a result marked isError, and "<status> <first line of
// the body>" for any other HTTP answer that carries no JSON-RPC answer.
std::vector<std::string> mcpRequestLines(const requestSeen& seen);
// The one line of a download: the file's name from Content-Disposition (never the link's token), "ok" for 200
// and 206, else the status and the first line of the body.
std::vector<std::string> downloadLines(const requestSeen& seen);

// Wraps a route's handler: times it, keeps the body it reads, and hands each line to emit once it has returned.
using lineMaker = std::vector<std::string> (*)(const requestSeen&);
httpHandler withRequestLines(httpHandler handler, std::string scope, lineMaker make,
                             std::function<void(const std::string&)> emit);

}  // namespace dw
