// Long tool calls through the built gateway over HTTP, for clients that ask for progress: the answer becomes an
// event stream of progress notifications that ends with the answer, a client that leaves the stream cancels
// the call, and a call that asks for none is answered as JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cad/cad_session.h"
#include "gateway/mcp_endpoint.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/eventually.h"
#include "support/gateway_process.h"
#include "support/http_client.h"
#include "support/results.h"
#include "support/temp_dir.h"

namespace dw::test {
namespace {

// The POST of a cad_sleep call of job, with the progress token unless it is null.
std::string sleepRequest(const gatewayProcess& g, const std::string& job, int seconds, const json& token) {
  json params = {{"name", "cad_sleep"}, {"arguments", {{"job", job}, {"seconds", seconds}}}};
  if (!token.is_null()) params["_meta"] = {{"progressToken", token}};
  std::string body = json{{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", params}}.dump();
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + g.fullToken +
         "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The JSON of each event of an event stream, in order; an event that is not one "data:" line fails the test.
std::vector<json> eventsOf(const std::string& stream) {
  std::vector<json> out;
  size_t at = 0;
  for (size_t end; (end = stream.find("\n\n", at)) != std::string::npos; at = end + 2) {
    std::string event = stream.substr(at, end - at);
    const std::string prefix = "event: message\ndata: ";
    EXPECT_TRUE(event.starts_with(prefix) && event.find('\n', prefix.size()) == std::string::npos) << event;
    out.push_back(json::parse(event.substr(std::min(prefix.size(), event.size())), nullptr, false));
  }
  EXPECT_EQ(at, stream.size()) << "unterminated event: " << stream.substr(at);
  return out;
}

// One wait of 25 s serves the three cases at once: a streamed call, a client that leaves its stream after the
// first progress event, and a short call without a token.
TEST(progressOverHTTPTest, longCallsStreamProgressUntilTheirAnswer) {
  DW_NEED_STANDIN();
  envVar testTools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  for (const char* job : {"slow", "gone", "quick"}) g->call(false, "job_open", {{"job", job}});

  std::optional<httpReply> streamed;
  std::thread slow([&] {
    httpConn c(g->port);
    c.send(sleepRequest(*g, "slow", 25, 7));
    streamed = c.read();
  });
  std::string beforeLeaving;
  std::thread gone([&] {
    httpConn c(g->port);
    c.send(sleepRequest(*g, "gone", 600, "bye"));
    beforeLeaving = c.readUntil("notifications/progress");
    c.close();
  });

  httpConn quick(g->port);
  quick.send(sleepRequest(*g, "quick", 1, nullptr));
  auto plain = quick.read();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->header("Content-Type"), "application/json");
  json answer = json::parse(plain->body);
  EXPECT_EQ(answer["id"], 3);
  EXPECT_EQ(textOf(answer["result"]), "Slept 1 s");

  gone.join();
  EXPECT_NE(beforeLeaving.find("\"progressToken\":\"bye\""), std::string::npos) << beforeLeaving;
  // The call ends when its client leaves, as any call does: the session is stopped, the tool event says so.
  EXPECT_TRUE(eventually([&] {
    for (const json& e : g->events()) {
      if (e["event"] == "tool" && e["tool"] == "cad_sleep" && e["job"] == "gone")
        return e["ok"] == false && e["error"] == kNoAnswerInTime;
    }
    return false;
  })) <<
      [&] {
        std::string all;
        for (const json& e : g->events()) all += e.dump() + "\n";
        return all;
      }();

  slow.join();
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->status, 200);
  EXPECT_EQ(streamed->header("Content-Type"), "text/event-stream");
  EXPECT_EQ(streamed->header("Cache-Control"), "no-cache");
  std::vector<json> events = eventsOf(streamed->body);
  ASSERT_GE(events.size(), 3u) << streamed->body;
  int64_t last = 0;
  for (size_t i = 0; i + 1 < events.size(); i++) {
    const json& e = events[i];
    EXPECT_EQ(e["jsonrpc"], "2.0");
    EXPECT_EQ(e["method"], "notifications/progress");
    EXPECT_FALSE(e.contains("id"));
    EXPECT_EQ(e["params"]["progressToken"], 7);
    int64_t secs = e["params"]["progress"];
    EXPECT_GT(secs, last);
    EXPECT_GE(secs, kProgressEvery.count() * int64_t(i + 1));
    EXPECT_EQ(e["params"]["message"], "cad_sleep running, " + std::to_string(secs) + " s");
    last = secs;
  }
  EXPECT_EQ(events.back()["id"], 3);
  EXPECT_EQ(textOf(events.back()["result"]), "Slept 25 s");
}

}  // namespace
}  // namespace dw::test
