#include "tools/review_tools.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "base/text.h"
#include "base/tool_result.h"
#include "platform/process.h"
#include "support/cad_fixture.h"
#include "support/drawing.h"
#include "support/env_var.h"
#include "support/files.h"
#include "support/jobs_fixture.h"
#include "support/results.h"

namespace dw {
namespace {

using namespace std::chrono_literals;
using test::envVar;
using test::kPlate;

struct reviewTest : ::testing::Test, test::jobsFixture {
  std::filesystem::path folder = jobFolder("j1");
  std::filesystem::path shots = logDir / "shots";

  void SetUp() override {
    DW_NEED_STANDIN();
    std::filesystem::create_directories(shots);
    std::filesystem::create_directories(folder / "sub");
    test::writeFile(folder / "plate.dxf", kPlate);
    test::writeFile(folder / "sub" / "part.dxf", kPlate);
  }
  bool shotsEmpty() const { return std::filesystem::is_empty(shots); }
  // What the stand-in itself prints for "info" on the drawing.
  std::string report(const std::filesystem::path& drawing) {
    spawnOptions o;
    o.argv = {cfg.DraftmillCLI, "info", utf8Of(drawing)};
    o.err = output::kMerged;
    runResult r = run(o, context::background());
    EXPECT_TRUE(r.ok()) << r.failure;
    return r.out;
  }
};

bool isError(const json& r) { return r.value("isError", false); }

TEST_F(reviewTest, inspectReportsTheToolsOutput) {
  std::string want = report(folder / "plate.dxf");
  ASSERT_TRUE(want.starts_with("Drawing: ")) << want;
  auto r = reviewInspect(deps, context::background(), "j1", "plate.dxf");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, textResult(want));
}

TEST_F(reviewTest, inspectReportsFailuresAsResults) {
  std::string plate = report(folder / "plate.dxf");
  {
    envVar code("DRAFTMILL_STANDIN_EXIT_CODE", "3");
    auto r = reviewInspect(deps, context::background(), "j1", "plate.dxf");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, textResult("draftmill-cli info failed: exit status 3\n" + plate, true));
  }
  auto missing = reviewInspect(deps, context::background(), "j1", "nope.dxf");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(isError(*missing));
  EXPECT_TRUE(test::textOf(*missing).starts_with("draftmill-cli info failed: exit status 1\n"))
      << test::textOf(*missing);
  EXPECT_NE(test::textOf(*missing).find("nope.dxf"), std::string::npos);

  config broken = cfg;
  broken.DraftmillCLI = utf8Of(root.path() / "no-such-cli");
  toolDeps d{broken, fence, pool, version, links, log, wallClock::now()};
  auto r = reviewInspect(d, context::background(), "j1", "plate.dxf");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(isError(*r));
  std::string text = test::textOf(*r);
  EXPECT_TRUE(text.starts_with("draftmill-cli info failed: ")) << text;
  EXPECT_TRUE(text.ends_with("\n")) << text;
  EXPECT_GT(text.size(), std::string("draftmill-cli info failed: \n").size()) << text;
}

TEST_F(reviewTest, inspectKeepsTheLast30000Bytes) {
  std::string exact;
  {
    envVar bytes("DRAFTMILL_STANDIN_INFO_BYTES", "30000");
    auto r = reviewInspect(deps, context::background(), "j1", "plate.dxf");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(isError(*r));
    exact = test::textOf(*r);
    EXPECT_EQ(exact.size(), 30000u);
    EXPECT_FALSE(exact.starts_with(kCutMarker));
  }
  envVar bytes("DRAFTMILL_STANDIN_INFO_BYTES", "30001");
  auto r = reviewInspect(deps, context::background(), "j1", "plate.dxf");
  ASSERT_TRUE(r) << r.error().text();
  std::string cut = test::textOf(*r);
  ASSERT_EQ(cut.size(), 27u + 30000u);
  // The 30,001 bytes begin with the 30,000 of the first run: the first byte is the one that goes.
  EXPECT_EQ(cut.substr(0, 27 + 29999), std::string(kCutMarker) + exact.substr(1));
}

