#include "tools/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "support/jobs_fixture.h"

namespace dw {
namespace {

// The CAD tool cannot start here: its program is nowhere.
struct routerTest : ::testing::Test, test::jobsFixture {
  routerTest() : jobsFixture("dw-no-such-cad-tool") {}
};

std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const json& t : list) out.push_back(t["name"]);
  return out;
}

// The input schema of the tool of that name in the list; null when the list has no such tool.
json schemaOf(const json& list, const std::string& name) {
  for (const json& t : list) {
    if (t["name"] == name) return t["inputSchema"];
  }
  return nullptr;
}

TEST_F(routerTest, listsBothScopes) {
  std::vector<std::string> review = {"jobs_list",     "job_manifest",   "job_files",
                                     "job_file_link", "review_inspect", "review_render"};
  EXPECT_EQ(names(toolList(deps, scope::kReview)), review);
  // The CAD tool cannot start here, so the full list holds only the static tools. The order is part of the list's
  // contract: the tools of scope full alone, the CAD tools (none here), then those of scope review.
  std::vector<std::string> full = {"job_open",       "job_publish",   "job_close",      "win_powershell",
                                   "win_screenshot", "win_start_app", "win_system_info"};
  full.insert(full.end(), review.begin(), review.end());
  json list = toolList(deps, scope::kFull);
  EXPECT_EQ(names(list), full);

  for (const json& t : list) {
    const json& s = t["inputSchema"];
    EXPECT_EQ(s["type"], "object") << t["name"];
    EXPECT_EQ(s["additionalProperties"], false) << t["name"];
    if (s.contains("required")) {
      EXPECT_FALSE(s["required"].empty());
      for (const json& r : s["required"]) EXPECT_TRUE(s["properties"].contains(r.get<std::string>()));
    }
    if (s["properties"].contains("job")) {
      EXPECT_EQ(s["properties"]["job"],
                (json{{"type", "string"},
                      {"description", "Job id, e.g. \"plate-2026-11-25-01\" (letters, digits, '.', '_', '-')."}}));
    }
  }
  EXPECT_EQ(writeJSON(schemaOf(list, "win_system_info")),
            R"({"additionalProperties":false,"properties":{},"type":"object"})");
  EXPECT_EQ(schemaOf(list, "win_start_app")["properties"]["args"],
            (json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", "Arguments."}}));
  EXPECT_EQ(schemaOf(list, "job_open")["required"], json::array({"job"}));
  EXPECT_EQ(schemaOf(list, "job_publish")["required"], json::array({"job", "summary"}));
  EXPECT_TRUE(schemaOf(list, "win_screenshot").is_object());
  EXPECT_FALSE(schemaOf(list, "win_screenshot").contains("required"));
}

TEST_F(routerTest, everyStaticToolHasATitleAndAllFourHints) {
  const std::vector<std::string> hintKeys = {"destructiveHint", "idempotentHint", "openWorldHint", "readOnlyHint"};
  std::set<std::string> titles;
  json list = toolList(deps, scope::kFull);
  for (const json& t : list) {
    std::vector<std::string> keys;
    for (auto it = t.begin(); it != t.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"annotations", "description", "inputSchema", "name", "title"}))
        << t["name"];
    ASSERT_TRUE(t["title"].is_string()) << t["name"];
    EXPECT_FALSE(t["title"].get<std::string>().empty()) << t["name"];
    EXPECT_TRUE(titles.insert(t["title"]).second) << "title used twice: " << t["title"];
    const json& a = t["annotations"];
    keys.clear();
    for (auto it = a.begin(); it != a.end(); ++it) {
      keys.push_back(it.key());
      EXPECT_TRUE(it->is_boolean()) << t["name"] << " " << it.key();
    }
    EXPECT_EQ(keys, hintKeys) << t["name"];
    // A tool that only looks destroys nothing; one that can destroy is not read-only.
    EXPECT_FALSE(a["readOnlyHint"] == true && a["destructiveHint"] == true) << t["name"];
  }
  // Scope review offers the same definitions as scope full.
  for (const json& t : toolList(deps, scope::kReview)) {
    auto same = std::find_if(list.begin(), list.end(), [&](const json& f) { return f["name"] == t["name"]; });
    ASSERT_NE(same, list.end()) << t["name"];
    EXPECT_EQ(*same, t);
  }
}

TEST_F(routerTest, reviewGateAndUnknownNames) {
  struct tc {
    scope sc;
    std::string name;
  } cases[] = {
      {scope::kReview, "job_open"},   {scope::kReview, "win_powershell"}, {scope::kReview, "cad_command_line"},
      {scope::kReview, "Jobs_list"},  {scope::kFull, "Jobs_list"},        {scope::kFull, " jobs_list"},
      {scope::kFull, "unknown\"x\\"},
  };
  for (const tc& c : cases) {
    auto got = callTool(deps, context(), c.sc, c.name, json::object());
    ASSERT_FALSE(got) << c.name;
    ASSERT_NE(got.error().paramMessage(), nullptr) << c.name;
    EXPECT_EQ(*got.error().paramMessage(), "unknown tool " + quote(c.name));
  }
  EXPECT_TRUE(callTool(deps, context(), scope::kReview, "jobs_list", json::object()));
  EXPECT_TRUE(callTool(deps, context(), scope::kFull, "jobs_list", json::object()));
}

TEST(argumentsTest, trimsDefaultsAndClamps) {
  json args = json::parse(R"({"job":"  j \n","n":42,"s":"x","timeout_seconds":"9","max_width":1000.9})");
  EXPECT_EQ(stringArg(args, "job"), "j");
  EXPECT_EQ(stringArg(args, "n"), "");
  EXPECT_EQ(stringArg(args, "absent"), "");
  EXPECT_EQ(timeoutArg(args), 120);
  EXPECT_EQ(maxWidthArg(args), 1000);
  struct tc {
    const char* args;
    double timeout;
    int width;
  } cases[] = {
      {R"({})", 120, 1280},
      {R"({"timeout_seconds":0,"max_width":100})", 1, 320},
      {R"({"timeout_seconds":5000,"max_width":3000})", 1800, 2560},
      {R"({"timeout_seconds":2.5,"max_width":"640"})", 2.5, 1280},
  };
  for (const tc& c : cases) {
    json a = json::parse(c.args);
    EXPECT_EQ(timeoutArg(a), c.timeout) << c.args;
    EXPECT_EQ(maxWidthArg(a), c.width) << c.args;
  }
}

}  // namespace
}  // namespace dw
