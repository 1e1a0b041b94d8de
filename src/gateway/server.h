// The one gateway object: the configuration copy, the work root's real path, the start time, the session pool,
// the link store, the version probe and the event log. Built once at startup and shared by every handler and task;
// the handlers of the MCP endpoints (mcp_endpoint.h) and of the health report (health.h) take it as an argument.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// What a reload took: the keys that changed, and of them the ones that keep their running value until a restart.
struct reloadReport {
  std::vector<std::string> changed;
  std::vector<std::string> restart;
};

class server {
 public:
  explicit server(const config& cfg);

  // The configuration as loaded at start. The keys a reload may change (restartKey false: the tokens,
  // idle_minutes, draftmill_app) are read through settings() or staticToken(), never from here; sign-in's keys
  // wait for a restart, since its mode and origins are fixed when it is installed.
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

  // The configuration as last loaded: the running values of the restart keys, the newest of the others. Any
  // thread; a snapshot held stays whole while a reload replaces it.
  std::shared_ptr<const config> settings() const;
  // The bearer token of the scope as last loaded: the one reading of the static tokens, so whatever depends on a
  // scope's token (the bearer check, grants made under it) sees a change at once.
  std::string staticToken(scope sc) const;
  // Takes a configuration loaded afresh: keeps the running values of the restart keys, swaps in the others at
  // once and hands the pool its idle time. Sessions and links stay. Any thread; reloads do not overlap.
  reloadReport reload(const config& fresh);

  // The handler of "/dl/".
  void download(httpRequest& req, httpResponse& resp);

  json toolList(scope sc) { return dw::toolList(deps_, sc); }
  result<json> callTool(const context& ctx, scope sc, const std::string& name, const json& args) {
    return dw::callTool(deps_, ctx, sc, name, args);
  }

 private:
  toolDeps deps_;
  mutable std::mutex settingsMu_;  // guards settings_ and orders reloads
  std::shared_ptr<const config> settings_;
};

}  // namespace dw
