// The one gateway object: the configuration copy, the work root's real path, the start time, the session pool,
// the link store, the version probe and the event log. Built once at startup and shared by every handler and task;
// the handlers of the MCP endpoints (mcp_endpoint.h) and of the health report (health.h) take it as an argument.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/config.h"
#include "base/context.h"
#include "base/event_log.h"
#include "base/json.h"
#include "base/time.h"
#include "cad/cad_pool.h"
#include "cad/cad_version.h"
#include "http/message.h"
#include "tools/deps.h"
#include "tools/download_links.h"
#include "tools/registry.h"
#include "tools/root_fence.h"

namespace dw {

class oauthGate;

class server {
 public:
  explicit server(const config& cfg);

  const config cfg;
  const rootFence fence;  // the work root's real path, taken once the work root exists
  const wallClock::time_point started;
  const steadyClock::time_point startedMono;
  cadPool cad;
  linkStore links;
  versionProbe version;
  eventLog log;
  // Sign-in and the Origin check (gateway/oauth_endpoints.h), set by startup before serving; null leaves the
  // endpoints as they were without it.
  std::shared_ptr<oauthGate> oauth;

  void logEvent(json event) { log.logEvent(std::move(event)); }

  // The handler of "/dl/".
  void download(httpRequest& req, httpResponse& resp);

  json toolList(scope sc) { return dw::toolList(deps_, sc); }
  result<json> callTool(const context& ctx, scope sc, const std::string& name, const json& args) {
    return dw::callTool(deps_, ctx, sc, name, args);
  }

 private:
  toolDeps deps_;
};

}  // namespace dw
