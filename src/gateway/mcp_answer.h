// The JSON-RPC 2.0 answers of the MCP endpoint as text: one JSON object on one line, members in the order
// clients have always been sent them ("jsonrpc", "id", then "result" or "error"). Text only, so the fuzz targets
// link it without the server.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace dw {

// {"jsonrpc":"2.0","id":<id>,"<member>":<value>}. id and value are JSON texts written as they stand (the id as
// compactRaw left it), member a plain name such as "result"; the answer is one JSON text when they are.
std::string answer(std::string_view id, std::string_view member, std::string_view value);

// The error answer {"code":code,"message":message} under id, with "data" after them unless data is null.
// message may hold any bytes: it is written by writeJSON's rules.
std::string errorAnswer(std::string_view id, int code, std::string_view message, const json& data = nullptr);

}  // namespace dw
