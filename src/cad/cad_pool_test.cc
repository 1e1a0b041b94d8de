/*
 * Runs cadPool against real child processes and checks when it starts, reuses, ends and forgets a
 * job's session, and how it keeps the tool catalog. A test builds a pool from fx.cfg, asks for
 * sessions by job id and folder, and then kills, stops or sweeps them, or blocks one inside a
 * call. Environment variables change how a child behaves, so they are set before the start they
 * are meant for. Sweeps take their time from the fixture's clock, while sessions stamp lastUsed
 * with real time. After the body, the fixture waits for the descriptor count to fall back to where
 * it began.
 */
#include "cad/cad_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/text.h"
#include "platform/paths.h"
#include "support/cad_fixture.h"
#include "support/env_var.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/process_checks.h"

namespace dw {
namespace {

using namespace std::chrono_literals;
using test::envVar;

// The time runs from the moment this is called, so a call thread that builds its own context gets
// the full duration.
context within(steadyClock::duration d) { return context::background().withTimeout(d); }

// A tool without a name gives an empty string, so a comparison with kStandinTools fails at that
// place instead of throwing here.
std::vector<std::string> names(const std::vector<json>& tools) {
  std::vector<std::string> out;
  for (const json& t : tools) out.push_back(t.value("name", ""));
  return out;
}

// The order counts, because the tests compare whole vectors.
const std::vector<std::string> kStandinTools = {
    "new_drawing",     "open",           "save",   "command_line", "execute", "script",
    "inspect_drawing", "query_entities", "render", "screenshot",   "ui_click"};

class cadPoolTest : public ::testing::Test {
 protected:
  // The count is taken before the test body opens anything, so whatever the fixture itself holds
  // is part of the baseline.
  void SetUp() override {
    DW_NEED_STANDIN();
    fdsBefore = test::openDescriptors();
  }
  // Every test ends its sessions; their children and descriptors must then go.
  void TearDown() override { expectDescriptorsBack(); }
  // Polls, because a detached waiter thread reaps each child some time after the kill. A negative
  // baseline means that no count was taken, and the check is left out.
  void expectDescriptorsBack() {
    if (fdsBefore < 0) return;
    EXPECT_TRUE(test::eventually([&] { return test::openDescriptors() <= fdsBefore; }))
        << test::openDescriptors() << " open, " << fdsBefore << " before";
  }

