// `win_start_app`: starts a program on the desktop and lets it run on by itself.
#pragma once

#include "base/config.h"
#include "base/error.h"
#include "base/json.h"

namespace dw {

// Starts args["path"] (trimmed; looked up through the search path when it has no folder part) with the string
// elements of args["args"], in cfg.WorkRoot, as an ordinary visible start, and never waits for it. The JSON report
// {"args": [...] or null, "pid": n, "started": path}. Fails with the paramError "path is required" for a missing
// path, and with the platform's start error when the program cannot be started.
result<json> winStartApp(const config& cfg, const json& args);

}  // namespace dw
