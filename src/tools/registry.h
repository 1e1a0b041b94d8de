// The static tool definitions of both scopes and the router of tool calls.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "tools/deps.h"

namespace dw {

enum class scope { kFull, kReview };
const char* scopeName(scope s);

// The six tools of scope review and the seven of scope full alone, built anew on each call around the one
// shared job property schema.
std::vector<json> reviewTools();
std::vector<json> fullOnlyTools();

// The tool list of a scope; in scope full the CAD tools stand between the full-only and the review tools.
json toolList(toolDeps& d, scope sc);

// Routes one call: the review gate, the static tools, then "cad_" names. Fails with the paramError
// "unknown tool %q" for any other name.
result<json> callTool(toolDeps& d, const context& ctx, scope sc, const std::string& name, const json& args);

// Argument reading: a string only when it is a JSON string, trimmed; a number only when it is a JSON number.
std::string stringArg(const json& args, const char* key);
double numberArg(const json& args, const char* key, double fallback);
// "timeout_seconds" clamped to 1..1800 (default 120); "max_width" clamped to 320..2560 (default 1280), then whole.
double timeoutArg(const json& args);
int maxWidthArg(const json& args);

}  // namespace dw