  test::cadFixture fx;
  // Atomic because the reaper loop reads it from its own thread while a test moves it.
  std::atomic<int64_t> clock{0};
  // Sessions stamp lastUsed from the real clock, so a test must set clock relative to lastUsed(),
  // not to zero.
  cadPool::clockFn fakeNow = [this] { return clock.load(); };
  int fdsBefore = -1;
};

TEST_F(cadPoolTest, reusesALiveSessionAndRestartsADeadOne) {
  cadPool pool(fx.cfg);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_TRUE(a->started);
  auto again = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_FALSE(again->started);
  EXPECT_EQ(again->session, a->session);
  auto other = pool.session("j2", fx.jobFolder("j2"));
  ASSERT_TRUE(other) << other.error().text();
  EXPECT_TRUE(other->started);
  EXPECT_EQ(pool.count(), 2);

  // kill() marks the session dead before it returns, so count() drops at once although the entry
  // stays in the table.
  a->session->kill();
  EXPECT_EQ(pool.count(), 1);
  auto restarted = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(restarted) << restarted.error().text();
  EXPECT_TRUE(restarted->started);
  // a still holds the killed session, so the new one cannot have the same address by chance.
  EXPECT_NE(restarted->session, a->session);
  EXPECT_TRUE(restarted->session->alive());
  EXPECT_EQ(pool.count(), 2);

  EXPECT_TRUE(pool.stop("j1"));
  EXPECT_TRUE(pool.stop("j2"));
  EXPECT_EQ(pool.count(), 0);
}

TEST_F(cadPoolTest, idsOfOneFolderShareOneSession) {
  // On Windows "Plate", "plate", "plate." and "PLATE" name one folder, so they are one job; on POSIX four.
  bool windows = nativeFlavor() == pathFlavor::kWindows;
  cadPool pool(fx.cfg);
  auto first = pool.session("Plate", fx.jobFolder("Plate"));
  ASSERT_TRUE(first) << first.error().text();
  for (const char* id : {"plate", "plate.", "PLATE"}) {
    auto again = pool.session(id, fx.jobFolder(id));
    ASSERT_TRUE(again) << id << ": " << again.error().text();
    EXPECT_EQ(again->started, !windows) << id;
    EXPECT_EQ(again->session == first->session, windows) << id;
  }
  EXPECT_EQ(pool.count(), windows ? 1 : 4);
  // On Windows this reaches the entry opened as "Plate" and the count goes from 1 to 0. On POSIX
  // it removes its own entry only, 4 to 3, and first lives on.
  EXPECT_TRUE(pool.stop("plate."));
  EXPECT_EQ(first->session->alive(), !windows);
  EXPECT_EQ(pool.count(), windows ? 0 : 3);
  for (const char* id : {"Plate", "plate", "PLATE"}) EXPECT_EQ(pool.stop(id), !windows) << id;
}

// stop() tells whether there was an entry, not whether its session was alive: the first stop of a
// killed session gives true, the second false.
TEST_F(cadPoolTest, stopRemovesDeadAndLiveEntries) {
  cadPool pool(fx.cfg);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  int64_t pid = a->session->pid();
  a->session->kill();
  EXPECT_EQ(pool.count(), 0);
  EXPECT_TRUE(pool.stop("j1"));
  EXPECT_FALSE(pool.stop("j1"));
  EXPECT_FALSE(pool.stop("never-opened"));

  auto b = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_TRUE(b->started);
  EXPECT_TRUE(pool.stop("j1"));
  EXPECT_FALSE(b->session->alive());
  int64_t pidB = b->session->pid();
  // The last references go here, and with them the output pipe's end that a dead session may still
  // hold.
  a = {};
  b = {};
  EXPECT_TRUE(test::eventually([&] { return test::processGone(pid) && test::processGone(pidB); }));
}

TEST_F(cadPoolTest, stopEndsACallInProgress) {
  envVar tools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  cadPool pool(fx.cfg);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  result<json> got = fail("not run");
  // The child would sleep for 20 s and the deadline ends the call at 10 s, so an earlier end can
  // only come from stop().
  std::jthread call([&] { got = a->session->callTool(within(10s), "sleep", json{{"seconds", 20}}); });
  // Without this wait stop() could run before the call has begun, and the call would fail with
  // kSessionEnded instead.
  ASSERT_TRUE(test::eventually([&] { return a->session->busy(); }));
  EXPECT_TRUE(pool.stop("j1"));
  // got is a plain variable, so it may be read only after the thread that writes it has been
  // joined.
  call.join();
  ASSERT_FALSE(got);
  // The kill ends the child's output, the reading call sees that end, and fireDone() settles its
  // slot as ended. A call that ran into its deadline would give kNoAnswerInTime.
  EXPECT_EQ(got.error().text(), kSessionEndedWhileWorking);
}

// The gateway's stop: every session goes, in the order of the ids, and a call inside one is answered.
TEST_F(cadPoolTest, stopAllEndsEverySessionAndTheCallsInThem) {
  envVar tools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  cadPool pool(fx.cfg);
  // j2 is opened first, so the result {"j1", "j2"} below cannot come from the order of the starts.
  auto b = pool.session("j2", fx.jobFolder("j2"));
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a && b);
  // A dead entry must be in stopAll()'s list too.
  b->session->kill();
  result<json> got = fail("not run");
  std::jthread call([&] { got = a->session->callTool(within(10s), "sleep", json{{"seconds", 20}}); });
  ASSERT_TRUE(test::eventually([&] { return a->session->busy(); }));
  EXPECT_EQ(pool.stopAll(), (std::vector<std::string>{"j1", "j2"}));
  call.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), kSessionEndedWhileWorking);
  // Its output has ended, which comes a moment before the process has ended and been reaped.
  EXPECT_TRUE(test::eventually([&] { return test::processGone(a->session->pid()); }));
  EXPECT_FALSE(pool.stop("j1"));
  EXPECT_EQ(pool.stopAll(), std::vector<std::string>{});
  auto again = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(again->started);
  EXPECT_TRUE(pool.stop("j1"));
}

