// The static tools of both scopes, the tool list and the router of tool calls.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "tools/deps.h"

namespace dw {

enum class scope { kFull, kReview };
const char* scopeName(scope s);

// The tool list of a scope: the tools of scope review, and in scope full before them the tools of scope full alone
// and then the CAD tools. The static tools come from one table of rows {name, scope, title, hints, description,
// input schema, handler}, built once, which the router reads too; each one's definition holds its name, title,
// description, input schema and annotations (all four hints).
json toolList(toolDeps& d, scope sc);

// Routes one call: a static tool that the scope offers, then in scope full "cad_" names. Fails with the
// paramError "unknown tool %q" for any other name.
result<json> callTool(toolDeps& d, const context& ctx, scope sc, const std::string& name, const json& args);

// Argument reading: a string only when it is a JSON string, trimmed; a number only when it is a JSON number.
std::string stringArg(const json& args, const char* key);
double numberArg(const json& args, const char* key, double fallback);
// "timeout_seconds" clamped to 1..1800 (default 120); "max_width" clamped to 320..2560 (default 1280), then whole.
double timeoutArg(const json& args);
int maxWidthArg(const json& args);

}  // namespace dw
