// The MCP endpoints "/mcp" (scope full) and "/mcp-review": the bearer check, the methods each era serves (one
// set for both, so the eras cannot drift apart), JSON-RPC framing of single messages and batches, and the "tool"
// and "unauthorized" events. The state they act on (configuration, tools, event log) belongs to the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/context.h"
#include "gateway/server.h"
#include "http/message.h"
#include "http/routes.h"
#include "tools/registry.h"

namespace dw {

// How often a tool call whose request asked for progress (a progress token in params' "_meta", and Accept listing
// text/event-stream) sends a "notifications/progress" event while it runs; its answer is then an event stream that
// ends with the answer's own event.
inline constexpr std::chrono::seconds kProgressEvery{10};

// The handler of the endpoint of scope sc. With an Origin that s.oauth refuses: 403 "forbidden origin", nothing
// else looked at. Without the scope's token or a live access token issued for the endpoint (s.oauth): 401
// "unauthorized" and the "unauthorized" event. Then DELETE gets 200; a method other than POST 405 "method not allowed"
// with Allow "POST, DELETE"; a body over 16 MiB 413 "request too large"; a body without an answer 202; any other the
// answer as JSON. The 401 carries "WWW-Authenticate: Bearer", with the metadata and the scope when sign-in is on. A
// single tools/call that asked for progress, on a thread of its own, is answered with an event stream (kProgressEvery)
// when its checks pass.
httpHandler mcpHandler(server& s, scope sc);
// The body limit the MCP handler will read with, for the HTTP server to read the body before the handler runs:
// 16 MiB for an authorized POST of an accepted Origin, else 0 (the handler answers without reading it).
size_t mcpBodyLimit(server& s, const httpRequest& req, scope sc);
// Where the HTTP server runs the handler for body: on the network thread when every message answers at once (no
// tool call, no listing that may fetch the catalog); there too, while the connection has that thread to itself,
// for a single call of a CAD tool in scope full, whose waits call beforeBlocking() first (the registry has no
// tool of its own named "cad_..."), unless it carries a progress token, since only a handler on a thread of its
// own can stream progress; anything else on a thread of its own.
placement placeBody(scope sc, std::string_view body);

// The bearer check: the first Authorization header, "bearer " in any case, the token compared in constant
// time over its length.
bool authorized(const config& cfg, const httpRequest& req, scope sc);

// The answer to a body, a single message or a batch: the HTTP status and the JSON text (without its newline);
// an empty text means 202. Each request is answered in the revision its body claims: 2026-07-28 with the
// _meta envelope (mcp_modern.h), else legacy, whose answers never depend on the request's headers unless they
// name the modern revision.
struct mcpAnswer {
  int status = 200;
  std::string text;
};
mcpAnswer answerBody(server& s, const httpRequest& req, scope sc, std::string_view body);
// Answers one message of a request body; empty when the message gets no answer (a notification or a message
// without a method).
std::string dispatch(server& s, const context& ctx, scope sc, std::string_view message);

}  // namespace dw