// The result holds the output so far: "working..." once the child got that far, which a slow
// process start (Wine under load) may not reach within the deadline.
TEST_F(reviewTest, aChildPastItsDeadlineIsKilled) {
  envVar sleep("DRAFTMILL_STANDIN_SLEEP_MS", "10000");
  struct tc {
    const char* prefix;
    std::function<result<json>(const context&)> call;
  } cases[] = {
      {"draftmill-cli info failed: exit status 1\n",
       [&](const context& ctx) { return reviewInspect(deps, ctx, "j1", "plate.dxf"); }},
      {"draftmill-cli convert failed: exit status 1\n",
       [&](const context& ctx) { return reviewRender(deps, ctx, "j1", "plate.dxf"); }},
  };
  for (const tc& c : cases) {
    auto start = steadyClock::now();
    auto r = c.call(context::background().withTimeout(500ms));
    EXPECT_LT(steadyClock::now() - start, 5s) << c.prefix;
    ASSERT_TRUE(r) << r.error().text();
    std::string text = test::textOf(*r);
    EXPECT_TRUE(text == std::string(c.prefix) + "working...\n" || text == c.prefix) << text;
    EXPECT_TRUE(isError(*r)) << c.prefix;
  }
  EXPECT_TRUE(shotsEmpty());
}

TEST_F(reviewTest, renderReturnsTheImageAndRemovesIt) {
  std::filesystem::path ref = root.path() / "ref.png";
  spawnOptions o;
  o.argv = {cfg.DraftmillCLI, "convert", utf8Of(folder / "sub" / "part.dxf"), utf8Of(ref)};
  ASSERT_TRUE(run(o, context::background()).ok());
  std::string png = test::readFile(ref);
  ASSERT_TRUE(png.starts_with("\x89PNG"));

  auto r = reviewRender(deps, context::background(), "j1", "sub/part.dxf");
  ASSERT_TRUE(r) << r.error().text();
  json want = {
      {"content", json::array({textItem("Rendered sub/part.dxf (" + std::to_string(png.size()) + " bytes PNG)."),
                               imageItem(png)})}};
  EXPECT_EQ(*r, want);
  EXPECT_TRUE(shotsEmpty());
}

TEST_F(reviewTest, renderFailuresLeaveNoFileBehind) {
  {
    envVar code("DRAFTMILL_STANDIN_EXIT_CODE", "2");
    auto r = reviewRender(deps, context::background(), "j1", "plate.dxf");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(isError(*r));
    std::string text = test::textOf(*r);
    EXPECT_TRUE(text.starts_with("draftmill-cli convert failed: exit status 2\nWrote ")) << text;
    EXPECT_TRUE(shotsEmpty());
  }
  auto missing = reviewRender(deps, context::background(), "j1", "nope.dxf");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(test::textOf(*missing).starts_with("draftmill-cli convert failed: exit status 1\n"))
      << test::textOf(*missing);
  EXPECT_TRUE(shotsEmpty());
}

// A tool that claims success without writing the PNG: the read error is the operation's error.
TEST_F(reviewTest, renderWithoutAPNGFailsWithTheReadError) {
  // Windows paths carry a drive: there the POSIX program is no program to start.
  if (std::filesystem::current_path().has_root_name() || !std::filesystem::exists("/bin/true")) {
    GTEST_SKIP() << "needs POSIX /bin/true";
  }
  config quiet = cfg;
  quiet.DraftmillCLI = "/bin/true";
  toolDeps d{quiet, fence, pool, version, links, log, wallClock::now()};
  auto r = reviewRender(d, context::background(), "j1", "plate.dxf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().paramMessage(), nullptr);
  EXPECT_TRUE(r.error().text().starts_with("open " + utf8Of(shots))) << r.error().text();
  EXPECT_TRUE(shotsEmpty());
}

TEST_F(reviewTest, refusesAnEscapingPathBeforeAnyChild) {
  config broken = cfg;
  broken.DraftmillCLI = utf8Of(root.path() / "no-such-cli");
  toolDeps d{broken, fence, pool, version, links, log, wallClock::now()};
  for (const char* file : {"../plate.dxf", "sub/../../j1/plate.dxf"}) {
    auto inspect = reviewInspect(d, context::background(), "j1", file);
    EXPECT_EQ(test::paramOf(inspect), "path must stay inside the job folder") << file;
    auto render = reviewRender(d, context::background(), "j1", file);
    EXPECT_EQ(test::paramOf(render), "path must stay inside the job folder") << file;
  }
  auto noJob = reviewInspect(d, context::background(), "j2", "plate.dxf");
  ASSERT_FALSE(noJob);
  EXPECT_EQ(noJob.error().text(), "job \"j2\" is not open; call job_open first");
  EXPECT_TRUE(shotsEmpty());
}

TEST(renderPNGPathTest, givesEveryRenderAFileOfItsOwn) {
  config cfg;
  cfg.LogDir = "logs";
  std::set<std::string> names;
  for (int i = 0; i < 1000; i++) {
    std::filesystem::path p = renderPNGPath(cfg);
    EXPECT_EQ(p.parent_path(), std::filesystem::path("logs") / "shots");
    std::string name = utf8Of(p.filename());
    EXPECT_TRUE(name.starts_with("review-") && name.ends_with(".png")) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789-", 7), name.size() - 4) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
}

}  // namespace
}  // namespace dw
