#include "win/start_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "base/tool_result.h"
#include "platform/process.h"
#include "support/powershell_standin.h"

namespace dw {
namespace {

TEST(winStartAppTest, pathIsRequired) {
  config cfg;
  for (const char* args : {R"({})", R"({"path": ""})", R"({"path": " \t\n "})", R"({"path": 42})",
                           R"({"path": ["prog"]})", R"({"path": null, "args": ["a"]})"}) {
    auto got = winStartApp(cfg, json::parse(args));
    ASSERT_FALSE(got) << args;
    ASSERT_NE(got.error().paramMessage(), nullptr) << args;
    EXPECT_EQ(*got.error().paramMessage(), "path is required") << args;
  }
}

TEST(winStartAppTest, reportsTheStringArgumentsAndThePid) {
  DW_NEED_POWERSHELL_STANDIN();
  config cfg;
  cfg.WorkRoot = utf8Of(std::filesystem::temp_directory_path());
  // A program that exists on every platform and ends at once whatever it is given (with a usage error).
  std::string program = utf8Of(test::powerShellStandin());
  struct tc {
    const char* args;  // the "args" member, or empty for none
    json want;
  } cases[] = {
      {"", nullptr},
      {"[]", nullptr},
      {"[1, true]", nullptr},
      {R"(["a", 2, " b "])", json::array({"a", " b "})},
      {R"("one string")", nullptr},
  };
  for (const tc& c : cases) {
    json args{{"path", "  " + program + " \n"}};
    if (*c.args) args["args"] = json::parse(c.args);
    auto got = winStartApp(cfg, args);
    ASSERT_TRUE(got) << c.args << ": " << got.error().text();
    ASSERT_EQ((*got)["content"].size(), 1u);
    json report = json::parse((*got)["content"][0]["text"].get<std::string>());
    ASSERT_TRUE(report["pid"].is_number_integer()) << report.dump();
    EXPECT_GT(report["pid"].get<int64_t>(), 0);
    json want{{"args", c.want}, {"pid", report["pid"]}, {"started", program}};
    EXPECT_EQ(*got, toolJSON(want)) << c.args;
  }
}

TEST(winStartAppTest, startErrorIsReturnedUnchanged) {
  config cfg;
  cfg.WorkRoot = utf8Of(std::filesystem::temp_directory_path());
  std::string missing = utf8Of(std::filesystem::temp_directory_path() / "dw-no-such-program.exe");
  auto direct = startDetached({missing, "x"}, pathOf(cfg.WorkRoot));
  ASSERT_FALSE(direct);

  auto got = winStartApp(cfg, json{{"path", missing}, {"args", {"x"}}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().paramMessage(), nullptr);
  EXPECT_EQ(got.error().text(), direct.error().text());
}

}  // namespace
}  // namespace dw
