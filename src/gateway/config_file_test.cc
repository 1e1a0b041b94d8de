#include "gateway/config_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "support/files.h"
#include "support/system_text.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

const std::string kFull(32, 'f');
const std::string kReview(32, 'r');

class configTest : public ::testing::Test {
 protected:
  std::string write(const std::string& text) {
    auto p = dir_ / "config.json";
    test::writeFile(p, text);
    return p.string();
  }
  test::tempDir tmp_;
  std::filesystem::path dir_ = tmp_.path();
};

std::string withTokens(const std::string& extra) {
  return R"({"full_token":")" + kFull + R"(","review_token":")" + kReview + R"(","draftmill_cli":"cli")" + extra + "}";
}

TEST_F(configTest, fillsDefaultsAndReadsFields) {
  auto c = loadConfig(write(withTokens(R"(,"IDLE_MINUTES":0,"unknown":[1],"public_base":"https://x/")")));
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->Listen, ":8765");
  EXPECT_EQ(c->WorkRoot, "C:\\ZEM\\work");
  EXPECT_EQ(c->LogDir, "C:\\ZEM\\logs");
  EXPECT_EQ(c->IdleMinutes, 240);
  EXPECT_EQ(c->PublicBase, "https://x/");
  EXPECT_EQ(c->DraftmillCLI, "cli");
}

TEST_F(configTest, outcomesOfFiles) {
  struct tc {
    std::string text;
    std::string wantErr;  // empty: loads; "PATH: " prefix means the parser's message follows
    int64_t idle = 0;
  } cases[] = {
      {withTokens(R"(,"idle_minutes":1)"), "", 1},
      {withTokens(R"(,"idle_minutes":-5)"), "", 240},
      {"\xEF\xBB\xBF" + withTokens(""), "", 240},
      {withTokens(R"(,"listen":"")"), "", 240},
      {withTokens(R"(,"idle_minutes":"5")"), "PATH: "},
      {withTokens(R"(,"idle_minutes":1.5)"), "PATH: "},
      {withTokens(R"(,"listen":5)"), "PATH: "},
      {withTokens("") + " x", "PATH: "},
      {"[1]", "PATH: "},
      {"\xEF\xBB\xBF", "PATH: "},
      {R"({"full_token":")" + std::string(31, 'f') + R"(","review_token":")" + kReview + R"(","draftmill_cli":"c"})",
       "full_token and review_token must be different and at least 32 characters"},
      {R"({"full_token":")" + kFull + R"(","review_token":")" + kFull + R"(","draftmill_cli":"c"})",
       "full_token and review_token must be different and at least 32 characters"},
      {R"({"full_token":"short","review_token":"short2"})",
       "full_token and review_token must be different and at least 32 characters"},
      {R"({"full_token":")" + kFull + R"(","review_token":")" + kReview + R"("})", "draftmill_cli is required"},
  };
  for (const tc& c : cases) {
    std::string path = write(c.text);
    auto got = loadConfig(path);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().text();
      EXPECT_EQ(got->IdleMinutes, c.idle) << c.text;
      EXPECT_EQ(got->Listen, ":8765");
      continue;
    }
    ASSERT_FALSE(got) << c.text;
    if (c.wantErr == "PATH: ") {
      EXPECT_TRUE(got.error().text().starts_with(path + ": ")) << got.error().text();
      EXPECT_GT(got.error().text().size(), path.size() + 2);
    } else {
      EXPECT_EQ(got.error().text(), c.wantErr);
    }
  }
}

TEST_F(configTest, lastMemberWinsInDocumentOrder) {
  auto c = loadConfig(write(withTokens(R"(,"listen":"a:1","LISTEN":"b:2")")));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Listen, "b:2");
  auto missing = loadConfig((dir_ / "absent.json").string());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("absent.json"), std::string::npos);
}

TEST_F(configTest, unreadableFileGivesTheSystemsError) {
  struct tc {
    std::filesystem::path path;
    std::string reason;
  } cases[] = {
      {dir_ / "absent.json", test::notFoundText()},
      {dir_ / "no-folder" / "config.json", test::folderNotFoundText()},
  };
  for (const tc& c : cases) {
    auto got = loadConfig(c.path.string());
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text(), "open " + c.path.string() + ": " + c.reason);
  }
}

// Each key changed on its own is named, by its file name, and nothing else is; which of them wait for a restart.
TEST(changedKeysTest, namesEachKeyThatDiffers) {
  const json base = {
      {"listen", "127.0.0.1:1"}, {"public_base", "http://a/"}, {"full_token", kFull}, {"review_token", kReview},
      {"draftmill_cli", "cli"},  {"draftmill_app", "app"},     {"work_root", "/w"},   {"log_dir", "/l"},
      {"idle_minutes", 5}};
  struct tc {
    const char* key;
    json value;
    bool restart;
  } cases[] = {
      {"listen", "127.0.0.1:2", true},
      {"public_base", "http://b/", true},
      {"full_token", std::string(33, 'F'), false},
      {"review_token", std::string(33, 'R'), false},
      {"draftmill_cli", "cli2", true},
      {"draftmill_app", "app2", false},
      {"work_root", "/w2", true},
      {"log_dir", "/l2", true},
      {"idle_minutes", 6, false},
      {"oauth", false, true},
      {"oauth_token_seconds", 60, true},
      {"allowed_origins", json::array({"https://o.example"}), true},
  };
  auto a = parseConfig(base.dump(), "a");
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(changedKeys(*a, *a), std::vector<std::string>{});
  json all = base;
  std::vector<std::string> every;
  for (const tc& c : cases) {
    json one = base;
    one[c.key] = c.value;
    all[c.key] = c.value;
    every.push_back(c.key);
    auto b = parseConfig(one.dump(), "b");
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(changedKeys(*a, *b), std::vector<std::string>{c.key});
    EXPECT_EQ(restartKey(c.key), c.restart) << c.key;
  }
  auto b = parseConfig(all.dump(), "b");
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(changedKeys(*a, *b), every);
}

}  // namespace
}  // namespace dw