// A reloaded idle time holds from the next sweep; one below 1 is the default.
TEST_F(cadPoolTest, setIdleMinutesMovesTheCutoff) {
  cadPool pool(fx.cfg, fakeNow);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  int64_t t = a->session->lastUsed();
  // One session runs through all cases, so the one that removes it comes last. With 3 minutes, 61
  // s and exactly 180 s are kept. With 0, 181 s is kept, which shows that the earlier 3 no longer
  // holds, and so is 14400 s. With 2, the cutoff is 120 s and 121 s is over it.
  struct tc {
    int64_t minutes, at;
    int want;
  } cases[] = {{3, t + 61, 1}, {3, t + 180, 1}, {0, t + 181, 1}, {0, t + 240 * 60, 1}, {2, t + 121, 0}};
  for (const tc& c : cases) {
    pool.setIdleMinutes(c.minutes);
    clock = c.at;
    pool.reapOnce();
    EXPECT_EQ(pool.count(), c.want) << c.minutes << " " << c.at - t;
  }
}

TEST_F(cadPoolTest, failedStartLeavesTheTableAlone) {
  cadPool pool(fx.cfg);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  a->session->kill();
  // Set after the first start, so only the restart is refused.
  envVar refuse("DRAFTMILL_STANDIN_INIT_FAIL", "1");
  auto b = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text(), "Draftmill MCP initialize: Draftmill error -32000: init refused");
  EXPECT_EQ(pool.count(), 0);
  // The dead entry is still there until something removes it.
  EXPECT_TRUE(pool.stop("j1"));
}

// With IdleMinutes = 1 a session last used at second t goes at the first sweep at or after t + 61.
TEST_F(cadPoolTest, reaperRemovesSessionsIdleLongerThanTheCutoff) {
  cadPool pool(fx.cfg, fakeNow);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  int64_t t = a->session->lastUsed();
  int64_t pid = a->session->pid();
  // The cutoff is 60 s and idle time must exceed it: 0, 59 and exactly 60 s all stay.
  for (int64_t at : {t, t + 59, t + 60}) {
    clock = at;
    pool.reapOnce();
    EXPECT_EQ(pool.count(), 1) << at - t;
  }
  clock = t + 61;
  pool.reapOnce();
  EXPECT_EQ(pool.count(), 0);
  // a still holds the session, so this shows that the sweep killed it and did not merely drop the
  // table's reference.
  EXPECT_FALSE(a->session->alive());
  EXPECT_FALSE(pool.stop("j1"));
  a = {};
  EXPECT_TRUE(test::eventually([&] { return test::processGone(pid); }));
}

TEST_F(cadPoolTest, reaperRemovesDeadEntriesAtOnce) {
  cadPool pool(fx.cfg, fakeNow);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  // Idle time is 0 here, so only the session's death can be the reason for its removal.
  clock = a->session->lastUsed();
  a->session->kill();
  pool.reapOnce();
  // Asked through stop(), because count() leaves out dead sessions and would give 0 even with the
  // entry still there.
  EXPECT_FALSE(pool.stop("j1"));
}

TEST_F(cadPoolTest, reaperLeavesASessionInsideACall) {
  envVar tools("DRAFTMILL_STANDIN_TEST_TOOLS", "1");
  cadPool pool(fx.cfg, fakeNow);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  // An hour past the cutoff, so only the running call can keep the session.
  clock = a->session->lastUsed() + 3600;
  result<json> got = fail("not run");
  std::jthread call([&] { got = a->session->callTool(within(10s), "sleep", json{{"seconds", 0.5}}); });
  ASSERT_TRUE(test::eventually([&] { return a->session->busy(); }));
  pool.reapOnce();
  EXPECT_EQ(pool.count(), 1);
  call.join();
  ASSERT_TRUE(got) << got.error().text();
  // callTool() touched the session at its end, but with real time. The fake clock is still nearly
  // an hour ahead, so this sweep removes it.
  pool.reapOnce();
  EXPECT_EQ(pool.count(), 0);
}

