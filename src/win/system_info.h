// `win_system_info`: facts about the workstation and the gateway.
#pragma once

#include "base/config.h"
#include "base/context.h"
#include "base/json.h"
#include "base/time.h"

namespace dw {

class cadPool;
class versionProbe;

// The JSON report with "cad_sessions", "disk_c_free_gb", "draftmill", "gateway", "gateway_uptime_s", "host",
// "interactive", "session_id", "uptime_hours", "user" and "work_root". Never fails: a fact that cannot be had
// takes its fallback. Waits for the pool lock, and for the version probe while that runs (bounded by ctx).
json winSystemInfo(const config& cfg, const context& ctx, cadPool& pool, versionProbe& version,
                   wallClock::time_point started);

}  // namespace dw
