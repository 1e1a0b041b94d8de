#include "win/system_info.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "base/tool_result.h"
#include "base/version.h"
#include "platform/system_facts.h"

namespace dw {
namespace {

std::string oneDecimal(double v) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

}  // namespace

json winSystemInfo(const config& cfg, int cadSessions, std::string_view draftmillVersion,
                   wallClock::time_point started) {
  json report;
  report["host"] = hostName();
  report["user"] = userName();
  report["uptime_hours"] = oneDecimal(double(uptimeMillis()) / 3600000.0);
  uint32_t session = sessionId();
  report["session_id"] = session;
  report["interactive"] = session != 0;
  report["disk_c_free_gb"] = oneDecimal(diskFreeGB(systemDriveRoot()));
  report["draftmill"] = draftmillVersion;
  report["gateway"] = kVersion;
  auto up = std::chrono::duration_cast<std::chrono::seconds>(wallClock::now() - started);
  report["gateway_uptime_s"] = int64_t(up.count());
  report["cad_sessions"] = cadSessions;
  report["work_root"] = cfg.WorkRoot;
  return toolJSON(report);
}

}  // namespace dw
