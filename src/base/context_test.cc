#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace dw {
namespace {

TEST(contextTest, deadlinesAndCancellationReachChildren) {
  context root;
  EXPECT_FALSE(root.done());
  context c = root.withCancel();
  context d = c.withTimeout(std::chrono::hours(1));
  EXPECT_FALSE(d.done());
  c.cancel();
  EXPECT_TRUE(d.done());
  EXPECT_STREQ(d.reason(), "context canceled");

  context t = root.withTimeout(std::chrono::milliseconds(20));
  EXPECT_TRUE(t.waitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(t.deadlineExceeded());
  EXPECT_TRUE(t.token().stop_requested());
  // A child can only shorten its parent's deadline.
  context p = root.withTimeout(std::chrono::seconds(1));
  context longer = p.withTimeout(std::chrono::hours(1));
  EXPECT_EQ(longer.deadline(), p.deadline());
}

TEST(contextTest, hooksRunOnceAndNeverAfterTheirEnd) {
  context c = context().withCancel();
  int runs = 0;
  {
    contextHook h(c, [&] { runs++; });
    contextHook gone(c, [&] { runs += 100; });
  }
  EXPECT_EQ(runs, 0);
  context child = c.withCancel();
  contextHook a(c, [&] { runs++; });
  // A hook may end another context, whose own hooks then run too.
  context other = context().withCancel();
  contextHook b(c, [&] { other.cancel(); });
  contextHook onOther(other, [&] { runs += 10; });
  c.cancel();
  c.cancel();
  EXPECT_EQ(runs, 11);
  EXPECT_TRUE(child.done());
  contextHook late(c, [&] { runs += 1000; });
  EXPECT_EQ(runs, 1011);
  contextHook never(context(), [&] { runs = -1; });
  EXPECT_EQ(runs, 1011);

  // Hooks that fire on the deadline thread while their owners go away: nothing hangs or runs late.
  for (int i = 0; i < 200; i++) {
    context t = context().withTimeout(std::chrono::microseconds(50 * (i % 7)));
    std::atomic<int> hits{0};
    {
      contextHook h(t, [&] { hits++; });
      if (i % 2) t.waitFor(std::chrono::seconds(1));
    }
    int seen = hits.load();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    EXPECT_EQ(hits.load(), seen);
    EXPECT_LE(seen, 1);
  }
}

// Contexts that end long before their deadline, watched by the timer or not, leave none of its entries behind.
TEST(contextTest, endedContextsLeaveNothingInTheTimer) {
  size_t before = context::watchedDeadlines();
  context request = context().withCancel();
  for (int i = 0; i < 100; i++) {
    context call = request.withTimeout(std::chrono::hours(1));
    contextHook timed(call, [] {});
    contextHook untimed(
        call, [] {}, contextHook::deadline::kCallerWatchesDeadline);
    EXPECT_FALSE(call.token().stop_requested());
  }
  EXPECT_LE(context::watchedDeadlines(), before);
  // A hook that leaves the deadline to its caller still runs when the context is cancelled.
  context call = request.withTimeout(std::chrono::hours(1));
  int runs = 0;
  contextHook untimed(
      call, [&] { runs++; }, contextHook::deadline::kCallerWatchesDeadline);
  request.cancel();
  EXPECT_EQ(runs, 1);
  // An unwatched deadline is seen by whoever asks.
  context brief = context().withTimeout(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(brief.done());
  EXPECT_STREQ(brief.reason(), "context deadline exceeded");
}

}  // namespace
}  // namespace dw
