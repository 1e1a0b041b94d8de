#include "base/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace dw {
namespace {

TEST(rfc3339Test, fractionWithoutTrailingZeros) {
  auto base = wallClock::from_time_t(1700000000);
  std::string whole = rfc3339(base, true);
  std::string half = rfc3339(base + std::chrono::milliseconds(500), true);
  std::string nanos = rfc3339(base + std::chrono::nanoseconds(123400000), true);
  EXPECT_EQ(whole.find('.'), std::string::npos) << whole;
  EXPECT_NE(half.find(":20.5"), std::string::npos) << half;
  EXPECT_NE(nanos.find(":20.1234"), std::string::npos) << nanos;
  EXPECT_EQ(rfc3339(base + std::chrono::milliseconds(500)), whole);
  char last = whole.back();
  EXPECT_TRUE(last == 'Z' || whole[whole.size() - 6] == '+' || whole[whole.size() - 6] == '-') << whole;
}

}  // namespace
}  // namespace dw
