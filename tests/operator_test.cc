// What the person who runs the gateway does with the built process: rotate the tokens without a restart, stop it,
// and read its console with -v.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/text.h"
#include "cad/cad_session.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/events.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/gateway_process.h"
#include "support/process_checks.h"
#include "support/results.h"
#include "support/temp_dir.h"

namespace dw::test {
namespace {

using namespace std::chrono_literals;

// The first event of that name from index from on, or null.
json eventAfter(const gatewayProcess& g, const char* name, size_t from) {
  std::vector<json> ev = g.events();
  for (size_t i = from; i < ev.size(); i++) {
    if (ev[i]["event"] == name) return ev[i];
  }
  return nullptr;
}

// Waits for the next event of that name, written after the ones seen so far (*seen, which moves past it).
json nextEvent(const gatewayProcess& g, const char* name, size_t* seen) {
  json found;
  eventually(
      [&] {
        found = eventAfter(g, name, *seen);
        return !found.is_null();
      },
      10s);
  *seen = g.events().size();
  return found;
}

int statusWith(const gatewayProcess& g, bool review, const std::string& token) {
  auto r = httpCall(g.port, "POST", review ? "/mcp-review" : "/mcp",
                    {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}},
                    R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  return r ? r->status : 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string stderrOf(const gatewayProcess& g) {
  std::string err = readFile(g.root / "gateway.stderr");
  std::erase(err, '\r');
  return err;
}

TEST(operatorTest, aChangedFileRotatesTheTokensAndKeepsSessionsAndLinks) {
  DW_NEED_STANDIN();
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  ASSERT_FALSE(g->call(false, "job_open", {{"job", "j1"}}).contains("error"));
  ASSERT_FALSE(
      g->call(false, "cad_command_line", {{"job", "j1"}, {"command", "rectang 0,0 100,60"}}).contains("error"));
  ASSERT_FALSE(g->call(false, "cad_save", {{"job", "j1"}, {"path", "plate.dxf"}}).contains("error"));
  json link = json::parse(textOf(g->call(false, "job_file_link", {{"job", "j1"}, {"file", "plate.dxf"}})));
  std::string url = link["url"];
  std::string target = url.substr(url.find("/dl/"));
  const std::string oldFull = g->fullToken, oldReview = g->reviewToken;
  size_t seen = g->events().size();

  // The new tokens, and a listening address that must wait for a restart.
  json cfg = g->config;
  cfg["full_token"] = std::string(36, 'N') + "full";
  cfg["review_token"] = std::string(36, 'N') + "review";
  cfg["listen"] = "127.0.0.1:1";
  g->writeConfig(cfg.dump());
  json reload = nextEvent(*g, "reload", &seen);
  ASSERT_FALSE(reload.is_null()) << eventLogText(tmp.path() / "logs");
  EXPECT_EQ(reload["cause"], "file");
  EXPECT_EQ(reload["changed"], "listen,full_token,review_token");
  EXPECT_EQ(reload["restart"], "listen");
  g->fullToken = cfg["full_token"];
  g->reviewToken = cfg["review_token"];
  EXPECT_EQ(statusWith(*g, false, oldFull), 401);
  EXPECT_EQ(statusWith(*g, true, oldReview), 401);
  EXPECT_EQ(statusWith(*g, false, g->fullToken), 200);
  EXPECT_EQ(statusWith(*g, true, g->reviewToken), 200);

  // The session kept its drawing (no restart note, the rectangle is there) and the link still downloads.
  json entities = g->call(false, "cad_query_entities", {{"job", "j1"}});
  EXPECT_EQ(entities["content"].size(), 1u) << entities.dump();
  EXPECT_EQ(json::parse(textOf(entities))["count"], 1);
  auto dl = httpCall(g->port, "GET", target);
  ASSERT_TRUE(dl);
  EXPECT_EQ(dl->status, 200);
  EXPECT_EQ(dl->body, readFile(tmp.path() / "work" / "j1" / "plate.dxf"));

  // A file that does not load changes nothing, and says why.
  struct tc {
    const char* text;
    const char* error;
  } broken[] = {
      {R"({"full_token": 3)", nullptr},
      {R"({"full_token": "short", "review_token": "short too", "draftmill_cli": "x"})",
       "full_token and review_token must be different and at least 32 characters"},
  };
  for (const tc& c : broken) {
    g->writeConfig(c.text);
    // Where there is SIGHUP, it reads the file sooner than the next look would; the two never both read one text.
    bool asked = askToReload(g->proc->pid());
    json refused = nextEvent(*g, "reload_error", &seen);
    ASSERT_FALSE(refused.is_null()) << c.text;
    EXPECT_TRUE(refused["cause"] == "file" || (asked && refused["cause"] == "SIGHUP")) << refused.dump();
    std::string err = refused["error"];
    if (c.error) {
      EXPECT_EQ(err, c.error);
    } else {
      EXPECT_TRUE(err.starts_with(utf8Of(g->configPath) + ": ")) << err;
    }
    EXPECT_NE(stderrOf(*g).find("refused, the running configuration stays: " + err), std::string::npos);
    EXPECT_EQ(statusWith(*g, false, g->fullToken), 200) << c.text;
    EXPECT_EQ(statusWith(*g, false, oldFull), 401) << c.text;
  }

  // SIGHUP reads the file also when it did not change.
  g->writeConfig(cfg.dump());
  ASSERT_FALSE(nextEvent(*g, "reload", &seen).is_null());
  if (askToReload(g->proc->pid())) {
    json asked = nextEvent(*g, "reload", &seen);
    ASSERT_FALSE(asked.is_null());
    EXPECT_EQ(asked["cause"], "SIGHUP");
    EXPECT_EQ(asked["changed"], "listen");
    EXPECT_EQ(asked["restart"], "listen");
  }
  std::string logs = eventLogText(tmp.path() / "logs") + stderrOf(*g);
  for (const std::string& token : {oldFull, oldReview, g->fullToken, g->reviewToken}) {
    EXPECT_EQ(logs.find(token), std::string::npos) << token;
  }
}

// One call finishes within the grace time, the other is still inside its CAD session when that ends.
TEST(operatorTest, aStopAnswersTheCallsEndsTheChildrenAndSaysSo) {
  DW_NEED_STANDIN();
  envVar testTools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  for (const char* job : {"quick", "slow"}) ASSERT_FALSE(g->call(false, "job_open", {{"job", job}}).contains("error"));
  if (!eventually([&] { return canAskToStop(g->proc->pid()); }, 1s)) {
    GTEST_SKIP() << "the stop request cannot reach the gateway here (no window without a display)";
  }
  std::vector<int64_t> children = childrenOf(g->proc->pid());
  if (!children.empty()) {
    EXPECT_EQ(children.size(), 2u);  // where they can be listed
  }
  json quick, slow;
  std::thread a([&] { quick = g->call(false, "cad_sleep", {{"job", "quick"}, {"seconds", 1}}); });
  std::thread b([&] { slow = g->call(false, "cad_sleep", {{"job", "slow"}, {"seconds", 60}}); });
  std::this_thread::sleep_for(300ms);
  bool asked = askToStop(g->proc->pid());
  std::optional<int> status = asked ? g->proc->waitUntil(steadyClock::now() + 20s) : std::nullopt;
  if (!status) g->proc->kill();  // the calls end with the gateway
  a.join();
  b.join();
  ASSERT_TRUE(asked);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(textOf(quick), "Slept 1 s");
  EXPECT_EQ(slow.value("isError", false), true) << slow.dump();
  EXPECT_EQ(textOf(slow), kSessionEndedWhileWorking);
  for (int64_t pid : children) EXPECT_TRUE(eventually([&] { return processGone(pid); })) << pid;
  std::vector<json> ev = g->events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back()["event"], "stop");
#ifdef _WIN32
  EXPECT_EQ(ev.back()["reason"], "WM_CLOSE");
#else
  EXPECT_EQ(ev.back()["reason"], "SIGTERM");
#endif
  EXPECT_EQ(ev.back()["sessions"], 2);
  EXPECT_EQ(ev.back()["unfinished"], 0);
  g->proc.reset();
}

// Every request gives one line with what it was and how it ended; no token or argument beyond the job and file.
TEST(operatorTest, verboseConsoleHasALinePerRequestAndNoSecret) {
  tempDir tmp;
  const std::string secret = "s3cr3t-argument-value";
  auto g = gatewayProcess::start(tmp.path(), json::object(), {"-v"});
  ASSERT_TRUE(g->proc);
  auto msg = [](int id, const std::string& tool, const json& args) {
    return json{
        {"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}
        .dump();
  };
  struct tc {
    bool review;
    std::string token;  // empty: the scope's own
    std::string body;
    std::vector<std::string> want;  // each line after its time, peer and milliseconds: "<what> | <outcome>"
  } cases[] = {
      {false,
       "",
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})",
       {"full initialize | ok"}},
      {false, "", msg(2, "job_open", {{"job", "j1"}, {"title", secret}}), {"full job_open job=\"j1\" | ok"}},
      {true,
       "",
       msg(3, "job_file_link", {{"job", "j1"}, {"file", "none.dxf"}, {"extra", secret}}),
       {"review job_file_link job=\"j1\" file=\"none.dxf\" | tool error: no file \"none.dxf\" in job \"j1\""}},
      {false,
       "",
       msg(4, "job_open", {{"job", "../x"}}),
       {"full job_open job=\"../x\" | error -32602: job must be 1-64 letters, digits, '.', '_' or '-', starting with a "
        "letter or digit"}},
      {true, "", msg(5, "jobs_list", {{"status", g->fullToken + secret}}), {"review jobs_list | ok"}},
      {false,
       "",
       "[" + msg(6, "jobs_list", json::object()) + R"(,{"jsonrpc":"2.0","method":"notifications/x"}])",
       {"full jobs_list | ok", "full notifications/x | accepted"}},
      {true, g->fullToken, msg(7, "jobs_list", json::object()), {"review - | 401 unauthorized"}},
      {false, "", "{", {"full - | error -32700: parse error"}},
  };
  const std::regex shape(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 127\.0\.0\.1:\d+ (.*) \d+ms (.*)$)");
  size_t done = stderrOf(*g).size();
  for (const tc& c : cases) {
    std::string token = c.token.empty() ? (c.review ? g->reviewToken : g->fullToken) : c.token;
    auto r = httpCall(g->port, "POST", c.review ? "/mcp-review" : "/mcp",
                      {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, c.body);
    ASSERT_TRUE(r) << c.body;
    std::string err = stderrOf(*g);
    std::vector<std::string> got;
    for (const std::string& line : linesOf(err.substr(done))) {
      std::smatch m;
      if (std::regex_match(line, m, shape)) {
        got.push_back(m[1].str() + " | " + m[2].str());
      } else {
        got.push_back("unshaped: " + line);
      }
    }
    done = err.size();
    EXPECT_EQ(got, c.want) << c.body;
  }
  std::string err = stderrOf(*g);
  EXPECT_EQ(err.find(g->fullToken), std::string::npos);
  EXPECT_EQ(err.find(g->reviewToken), std::string::npos);
  EXPECT_EQ(err.find(secret), std::string::npos);
}

}  // namespace
}  // namespace dw::test
