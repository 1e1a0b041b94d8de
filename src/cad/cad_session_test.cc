#include "cad/cad_session.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/text.h"
#include "base/time.h"
#include "base/version.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/process_checks.h"

namespace dw {
namespace {

using namespace std::chrono_literals;
using test::envVar;
using test::residentBytes;

context within(steadyClock::duration d) { return context::background().withTimeout(d); }

json textResult(const std::string& text) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", text}}})}};
}

class cadSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DW_NEED_STANDIN();
    fdsBefore = test::openDescriptors();
  }
  // Every test ends its sessions; their children and descriptors must then go.
  void TearDown() override { expectDescriptorsBack(); }

  void setEnv(const std::string& name, const std::string& value) {
    env.push_back(std::make_unique<envVar>(name, value));
  }

  std::shared_ptr<cadSession> start(const std::string& job = "j1") {
    auto s = cadSession::startCad(job, fx.jobFolder(job), fx.cfg);
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return s ? *s : nullptr;
  }

  // The session's child has ended and, once the last reference is dropped, every descriptor is closed again.
  void expectReleased(std::shared_ptr<cadSession>& s) {
    int64_t pid = s->pid();
    EXPECT_TRUE(s->waitDone(steadyClock::now() + 5s));
    s.reset();
    EXPECT_TRUE(test::eventually([&] { return test::processGone(pid); })) << pid;
    expectDescriptorsBack();
  }
  void expectDescriptorsBack() {
    if (fdsBefore < 0) return;
    EXPECT_TRUE(test::eventually([&] { return test::openDescriptors() <= fdsBefore; }))
        << test::openDescriptors() << " open, " << fdsBefore << " before";
  }

  test::cadFixture fx;
  std::vector<std::unique_ptr<envVar>> env;
  int fdsBefore = -1;
};

TEST_F(cadSessionTest, callsAToolAndStaysReady) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  auto s = start();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->job(), "j1");
  EXPECT_TRUE(s->alive());
  EXPECT_TRUE(s->hasLog());
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(wallClock::now().time_since_epoch()).count();
  EXPECT_LE(std::abs(s->lastUsed() - now), 2);
  // A call's deadline, far off as it is, leaves nothing in the deadline timer once the call has ended.
  size_t watched = context::watchedDeadlines();
  for (int i = 0; i < 3; i++) {
    auto got = s->callTool(within(180s), "echo", json{{"x", i}, {"<&>", "é"}});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, textResult("{\"\\u003c\\u0026\\u003e\":\"é\",\"x\":" + std::to_string(i) + "}"));
  }
  EXPECT_LE(context::watchedDeadlines(), watched);
  EXPECT_TRUE(s->alive());
  EXPECT_FALSE(s->busy());
  s->kill();
  EXPECT_FALSE(s->alive());
  expectReleased(s);
}

#ifndef _WIN32
// What the child reads, seen through a wrapper that copies its input to a file: ids count from 1 with
// "initialize", the lines are written by the gateway's JSON rules, and the child's own request gets no answer.
TEST_F(cadSessionTest, sendsInitializeAsIdOneThenCountsUp) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  setEnv("DRAFTMILL_STANDIN_NOISE", "1");
  auto wire = fx.root.path() / "wire.log";
  auto wrapper = fx.root.path() / "draftmill-wrapper";
  test::writeFile(wrapper, "#!/bin/sh\ntee -a '" + wire.string() + "' | '" + test::standinCad() + "' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  fx.cfg.DraftmillCLI = wrapper.string();

  auto s = start();
  ASSERT_TRUE(s);
  auto got = s->callTool(within(5s), "echo", json{{"x", 1}});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, textResult("{\"x\":1}"));
  s->kill();
  expectReleased(s);
  EXPECT_EQ(test::readFile(wire),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"initialize\",\"params\":{\"capabilities\":{},"
            "\"clientInfo\":{\"name\":\"zem-deskward\",\"version\":\"" +
                std::string(kVersion) +
                "\"},\"protocolVersion\":\"2025-06-18\"}}\n"
                "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
                "{\"id\":2,\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"arguments\":{\"x\":1},"
                "\"name\":\"echo\"}}\n");
}
#endif

