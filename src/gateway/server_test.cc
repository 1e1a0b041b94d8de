#include "gateway/server.h"

#include <gtest/gtest.h>

#include "support/server_fixture.h"

namespace dw {
namespace {

using serverTest = test::serverFixture;

// Every key changed at once: the restart keys keep what the running parts were built with, the rest is taken,
// and a snapshot taken before stays as it was.
TEST_F(serverTest, reloadKeepsTheRestartKeysAndTakesTheRest) {
  std::shared_ptr<const config> before = srv_->settings();
  config fresh;
  fresh.Listen = "127.0.0.1:9";
  fresh.PublicBase = "http://elsewhere/";
  fresh.FullToken = std::string(40, 'F');
  fresh.ReviewToken = std::string(40, 'R');
  fresh.DraftmillCLI = "other-cli";
  fresh.DraftmillApp = "app";
  fresh.WorkRoot = "/elsewhere/work";
  fresh.LogDir = "/elsewhere/logs";
  fresh.IdleMinutes = 5;
  reloadReport r = srv_->reload(fresh);
  EXPECT_EQ(r.changed, (std::vector<std::string>{"listen", "public_base", "full_token", "review_token", "draftmill_cli",
                                                 "draftmill_app", "work_root", "log_dir", "idle_minutes"}));
  EXPECT_EQ(r.restart, (std::vector<std::string>{"listen", "public_base", "draftmill_cli", "work_root", "log_dir"}));
  std::shared_ptr<const config> now = srv_->settings();
  EXPECT_EQ(now->Listen, cfg_.Listen);
  EXPECT_EQ(now->PublicBase, cfg_.PublicBase);
  EXPECT_EQ(now->DraftmillCLI, cfg_.DraftmillCLI);
  EXPECT_EQ(now->WorkRoot, cfg_.WorkRoot);
  EXPECT_EQ(now->LogDir, cfg_.LogDir);
  EXPECT_EQ(now->DraftmillApp, "app");
  EXPECT_EQ(now->IdleMinutes, 5);
  EXPECT_EQ(srv_->staticToken(scope::kFull), fresh.FullToken);
  EXPECT_EQ(srv_->staticToken(scope::kReview), fresh.ReviewToken);
  EXPECT_EQ(before->FullToken, cfg_.FullToken);

  // Loaded again unchanged, only the restart keys are still pending.
  EXPECT_EQ(srv_->reload(fresh).changed, r.restart);
}

}  // namespace
}  // namespace dw
