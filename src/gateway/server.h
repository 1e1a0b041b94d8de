// The one gateway object: the configuration copy, the start time, the session pool, the link store, the
// version probe and the event log. Built once at startup and shared by every handler and task.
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

namespace dw {

class server {
 public:
  explicit server(const config& cfg);

  const config cfg;
  const wallClock::time_point started;
  const steadyClock::time_point startedMono;
  cadPool cad;
  linkStore links;
  versionProbe version;
  eventLog log;

  void logEvent(json event) { log.logEvent(std::move(event)); }

  // The handler of "/healthz": any method, no token, no event.
  void health(httpRequest& req, httpResponse& resp);
  // The handler of an MCP endpoint.
  httpHandler mcpHandler(scope sc);
  // The body limit the MCP handler will read with, for the server to read the body before the handler runs:
  // 16 MiB for an authorized POST, else 0 (the handler answers without reading it).
  size_t mcpBodyLimit(const httpRequest& req, scope sc) const;
  // True when every message of body answers at once: no tool call and no listing that may fetch the catalog.
  bool answersAtOnce(scope sc, std::string_view body) const;
  // The handler of "/dl/".
  void download(httpRequest& req, httpResponse& resp);

  // The bearer check: the first Authorization header, "bearer " in any case, the token compared in constant
  // time over its length.
  bool authorized(const httpRequest& req, scope sc) const;
  // Answers one message of a request body; empty when the message gets no answer (a notification or a message
  // without a method).
  std::string dispatch(const context& ctx, scope sc, std::string_view message);

  json toolList(scope sc) { return dw::toolList(deps_, sc); }
  result<json> callTool(const context& ctx, scope sc, const std::string& name, const json& args) {
    return dw::callTool(deps_, ctx, sc, name, args);
  }

 private:
  std::string dispatchRequest(const context& ctx, scope sc, const std::string& id, const std::string& method,
                              const rawText& params);
  toolDeps deps_;
};

// The answer to a body: empty for 202, else the JSON text (without its newline).
std::string answerBody(server& s, const context& ctx, scope sc, std::string_view body);

}  // namespace dw
