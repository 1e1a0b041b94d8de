#include "win/system_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "base/version.h"
#include "cad/cad_pool.h"
#include "cad/cad_version.h"
#include "platform/system_facts.h"

namespace dw {
namespace {

TEST(winSystemInfoTest, reportsElevenFactsWithTheirTypes) {
  config cfg;
  cfg.WorkRoot = "C:\\ZEM\\work";
  cfg.DraftmillCLI = "dw-no-such-draftmill-cli";
  cadPool pool(cfg);
  versionProbe version(cfg.DraftmillCLI);
  std::string wantVersion = versionProbe(cfg.DraftmillCLI).draftmillVersion(context());
  auto started = wallClock::now() - std::chrono::milliseconds(59900);

  json got = winSystemInfo(cfg, context(), pool, version, started);
  ASSERT_EQ(got["content"].size(), 1u);
  ASSERT_FALSE(got.contains("isError"));
  std::string text = got["content"][0]["text"].get<std::string>();

  auto members = rawObject(text);
  ASSERT_TRUE(members) << text;
  std::vector<std::string> keys;
  for (const rawMember& m : *members) keys.push_back(m.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"cad_sessions", "disk_c_free_gb", "draftmill", "gateway", "gateway_uptime_s",
                                      "host", "interactive", "session_id", "uptime_hours", "user", "work_root"}));

  json r = json::parse(text);
  EXPECT_EQ(r["cad_sessions"], 0);
  EXPECT_EQ(r["draftmill"], wantVersion);
  EXPECT_TRUE(r["draftmill"].get<std::string>().starts_with("unknown: ")) << r["draftmill"];
  EXPECT_EQ(r["gateway"], kVersion);
  EXPECT_EQ(r["gateway_uptime_s"], 59);
  EXPECT_EQ(r["host"], hostName());
  EXPECT_EQ(r["user"], userName());
  EXPECT_EQ(r["session_id"], sessionId());
  EXPECT_EQ(r["interactive"], sessionId() != 0);
  EXPECT_EQ(r["work_root"], "C:\\ZEM\\work");

  // The two one-decimal strings move while the test runs; their form and rough value do not.
  const std::regex oneDecimal(R"(-?\d+\.\d)");
  ASSERT_TRUE(r["uptime_hours"].is_string());
  std::string hours = r["uptime_hours"].get<std::string>();
  EXPECT_TRUE(std::regex_match(hours, oneDecimal)) << hours;
  EXPECT_NEAR(std::stod(hours), double(uptimeMillis()) / 3600000.0, 0.11);
  ASSERT_TRUE(r["disk_c_free_gb"].is_string());
  std::string disk = r["disk_c_free_gb"].get<std::string>();
  EXPECT_TRUE(std::regex_match(disk, oneDecimal)) << disk;
  EXPECT_NE(disk, "-1.0") << "the system drive root " << systemDriveRoot() << " has free space";

  for (const char* number : {"cad_sessions", "gateway_uptime_s", "session_id"}) {
    EXPECT_TRUE(r[number].is_number_integer()) << number;
  }
  EXPECT_TRUE(r["interactive"].is_boolean());
  for (const char* str : {"draftmill", "gateway", "host", "user", "work_root"}) {
    EXPECT_TRUE(r[str].is_string()) << str;
  }
}

}  // namespace
}  // namespace dw