// Plain text, a line that is no object, the child's own request under the same id, and a second copy of each
// answer: none of them is taken for the answer of a later request.
TEST_F(cadSessionTest, linesThatAnswerNothingAreSkipped) {
  for (const char* control : {"DRAFTMILL_STANDIN_NOISE", "DRAFTMILL_STANDIN_DUPLICATE"}) {
    SCOPED_TRACE(control);
    envVar tools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
    envVar on(control, "1");
    auto s = start();
    ASSERT_TRUE(s);
    for (int i = 0; i < 3; i++) {
      auto got = s->callTool(within(5s), "echo", json{{"n", i}});
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, textResult("{\"n\":" + std::to_string(i) + "}"));
    }
    s->kill();
    expectReleased(s);
  }
}

// Requests side by side: each waits until the one that reads leaves, then writes and reads for itself; every
// answer reaches its own request.
TEST_F(cadSessionTest, concurrentRequestsEachGetTheirOwnAnswer) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  setEnv("DRAFTMILL_STANDIN_NOISE", "1");
  auto s = start();
  ASSERT_TRUE(s);
  std::vector<std::string> failures[8];
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 8; t++) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 20; i++) {
          json args = {{"t", t}, {"i", i}};
          auto raw = s->request(within(10s), "tools/call", json{{"name", "echo"}, {"arguments", args}});
          json want = textResult(writeJSON(args));
          if (!raw) {
            failures[t].push_back(raw.error().text());
          } else if (auto got = parseJSON(*raw); !got || *got != want) {
            failures[t].push_back(*raw + " instead of " + writeJSON(want));
          }
        }
      });
    }
  }
  for (auto& f : failures) EXPECT_TRUE(f.empty()) << f.front();
  EXPECT_TRUE(s->alive());
  s->kill();
  expectReleased(s);
}

TEST_F(cadSessionTest, initializeThatFailsOrNeverAnswersStopsTheChild) {
  struct tc {
    const char* control;
    const char* value;
    steadyClock::duration limit;
    std::string want;
  } cases[] = {
      {"DRAFTMILL_STANDIN_INIT_FAIL", "1", kInitTimeout,
       "Draftmill MCP initialize: Draftmill error -32000: init refused"},
      {"DRAFTMILL_STANDIN_STRING_IDS", "1", 300ms, std::string("Draftmill MCP initialize: ") + kNoAnswerInTime},
      {"DRAFTMILL_STANDIN_INIT_DELAY_MS", "5000", 300ms, std::string("Draftmill MCP initialize: ") + kNoAnswerInTime},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.control);
    envVar on(c.control, c.value);
    auto begin = steadyClock::now();
    auto got = cadSession::startCad("j1", fx.jobFolder("j1"), fx.cfg, c.limit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
    EXPECT_EQ(got.error().paramMessage(), nullptr);
    EXPECT_LT(steadyClock::now() - begin, 3s);
  }
}

TEST_F(cadSessionTest, missingProgramIsAStartError) {
  auto missing = fx.root.path() / "no-such-draftmill";
  fx.cfg.DraftmillCLI = utf8Of(missing);
  auto got = cadSession::startCad("j1", fx.jobFolder("j1"), fx.cfg);
  ASSERT_FALSE(got);
#ifdef _WIN32
  EXPECT_EQ(got.error().text().rfind("start Draftmill: exec: " + utf8Of(missing) + ": ", 0), 0u) << got.error().text();
#else
  EXPECT_EQ(got.error().text(), "start Draftmill: exec: " + utf8Of(missing) + ": No such file or directory");
#endif
}

