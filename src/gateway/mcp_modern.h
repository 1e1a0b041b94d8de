// What MCP revision 2026-07-28 ("modern": stateless, no initialize, a _meta envelope in every request) asks of
// the endpoint beyond the legacy revisions served on the same URLs: whether a request claims it, the refusals of a
// claimed request whose envelope or headers do not hold (and of legacy bodies sent under its headers), and the
// members every modern result carries. The era belongs to each request, not to a connection, so these are plain
// functions of the request and its params; the endpoint (mcp_endpoint.h) answers in the era they decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "http/message.h"

namespace dw {

inline constexpr std::string_view kModernVersion = "2026-07-28";

// A refusal of a modern request (or of a message sent under a modern header): the HTTP status and the
// JSON-RPC error, echoed with the request's id.
struct mcpRejection {
  int status = 400;
  int code = 0;
  std::string message;
  json data;  // null: the error has no "data" member
};

// True when params (JSON text) is an object whose "_meta" is an object holding
// "io.modelcontextprotocol/protocolVersion": the claim that makes a request modern, whatever its headers say.
// Every legacy request is asked too, so params without the envelope cost no more than a search of the text.
bool claimsModern(std::string_view params);

// True when the request's MCP-Protocol-Version header is a date of 2026-07-28 or later. Other values, legacy
// dates included, leave a request without the claim legacy.
bool modernVersionHeader(const httpRequest& req);

// Refuses a request without the claim under a modern MCP-Protocol-Version header: -32020 for "initialize",
// which that revision does not have, -32602 (the envelope is missing) for anything else.
mcpRejection unclaimedRejection(const httpRequest& req, const std::string& method);

// Refuses a batch that holds a modern request or comes under a modern header: the revision allows one message
// per body.
mcpRejection batchRejection();

// Checks a claimed request in this order: the envelope in _meta (-32602), headers that disagree with the body
// (-32020), the version (-32022 with the supported versions), headers that are missing (-32020). Header values
// may come as "=?base64?<Base64 of UTF-8>?=". params is the decoded params of a request that claimsModern (null
// when they did not decode, which is refused like a missing envelope). nullopt when the request may be
// dispatched.
std::optional<mcpRejection> checkModern(const httpRequest& req, const std::string& method, const json& params);

// Adds what every modern result carries: "resultType" "complete" and serverInfo under
// _meta["io.modelcontextprotocol/serverInfo"], beside what _meta holds already. A result that is not an
// object stays as it is.
void stampModern(json& result, const json& serverInfo);

// Adds the cache members of a listing or the discovery result: never cached ("ttlMs" 0), and only for this
// caller ("cacheScope" "private"), since what is offered depends on the token and on the CAD catalog.
void stampCacheable(json& result);

}  // namespace dw
