// A server over a temporary work root, for tests that call the endpoint and the router directly.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "gateway/server.h"

namespace dw {

class serverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = std::filesystem::temp_directory_path() /
            (std::string("dw-srv-") + info->test_suite_name() + "-" + info->name() + "-" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "logs" / "shots");
    std::filesystem::create_directories(root_ / "work");
    cfg_.FullToken = std::string(32, 'f');
    cfg_.ReviewToken = std::string(32, 'r');
    cfg_.DraftmillCLI = utf8Of(root_ / "no-such-cad-tool");
    cfg_.WorkRoot = utf8Of(root_ / "work");
    cfg_.LogDir = utf8Of(root_ / "logs");
    cfg_.IdleMinutes = 240;
    cfg_.Listen = "127.0.0.1:0";
    srv_ = std::make_unique<server>(cfg_);
  }
  void TearDown() override {
    srv_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // Every line of every event-log file.
  std::vector<json> events() {
    std::vector<json> out;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "logs")) {
      if (e.path().extension() != ".jsonl") continue;
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    }
    return out;
  }
  std::filesystem::path root_;
  config cfg_;
  std::unique_ptr<server> srv_;
};

}  // namespace dw