TEST_F(cadSessionTest, answersThatAreNoToolResult) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  auto s = start();
  ASSERT_TRUE(s);
  struct tc {
    const char* tool;
    std::string want;
    json args = json::object();
  } cases[] = {
      {"no_result", "Draftmill result: " + parseJSON("").error().text()},
      {"not_object", "Draftmill result: cannot decode number into an object"},
      {"deep", "Draftmill answer: JSON nested deeper than 256 levels", json{{"levels", 60000}}},
      {"no_such_tool", "Draftmill error -32602: unknown tool: no_such_tool"},
  };
  for (const tc& c : cases) {
    auto got = s->callTool(within(5s), c.tool, c.args);
    ASSERT_FALSE(got) << c.tool;
    EXPECT_EQ(got.error().text(), c.want);
    EXPECT_TRUE(s->alive()) << c.tool;
  }
  auto null = s->callTool(within(5s), "null_result", json::object());
  ASSERT_TRUE(null) << null.error().text();
  EXPECT_TRUE(null->is_null());
  s->kill();
  expectReleased(s);
}

TEST_F(cadSessionTest, bigAnswerArrivesWhole) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  auto s = start();
  ASSERT_TRUE(s);
  const size_t n = 6 * kReadBuffer + 12345;
  auto got = s->callTool(within(20s), "big", json{{"bytes", n}});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(*got == textResult(std::string(n, 'x')));
  auto after = s->callTool(within(5s), "echo", json::object());
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(*after, textResult("{}"));
  s->kill();
  expectReleased(s);
}

// A child that writes more than a pipe holds between calls (the second copy of a 1 MiB answer) and then gets a
// request larger than a pipe: the gateway keeps reading while it writes, so neither side waits for the other.
TEST_F(cadSessionTest, chattyChildAndALargeRequestDoNotBlockEachOther) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  setEnv("DRAFTMILL_STANDIN_DUPLICATE", "1");
  auto s = start();
  ASSERT_TRUE(s);
  for (int round = 0; round < 2; round++) {
    auto big = s->callTool(within(10s), "big", json{{"bytes", kReadBuffer}});
    ASSERT_TRUE(big) << big.error().text();
    const std::string text(256 << 10, 'y');
    auto echoed = s->callTool(within(10s), "echo", json{{"t", text}});
    ASSERT_TRUE(echoed) << echoed.error().text();
    EXPECT_EQ(*echoed, textResult("{\"t\":\"" + text + "\"}"));
  }
  EXPECT_TRUE(s->alive());
  s->kill();
  expectReleased(s);
}

#ifdef __linux__
// A child that sends a line past the longest one taken is ended as broken; the session gives the line's memory
// back then, not only when the pool replaces it.
TEST_F(cadSessionTest, sessionEndedByAnOverlongLineHoldsNoBuffer) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  auto s = start();
  ASSERT_TRUE(s);
  size_t before = residentBytes();
  auto got = s->callTool(within(60s), "big", json{{"bytes", 300 << 20}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), kSessionEndedWhileWorking);
  ASSERT_TRUE(s->waitDone(steadyClock::now() + 10s));
  size_t after = residentBytes();
  EXPECT_LT(after, before + (64 << 20)) << (after - before) / (1 << 20) << " MiB more";
  expectReleased(s);
}
#endif

TEST_F(cadSessionTest, childThatExitsMidCallEndsTheSession) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  setEnv("DRAFTMILL_STANDIN_EXIT_ON_CALL", "echo");
  auto s = start();
  ASSERT_TRUE(s);
  auto got = s->callTool(within(5s), "echo", json::object());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), kSessionEndedWhileWorking);
  EXPECT_FALSE(s->alive());
  auto again = s->callTool(within(5s), "big", json{{"bytes", 1}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), kSessionEnded);
  s->kill();
  expectReleased(s);
}

TEST_F(cadSessionTest, lastAnswerWithoutLineFeedIsDelivered) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  setEnv("DRAFTMILL_STANDIN_NO_FINAL_LF", "1");
  auto s = start();
  ASSERT_TRUE(s);
  auto got = s->callTool(within(5s), "echo", json{{"last", true}});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, textResult("{\"last\":true}"));
  ASSERT_TRUE(s->waitDone(steadyClock::now() + 5s));
  EXPECT_FALSE(s->alive());
  auto again = s->request(within(5s), "tools/list", json::object());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), kSessionEnded);
  expectReleased(s);
}

