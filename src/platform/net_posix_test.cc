#include "platform/net.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(netTest, raisesTheDescriptorLimitToTheHardOne) {
  rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = old.rlim_max / 2;  // far above what the tests hold open
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  raiseDescriptorLimit();
  rlimit now;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(now.rlim_max, old.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &old);
}

}  // namespace
}  // namespace dw
