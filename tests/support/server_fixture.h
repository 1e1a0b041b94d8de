// A server over a temporary work root, for tests that call the endpoint directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "gateway/server.h"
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

}  // namespace dw::test