// The deadline passing and the caller going away count alike: the session is stopped, its child is gone.
TEST_F(cadSessionTest, noAnswerInTimeStopsTheSession) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "deadline");
    auto s = start();
    ASSERT_TRUE(s);
    context ctx = cancel ? context::background().withCancel() : within(300ms);
    std::jthread canceller;
    if (cancel) {
      canceller = std::jthread([ctx] {
        std::this_thread::sleep_for(200ms);
        ctx.cancel();
      });
    }
    auto begin = steadyClock::now();
    auto got = s->callTool(ctx, "sleep", json{{"seconds", 30}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), kNoAnswerInTime);
    EXPECT_LT(steadyClock::now() - begin, 3s);
    EXPECT_FALSE(s->alive());
    EXPECT_FALSE(s->busy());
    expectReleased(s);
  }
}

// A call that waited behind a long one until its own deadline sends nothing, so the drawing stays.
TEST_F(cadSessionTest, callWhoseDeadlinePassedWhileWaitingKeepsTheDrawing) {
  setEnv("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  auto s = start();
  ASSERT_TRUE(s);
  auto drawn = s->callTool(within(5s), "command_line", json{{"command", "circle 10,10 4"}});
  ASSERT_TRUE(drawn) << drawn.error().text();
  auto before = s->callTool(within(5s), "query_entities", json::object());
  ASSERT_TRUE(before) << before.error().text();

  result<json> first = fail("not run");
  std::jthread long_([&] { first = s->callTool(within(10s), "sleep", json{{"seconds", 0.8}}); });
  ASSERT_TRUE(test::eventually([&] { return s->busy(); }));
  auto late = s->callTool(within(200ms), "command_line", json{{"command", "erase all"}});
  long_.join();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, textResult("Slept 0.8 s"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), kBusyUntilDeadline);
  EXPECT_TRUE(s->alive());
  EXPECT_FALSE(s->busy());

  auto after = s->callTool(within(5s), "query_entities", json::object());
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(*after, *before);
  s->kill();
  expectReleased(s);
}

TEST_F(cadSessionTest, killRunsOnceAndRefusesLaterRequests) {
  auto s = start();
  ASSERT_TRUE(s);
  {
    std::vector<std::jthread> killers;
    for (int i = 0; i < 4; i++) killers.emplace_back([&] { s->kill(); });
  }
  EXPECT_FALSE(s->alive());
  auto got = s->callTool(within(5s), "inspect_drawing", json::object());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), kSessionEnded);
  s->kill();
  expectReleased(s);
}

// Each session of a job appends its standard error to the job's log; nothing separates them.
TEST_F(cadSessionTest, standardErrorIsAppendedToTheJobLog) {
  setEnv("DRAFTMILL_STANDIN_STDERR_NOISE", "1");
  std::string once;
  for (int round = 0; round < 2; round++) {
    auto s = start("plate-7");
    ASSERT_TRUE(s);
    s->kill();
    expectReleased(s);
    if (round == 0) once = test::readFile(fx.stderrLog("plate-7"));
  }
  EXPECT_NE(once.find("(request initialize; test control DRAFTMILL_STANDIN_STDERR_NOISE)\n"), std::string::npos)
      << once;
  EXPECT_EQ(test::readFile(fx.stderrLog("plate-7")), once + once);
}

TEST_F(cadSessionTest, runsWithoutALogWhenItCannotBeOpened) {
  fx.cfg.LogDir = utf8Of(fx.root.path() / "no-such-folder" / "logs");
  auto s = start();
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->hasLog());
  auto got = s->callTool(within(5s), "new_drawing", json::object());
  ASSERT_TRUE(got) << got.error().text();
  s->kill();
  expectReleased(s);
}

}  // namespace
}  // namespace dw