TEST_F(cadPoolTest, reaperLoopSweepsEveryPeriodUntilStopped) {
  cadPool pool(fx.cfg, fakeNow);
  auto a = pool.session("j1", fx.jobFolder("j1"));
  ASSERT_TRUE(a) << a.error().text();
  clock = a->session->lastUsed();
  std::jthread reaper([&](std::stop_token stop) { pool.reaper(20ms, stop); });
  // Room for about five sweeps, none of which may remove a session with no idle time.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pool.count(), 1);
  clock = a->session->lastUsed() + 61;
  EXPECT_TRUE(test::eventually([&] { return pool.count() == 0; }));
  reaper.request_stop();
  reaper.join();
}

TEST_F(cadPoolTest, countNowAnswersWhileASessionStarts) {
  cadPool pool(fx.cfg);
  ASSERT_TRUE(pool.session("j1", fx.jobFolder("j1")));
  // j1 is already up, so the delay of 2 s meets only the start of j2.
  envVar slow("DRAFTMILL_STANDIN_INIT_DELAY_MS", "2000");
  std::atomic<bool> done{false};
  std::jthread start([&] {
    EXPECT_TRUE(pool.session("j2", fx.jobFolder("j2")));
    done = true;
  });
  // The child's log is opened once its start holds the table.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(fx.stderrLog("j2")); }));
  // countNow() does not wait for the start that holds the table, so it sees j1 alone.
  EXPECT_EQ(pool.countNow(), 1);
  EXPECT_FALSE(done);
  // count() waits until that start is over, so it includes j2 without a join.
  EXPECT_EQ(pool.count(), 2);
}

TEST_F(cadPoolTest, catalogIsFetchedOnceAndKept) {
  cadPool pool(fx.cfg);
  auto first = pool.tools();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(names(**first), kStandinTools);
  EXPECT_EQ((**first)[0]["inputSchema"]["properties"]["metric"]["type"], "boolean");
  EXPECT_TRUE(std::filesystem::is_directory(fx.workRoot / "_catalog"));
  // The session that fetched the catalog does not count as a job's session.
  EXPECT_EQ(pool.count(), 0);
  std::string log = test::readFile(fx.stderrLog("_catalog"));

  // A second fetch would see the changed catalog and write to the catalog's log.
  envVar changed("DRAFTMILL_STANDIN_CATALOG", "empty");
  envVar noisy("DRAFTMILL_STANDIN_STDERR_NOISE", "1");
  auto second = pool.tools();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(**second, **first);
  EXPECT_EQ(test::readFile(fx.stderrLog("_catalog")), log);
}

TEST_F(cadPoolTest, emptyCatalogIsKeptButAMissingOneIsFetchedAgain) {
  struct tc {
    const char* value;
    bool kept;
  } cases[] = {{"empty", true}, {"missing", false}, {"null", false}};
  for (const tc& c : cases) {
    SCOPED_TRACE(c.value);
    // A new pool for each case, since a kept catalog would carry over to the next.
    cadPool pool(fx.cfg);
    {
      // Ends with this block, so the fetch below meets the full catalog. An empty answer there can
      // only be the kept one.
      envVar catalog("DRAFTMILL_STANDIN_CATALOG", c.value);
      auto got = pool.tools();
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_TRUE((*got)->empty());
    }
    auto next = pool.tools();
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(names(**next), c.kept ? std::vector<std::string>() : kStandinTools);
  }
}

TEST_F(cadPoolTest, catalogErrorsPassUnchangedAndAreNotKept) {
  cadPool pool(fx.cfg);
  {
    envVar refuse("DRAFTMILL_STANDIN_INIT_FAIL", "1");
    auto got = pool.tools();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "Draftmill MCP initialize: Draftmill error -32000: init refused");
  }
  auto next = pool.tools();
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(names(**next), kStandinTools);
}

TEST_F(cadPoolTest, catalogFolderThatCannotBeMadeIsAnError) {
  // A file where the work root should be.
  auto blocker = fx.root.path() / "blocker";
  // No folder can be made beneath a plain file, so creating "_catalog" fails on every platform.
  test::writeFile(blocker, "x");
  fx.cfg.WorkRoot = utf8Of(blocker);
  cadPool pool(fx.cfg);
  auto got = pool.tools();
  ASSERT_FALSE(got);
  // Compares only the start of the text, because the system's own message after it differs between
  // platforms.
  EXPECT_EQ(got.error().text().rfind("mkdir " + utf8Of(blocker / "_catalog") + ": ", 0), 0u) << got.error().text();
}

}  // namespace
}  // namespace dw
