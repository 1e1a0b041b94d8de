#include "base/error.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

TEST(errorTest, paramErrorSurvivesWrapping) {
  error p = error::param("path is required");
  error w = p.wrap("open").wrap("outer");
  EXPECT_EQ(w.text(), "outer: open: path is required");
  ASSERT_NE(w.paramMessage(), nullptr);
  EXPECT_EQ(*w.paramMessage(), "path is required");
  EXPECT_EQ(error::plain("x").wrap("y").paramMessage(), nullptr);
}

}  // namespace
}  // namespace dw
