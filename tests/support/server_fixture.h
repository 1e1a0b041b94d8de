// A server over a temporary work root, for tests that call the endpoint and the router directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/json.h"
#include "gateway/server.h"
#include "support/temp_dir.h"

namespace dw::test {

// The CAD tool cannot start here: its path names nothing.
class serverFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Every event logged so far.
  std::vector<json> events() const;

  tempDir root_;
  config cfg_;
  std::unique_ptr<server> srv_;
};

}  // namespace dw::test
