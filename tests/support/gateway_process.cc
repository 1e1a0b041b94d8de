/*
 * Runs the gateway as a child process and talks to it as a client would. start() writes the
 * configuration, spawns the executable and polls its health endpoint, so that a test normally gets
 * an object that already answers. rpc() and call() go through post(), which picks the endpoint and
 * token of a scope, while events() reads the logs folder under root. The child lives no longer
 * than the object, so keep the object until the last request is done.
 */
#include "support/gateway_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>

#include "base/text.h"
#include "support/cad_fixture.h"
#include "support/events.h"
#include "support/files.h"

namespace dw::test {

std::unique_ptr<gatewayProcess> gatewayProcess::start(const std::filesystem::path& root, json extra,
                                                      const std::vector<std::string>& flags) {
  // The constructor is private, so make_unique cannot reach it.
  auto g = std::unique_ptr<gatewayProcess>(new gatewayProcess());
  g->root = root;
  std::filesystem::create_directories(root);
  g->port = freePort();
  json cfg = {
      {"listen", "127.0.0.1:" + std::to_string(g->port)},
      {"public_base", "http://127.0.0.1:" + std::to_string(g->port) + "/"},
      {"full_token", g->fullToken},
      {"review_token", g->reviewToken},
      {"work_root", utf8Of(root / "work")},
      {"log_dir", utf8Of(root / "logs")},
      {"draftmill_cli", standinCad().empty() ? "draftmill-missing" : standinCad()},
  };
  // Merged last, so extra can replace the keys above as well as add to them. The polling below
  // still uses g->port, whatever extra says about listen.
  cfg.update(extra);
  g->config = cfg;
  g->configPath = root / "config.json";
  writeFile(g->configPath, cfg.dump());
  spawnOptions opts;
  opts.argv = {DW_GATEWAY_EXE, "-config", utf8Of(g->configPath)};
  opts.argv.insert(opts.argv.end(), flags.begin(), flags.end());
  opts.out = output::kNull;
  opts.err = output::kFile;
  opts.errFile = root / "gateway.stderr";
  auto c = child::spawn(opts);
  if (!c) {
    ADD_FAILURE() << c.error().text();
    return g;
  }
  g->proc = std::move(*c);
  // 400 tries with a wait of up to 25 ms each make about ten seconds, plus the time of the
  // requests.
  for (int i = 0; i < 400; i++) {
    try {
      // This throws while nothing listens on the port yet, which is expected during startup and
      // only leads to the next try.
      auto r = httpCall(g->port, "GET", "/healthz");
      if (r && r->status == 200) return g;
    } catch (const std::exception&) {
    }
    // The pause is a wait on the child itself, so a gateway that exits early ends the polling at
    // once.
    if (g->proc->waitUntil(steadyClock::now() + std::chrono::milliseconds(25))) break;
  }
  ADD_FAILURE() << "gateway did not answer on port " << g->port;
  return g;
}

gatewayProcess::~gatewayProcess() {
  if (proc) {
    proc->kill();
    proc->wait();
  }
}

void gatewayProcess::writeConfig(const std::string& text) const {
  std::filesystem::path next = configPath;
  next += ".next";
  writeFile(next, text);
  std::filesystem::rename(next, configPath);
}

json gatewayProcess::rpc(bool review, const std::string& method, const json& params, int id) {
  json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null params leave the member out of the message instead of sending a JSON null.
  if (!params.is_null()) msg["params"] = params;
  auto r = post(review, msg.dump());
  if (!r || r->status != 200) return nullptr;
  return json::parse(r->body);
}

json gatewayProcess::call(bool review, const std::string& tool, const json& args) {
  json a = rpc(review, "tools/call", {{"name", tool}, {"arguments", args}});
  if (a.is_null()) return a;
  return a.contains("error") ? json{{"error", a["error"]}} : a["result"];
}

std::optional<httpReply> gatewayProcess::post(bool review, const std::string& body) {
  return httpCall(
      port, "POST", review ? "/mcp-review" : "/mcp",
      {{"Authorization", "Bearer " + (review ? reviewToken : fullToken)}, {"Content-Type", "application/json"}}, body);
}

std::vector<json> gatewayProcess::events() const { return readEvents(root / "logs"); }

}  // namespace dw::test
