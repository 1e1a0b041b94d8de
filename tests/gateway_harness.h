// Starts the built gateway on 127.0.0.1 with a configuration of its own, for end-to-end tests over HTTP.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "http_client.h"
#include "platform/process.h"

namespace dw::testing {

class gatewayProcess {
 public:
  // Writes a configuration under root (merged with extra) and starts the gateway; waits until it answers.
  static std::unique_ptr<gatewayProcess> start(const std::filesystem::path& root, json extra = json::object()) {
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
#ifdef DW_STANDIN_CAD
        {"draftmill_cli", DW_STANDIN_CAD},
#else
        {"draftmill_cli", "draftmill-missing"},
#endif
    };
    cfg.update(extra);
    g->configPath = root / "config.json";
    std::ofstream(g->configPath, std::ios::binary) << cfg.dump();
    spawnOptions opts;
    opts.argv = {DW_GATEWAY_EXE, "-config", utf8Of(g->configPath)};
    opts.out = output::kNull;
    opts.err = output::kFile;
    opts.errFile = root / "gateway.stderr";
    auto c = child::spawn(opts);
    if (!c) {
      ADD_FAILURE() << c.error().text();
      return g;
    }
    g->proc = std::move(*c);
    for (int i = 0; i < 400; i++) {
      try {
        auto r = httpCall(g->port, "GET", "/healthz");
        if (r && r->status == 200) return g;
      } catch (const std::exception&) {
      }
      if (g->proc->waitUntil(steadyClock::now() + std::chrono::milliseconds(25))) break;
    }
    ADD_FAILURE() << "gateway did not answer on port " << g->port;
    return g;
  }

  ~gatewayProcess() {
    if (proc) {
      proc->kill();
      proc->wait();
    }
  }

  // One JSON-RPC request; returns the parsed answer (or null when the HTTP exchange failed).
  json rpc(bool review, const std::string& method, const json& params = nullptr, int id = 1) {
    json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) msg["params"] = params;
    auto r = post(review, msg.dump());
    if (!r || r->status != 200) return nullptr;
    return json::parse(r->body);
  }
  // "tools/call": the result object, or the error object under "error".
  json call(bool review, const std::string& tool, const json& args) {
    json a = rpc(review, "tools/call", {{"name", tool}, {"arguments", args}});
    if (a.is_null()) return a;
    return a.contains("error") ? json{{"error", a["error"]}} : a["result"];
  }
  std::optional<httpReply> post(bool review, const std::string& body) {
    return httpCall(
        port, "POST", review ? "/mcp-review" : "/mcp",
        {{"Authorization", "Bearer " + (review ? reviewToken : fullToken)}, {"Content-Type", "application/json"}},
        body);
  }
  // Every line of the event-log files, in file order.
  std::vector<json> events() const {
    std::vector<json> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root / "logs", ec)) {
      if (e.path().extension() != ".jsonl") continue;
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    }
    return out;
  }

  std::filesystem::path root, configPath;
  int port = 0;
  std::string fullToken = std::string(40, 'F') + "full";
  std::string reviewToken = std::string(40, 'R') + "review";
  std::unique_ptr<child> proc;

 private:
  gatewayProcess() = default;
};

// A fresh temporary folder named after the running test, removed at the end.
class tempRoot {
 public:
  tempRoot() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::temp_directory_path() /
           (std::string("dw-e2e-") + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~tempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace dw::testing
