// One JSON-RPC message of an MCP request body as the endpoint reads it, apart from the server: its members, and
// the parameters of a tool call. Text only, so any number of calls may run at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace dw {

// One message; members it does not know are ignored.
struct mcpMessage {
  std::string jsonrpc;
  std::string method;  // empty for a message without one ("null", an answer the client sent)
  rawText id;
  rawText params;
};

// Reads one message: "null" is a message without a method, anything else must decode as a record of the fields
// above (decodeRecord's rules) and nest no deeper than checkNesting allows; the error is theirs (the endpoint's
// parse error). The id may hold a number of any size; params that the parser refuses fail with its error.
result<mcpMessage> readMessage(std::string_view message);
// True for a request: a method and an id that is not null. Anything else gets no answer.
bool isRequest(const mcpMessage& m);

// The parameters of "tools/call".
struct toolCall {
  std::string name;
  json arguments;  // an object; {} when the message has none or null
};
// params as a tool call: a record with a "name" that is not empty and "arguments" that are an object or null;
// nullopt for anything else (the endpoint's "invalid params").
std::optional<toolCall> readToolCall(const rawText& params);

}  // namespace dw
