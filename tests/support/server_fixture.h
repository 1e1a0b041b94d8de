// A server over a temporary work root, and the MCP endpoint over it, for tests that call the endpoint directly
// rather than over HTTP.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "gateway/mcp_endpoint.h"
#include "gateway/server.h"
#include "http/message.h"
#include "support/events.h"
#include "support/temp_dir.h"

namespace dw::test {

// The CAD tool cannot start here: its path names nothing.
class serverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "logs" / "shots");
    std::filesystem::create_directories(root_.path() / "work");
    cfg_.FullToken = std::string(32, 'f');
    cfg_.ReviewToken = std::string(32, 'r');
    cfg_.DraftmillCLI = utf8Of(root_.path() / "no-such-cad-tool");
    cfg_.WorkRoot = utf8Of(root_.path() / "work");
    cfg_.LogDir = utf8Of(root_.path() / "logs");
    cfg_.IdleMinutes = 240;
    cfg_.Listen = "127.0.0.1:0";
    srv_ = std::make_unique<server>(cfg_);
  }
  void TearDown() override { srv_.reset(); }
  // Every event logged so far.
  std::vector<json> events() const { return readEvents(root_.path() / "logs"); }

  tempDir root_;
  config cfg_;
  std::unique_ptr<server> srv_;
};

// The endpoint of the fixture's server: a body answered as answerBody answers it (post, body), or a whole request
// handled by mcpHandler (handle; *bodyRead tells whether the handler read the body).
class endpointTest : public serverFixture {
 protected:
  std::string body(std::string_view text, scope sc = scope::kFull) { return post(text, {}, sc).text; }
  mcpAnswer post(std::string_view text, std::vector<httpHeader> headers, scope sc = scope::kFull) {
    httpRequest req;
    req.headers = std::move(headers);
    return answerBody(*srv_, req, sc, text);
  }
  httpResponse handle(const std::string& method, std::vector<httpHeader> headers, std::string reqBody,
                      scope sc = scope::kFull, bool* bodyRead = nullptr) {
    httpRequest req;
    req.method = method;
    req.path = req.target = sc == scope::kFull ? "/mcp" : "/mcp-review";
    req.remote = "127.0.0.1:4242";
    req.headers = std::move(headers);
    req.readBody = [reqBody, bodyRead](size_t limit) -> result<std::string> {
      if (bodyRead) *bodyRead = true;
      if (reqBody.size() > limit) return fail("too large");
      return reqBody;
    };
    httpResponse resp;
    mcpHandler(*srv_, sc)(req, resp);
    return resp;
  }
};

}  // namespace dw::test
