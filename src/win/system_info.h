// `win_system_info`: facts about the workstation and the gateway.
#pragma once

#include <string_view>

#include "base/config.h"
#include "base/json.h"
#include "base/time.h"

namespace dw {

// The JSON report with "cad_sessions", "disk_c_free_gb", "draftmill", "gateway", "gateway_uptime_s", "host",
// "interactive", "session_id", "uptime_hours", "user" and "work_root". The caller gives the CAD sessions open
// (cadSessions) and the Draftmill version's text (draftmillVersion) as it has them; the gateway's version is
// kVersion, its uptime counts from started. Never fails: a fact that cannot be had takes its fallback.
json winSystemInfo(const config& cfg, int cadSessions, std::string_view draftmillVersion,
                   wallClock::time_point started);

}  // namespace dw
