// Starts the built gateway on 127.0.0.1 with a configuration of its own, for end-to-end tests over HTTP.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/process.h"
#include "support/http_client.h"

namespace dw::test {

class gatewayProcess {
 public:
  // Writes a configuration under root (merged with extra) and starts the gateway, with flags after its -config;
  // waits until it answers. A gateway that does not start or answer is a test failure, and proc is then null or
  // the process has ended.
  static std::unique_ptr<gatewayProcess> start(const std::filesystem::path& root, json extra = json::object(),
                                               const std::vector<std::string>& flags = {});
  // The configuration as written at start, to be changed and written again.
  json config;
  // Replaces the configuration file whole (written beside it, then renamed over it), so that the gateway never
  // reads half of it.
  void writeConfig(const std::string& text) const;
  // Kills the gateway.
  ~gatewayProcess();

  // One JSON-RPC request; returns the parsed answer (or null when the HTTP exchange failed).
  json rpc(bool review, const std::string& method, const json& params = nullptr, int id = 1);
  // "tools/call": the result object, or the error object under "error".
  json call(bool review, const std::string& tool, const json& args);
  // A POST of body to the endpoint of the scope, with its token.
  std::optional<httpReply> post(bool review, const std::string& body);
  // Every event logged so far, in order.
  std::vector<json> events() const;

  std::filesystem::path root, configPath;
  int port = 0;
  std::string fullToken = std::string(40, 'F') + "full";
  std::string reviewToken = std::string(40, 'R') + "review";
  std::unique_ptr<child> proc;

 private:
  gatewayProcess() = default;
};

}  // namespace dw::test
