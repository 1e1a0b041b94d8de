#include "tools/root_fence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "http/file_serving.h"
#include "platform/files.h"
#include "support/drawing.h"
#include "support/files.h"
#include "support/jobs_fixture.h"
#include "support/results.h"
#include "support/temp_dir.h"
#include "tools/download_links.h"
#include "tools/job_dirs.h"
#include "tools/job_tools.h"
#include "tools/registry.h"

namespace dw {
namespace {

namespace fs = std::filesystem;
using test::kPlate;
using test::paramOf;
using test::textOf;

using test::writeFile;

TEST(rootFenceTest, insideIsByRealPathAndTheRootIsResolvedOnce) {
  test::tempDir t;
  fs::path work = t.path() / "work";
  fs::path out = t.path() / "outside";
  fs::create_directories(work / "j");
  fs::create_directories(work / "k");
  fs::create_directories(out);
  struct tc {
    fs::path p;
    bool inside;
  };
  std::vector<tc> cases = {
      {work / "j" / "x.dxf", true},  // need not exist
      {work / "j", true},
      {work, false},  // the work root itself is no job folder and no file
      {work / "j" / ".." / ".." / "outside", false},
      {out / "x.dxf", false},
  };
  std::error_code ec;
  fs::create_directory_symlink(work, t.path() / "alias", ec);
  bool links = !ec;
  if (links) {
    fs::create_directory_symlink(out, work / "j" / "out");
    fs::create_directory_symlink("../k", work / "j" / "in");
    fs::create_symlink(out / "new.dxf", work / "j" / "new.dxf");
    cases.push_back({t.path() / "alias" / "j" / "x.dxf", true});
    cases.push_back({work / "j" / "out" / "x.dxf", false});
    cases.push_back({work / "j" / "in" / "x.dxf", true});
    cases.push_back({work / "j" / "new.dxf", false});  // a link whose target is missing leads out all the same
  }
  // The work root named through a link: the fence is its real path.
  rootFence fence(links ? t.path() / "alias" : work);
  for (const tc& c : cases) {
    auto got = fence.inside(c.p);
    EXPECT_EQ(got.has_value(), c.inside) << utf8Of(c.p);
    if (got) {
      EXPECT_TRUE(fence.holds(*got)) << utf8Of(c.p);
    }
  }
  if (!links) GTEST_SKIP() << "no symbolic links here: " << ec.message();
}

TEST(rootFenceTest, holdsIsStrictlyInsideByElements) {
  test::tempDir t;
  fs::create_directories(t.path() / "work");
  rootFence fence(t.path() / "work");
  std::string root = utf8Of(fence.root());
  struct tc {
    std::string p;
    bool inside;
  } cases[] = {
      {root + "/j", true},   {root + "/j/k/x.dxf", true}, {root, false},
      {root + "/", false},   {root + "X/j", false},  // a sibling whose name starts with the root's
      {root + "/..", false}, {root + "/j/../..", false},  {root + "/j/../k", true},
      {root + "/./j", true}, {root + "//j", true},
  };
  for (const tc& c : cases) EXPECT_EQ(fence.holds(pathOf(c.p)), c.inside) << c.p;
}

TEST(rootFenceTest, aWorkRootReplacedByALinkLeadingOutIsNoLongerInside) {
  test::tempDir t;
  fs::path work = t.path() / "work";
  fs::path out = t.path() / "outside";
  fs::create_directories(work / "j");
  fs::create_directories(out / "j");
  rootFence fence(work);
  ASSERT_TRUE(fence.inside(work / "j" / "x.dxf"));
  fs::rename(work, t.path() / "moved");
  std::error_code ec;
  fs::create_directory_symlink(out, work, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  EXPECT_FALSE(fence.inside(work / "j" / "x.dxf"));
  EXPECT_FALSE(fence.inside(work / "j"));
}

// A work root whose job folders hold links, some leading out of the work root and some staying inside, and a
// folder outside it with files that no tool may read, list or write.
struct fenceLinksTest : ::testing::Test, test::jobsFixture {
  fs::path j1 = jobFolder("j1");
  fs::path j2 = jobFolder("j2");
  fs::path outside = root.path() / "outside";

  void SetUp() override {
    DW_NEED_STANDIN();
    fs::create_directories(logDir / "shots");
    writeFile(outside / "secret.dxf", kPlate);
    writeFile(outside / "job.json",
              R"({"job":"jout","title":"outside","status":"open","created":"2026-01-01T00:00:00Z"})");
    writeFile(outside / "manifest.json", R"({"job":"outside"})");
    writeFile(j1 / "plate.dxf", kPlate);
    writeFile(j2 / "b.dxf", std::string(kPlate) + "\n");
    std::error_code ec;
    fs::create_symlink(outside / "secret.dxf", j1 / "out.dxf", ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    fs::create_directory_symlink(outside, j1 / "outdir");
    fs::create_directory_symlink("/", j1 / "top");
    fs::create_symlink(outside / "new.dxf", j1 / "new.dxf");
    fs::create_symlink("plate.dxf", j1 / "in.dxf");
    fs::create_symlink(j2 / "b.dxf", j1 / "other.dxf");
    fs::create_directory_symlink("../j2", j1 / "indir");
    fs::create_directory_symlink(outside, workRoot / "jout");
    fs::create_directory_symlink(j2, workRoot / "jin");
    ASSERT_TRUE(callTool(deps, context(), scope::kFull, "cad_new_drawing", {{"job", "j1"}}));
  }

  result<json> call(const std::string& tool, json args) { return callTool(deps, context(), scope::kFull, tool, args); }
  std::vector<std::string> listed(const json& files) {
    std::vector<std::string> names;
    if (files.is_array()) {
      for (const json& f : files) names.push_back(f["name"]);
    }
    return names;
  }
  // The outside folder as it was made: nothing written, nothing added.
  void expectOutsideUntouched() {
    EXPECT_EQ(test::readFile(outside / "secret.dxf"), kPlate);
    EXPECT_EQ(test::readFile(outside / "job.json"),
              R"({"job":"jout","title":"outside","status":"open","created":"2026-01-01T00:00:00Z"})");
    EXPECT_EQ(test::readFile(outside / "manifest.json"), R"({"job":"outside"})");
    EXPECT_FALSE(fs::exists(outside / "new.dxf"));
    size_t n = 0;
    for (auto it = fs::directory_iterator(outside); it != fs::directory_iterator(); ++it) n++;
    EXPECT_EQ(n, 3u);
  }
};

TEST_F(fenceLinksTest, fileToolsRefuseWhatALinkLeadsOutOfTheWorkRoot) {
  struct tc {
    const char* file;
    bool inside;
    bool writable;  // cad_save is tried on it: never on what lies outside the test's own folders
  } cases[] = {
      {"out.dxf", false, true},    {"outdir/secret.dxf", false, true},
      {"new.dxf", false, true},    {"top/etc/passwd", false, false},
      {"in.dxf", true, true},      {"other.dxf", true, true},
      {"indir/b.dxf", true, true},
  };
  for (const tc& c : cases) {
    struct toolCase {
      const char* tool;
      const char* arg;
    } tools[] = {
        {"job_file_link", "file"}, {"review_inspect", "file"}, {"review_render", "file"},
        {"cad_open", "path"},      {"cad_save", "path"},
    };
    for (const toolCase& t : tools) {
      if (std::string(t.tool) == "cad_save" && !c.writable) continue;
      std::string what = std::string(t.tool) + " " + c.file;
      auto got = call(t.tool, {{"job", "j1"}, {t.arg, c.file}});
      if (!c.inside) {
        ASSERT_FALSE(got) << what;
        if (std::string(t.tool) == "job_file_link") {
          EXPECT_EQ(paramOf(got), "") << what;
          EXPECT_EQ(got.error().text(), "no file " + quote(c.file) + " in job \"j1\"") << what;
        } else {
          EXPECT_EQ(paramOf(got), kPathOutside) << what;
        }
        continue;
      }
      ASSERT_TRUE(got) << what << ": " << got.error().text();
      EXPECT_FALSE(got->value("isError", false)) << what << ": " << got->dump();
      if (std::string(t.tool) != "job_file_link") continue;
      auto report = parseJSON(textOf(*got));
      ASSERT_TRUE(report) << what;
      std::string url = (*report)["url"];
      httpRequest req;
      req.method = "GET";
      req.path = url.substr(url.find("/dl/"));
      httpResponse resp;
      download(links, fence, log, req, resp);
      EXPECT_EQ(resp.status, 200) << what;
      EXPECT_EQ(bodyBytes(resp).value_or(""), test::readFile(j1 / c.file)) << what;
    }
  }
  EXPECT_EQ(links.size(), 3u);
  expectOutsideUntouched();
}

TEST_F(fenceLinksTest, listingsAndManifestsLeaveOutWhatLeadsOut) {
  const std::vector<std::string> inside = {"in.dxf", "other.dxf", "plate.dxf"};
  auto files = call("job_files", {{"job", "j1"}});
  ASSERT_TRUE(files) << files.error().text();
  EXPECT_EQ(listed(parseJSON(textOf(*files)).value()["files"]), inside);

  auto published = call("job_publish", {{"job", "j1"}, {"summary", "plate"}});
  ASSERT_TRUE(published) << published.error().text();
  EXPECT_EQ(listed(parseJSON(textOf(*published)).value()["files"]), inside);

  auto opened = call("job_open", {{"job", "j1"}});
  ASSERT_TRUE(opened) << opened.error().text();
  std::vector<std::string> withRecords = {"in.dxf", "job.json", "manifest.json", "other.dxf", "plate.dxf"};
  EXPECT_EQ(listed(parseJSON(textOf(*opened)).value()["files"]), withRecords);
  expectOutsideUntouched();
}

TEST_F(fenceLinksTest, aJobFolderThatLeadsOutIsNoJob) {
  const std::string notOpen = "job \"jout\" is not open; call job_open first";
  struct tc {
    const char* tool;
    json args;
  } cases[] = {
      {"job_open", {{"title", "x"}}},
      {"job_files", json::object()},
      {"job_publish", {{"summary", "s"}}},
      {"job_manifest", json::object()},
      {"job_file_link", {{"file", "secret.dxf"}}},
      {"review_inspect", {{"file", "secret.dxf"}}},
      {"review_render", {{"file", "secret.dxf"}}},
      {"cad_open", {{"path", "secret.dxf"}}},
      {"cad_save", {{"path", "secret.dxf"}}},
  };
  for (const tc& c : cases) {
    json args = c.args;
    args["job"] = "jout";
    auto got = call(c.tool, args);
    ASSERT_FALSE(got) << c.tool;
    EXPECT_EQ(paramOf(got), "") << c.tool;
    // job_open names the cause: its caller has just called it.
    bool opening = std::string(c.tool) == "job_open";
    EXPECT_EQ(got.error().text(), opening ? "job folder \"jout\" leads out of the work root" : notOpen) << c.tool;

    // The same through a link that stays inside the work root works.
    args = c.args;
    args["job"] = "jin";
    if (args.contains("file")) args["file"] = "b.dxf";
    if (args.contains("path")) args["path"] = "b.dxf";
    if (std::string(c.tool) == "job_manifest") {
      ASSERT_TRUE(call("job_publish", {{"job", "jin"}, {"summary", "s"}}));
    }
    if (std::string(c.tool) == "cad_save") {
      ASSERT_TRUE(call("cad_new_drawing", {{"job", "jin"}}));
    }
    auto in = call(c.tool, args);
    ASSERT_TRUE(in) << c.tool << " jin: " << in.error().text();
    EXPECT_FALSE(in->value("isError", false)) << c.tool << " jin: " << in->dump();
  }
  auto list = call("jobs_list", json::object());
  ASSERT_TRUE(list) << list.error().text();
  json jobs = parseJSON(textOf(*list)).value()["jobs"];
  for (const json& j : jobs) EXPECT_NE(j["job"], "jout") << j.dump();
  expectOutsideUntouched();
}

TEST_F(fenceLinksTest, recordsThatLeadOutAreNotRead) {
  fs::path j3 = jobFolder("j3");
  writeFile(j3 / "plate.dxf", kPlate);
  fs::create_symlink(outside / "job.json", j3 / "job.json");
  fs::create_symlink(outside / "manifest.json", j3 / "manifest.json");

  auto manifest = call("job_manifest", {{"job", "j3"}});
  ASSERT_FALSE(manifest);
  EXPECT_EQ(manifest.error().text(), "the job is not published yet (no manifest.json)");
  auto list = call("jobs_list", json::object());
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(textOf(*list).find("outside"), std::string::npos) << textOf(*list);

  // job_open takes a fresh record and puts it in place of the link; publishing replaces the manifest's link.
  auto opened = call("job_open", {{"job", "j3"}});
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(parseJSON(textOf(*opened)).value()["title"], "");
  ASSERT_TRUE(call("job_publish", {{"job", "j3"}, {"summary", "s"}}));
  EXPECT_FALSE(fs::is_symlink(j3 / "job.json"));
  EXPECT_FALSE(fs::is_symlink(j3 / "manifest.json"));
  expectOutsideUntouched();
}

TEST_F(fenceLinksTest, theCadToolIsHandedTheRealPathThatWasChecked) {
  // Through links that stay inside, the tool gets the file the check found, not the text that was checked, so a
  // link changed after the check cannot lead it elsewhere.
  std::string b = utf8Of(realPath(j2 / "b.dxf").value());
  std::string plate = utf8Of(realPath(j1 / "plate.dxf").value());
  struct tc {
    const char* tool;
    const char* arg;
    std::string starts;
  } cases[] = {
      {"cad_open", "indir/b.dxf", "Opened " + b + ": "},
      {"review_inspect", "indir/b.dxf", "Drawing: " + b + "\n"},
      {"cad_save", "in.dxf", "Saved " + plate},
  };
  for (const tc& c : cases) {
    auto got = call(c.tool, {{"job", "j1"}, {std::string(c.tool) == "review_inspect" ? "file" : "path", c.arg}});
    ASSERT_TRUE(got) << c.tool << ": " << got.error().text();
    EXPECT_TRUE(textOf(*got).starts_with(c.starts)) << c.tool << ": " << textOf(*got);
  }
  EXPECT_FALSE(fs::is_symlink(j1 / "plate.dxf"));
  expectOutsideUntouched();
}

TEST_F(fenceLinksTest, aDownloadIsCheckedAgainWhenItIsServed) {
  writeFile(j1 / "swap.dxf", "inside");
  auto made = call("job_file_link", {{"job", "j1"}, {"file", "swap.dxf"}});
  ASSERT_TRUE(made) << made.error().text();
  std::string url = parseJSON(textOf(*made)).value()["url"];
  // After the link was made, the file becomes a link out of the work root.
  fs::remove(j1 / "swap.dxf");
  fs::create_symlink(outside / "secret.dxf", j1 / "swap.dxf");
  httpRequest req;
  req.method = "GET";
  req.path = url.substr(url.find("/dl/"));
  httpResponse resp;
  download(links, fence, log, req, resp);
  EXPECT_EQ(resp.status, 404);
  EXPECT_EQ(bodyBytes(resp).value_or(""), "404 page not found\n");
}

// A job subfolder j1/sub that a test swaps for a link to the folder "away" outside the work root while a call
// runs. Links are made as makeFolderLink makes them, so this runs also where the C++ library makes none.
struct fenceSwapTest : ::testing::Test, test::jobsFixture {
  fs::path j1 = jobFolder("j1");
  fs::path sub = j1 / "sub", parked = j1 / "sub.real", away = root.path() / "away" / "sub";
  const std::string awayPlate = std::string(kPlate) + "\n\n";

  void SetUp() override {
    DW_NEED_STANDIN();
    fs::create_directories(logDir / "shots");
    writeFile(sub / "plate.dxf", kPlate);
    writeFile(away / "plate.dxf", awayPlate);
    if (auto made = makeFolderLink(j1 / "probe", away); !made) GTEST_SKIP() << made.error().text();
    fs::remove(j1 / "probe");
    ASSERT_TRUE(callTool(deps, context(), scope::kFull, "cad_new_drawing", {{"job", "j1"}}));
  }
  void TearDown() override { setFenceHookForTest(nullptr); }
  result<json> call(const std::string& tool, json args) { return callTool(deps, context(), scope::kFull, tool, args); }
};

TEST_F(fenceSwapTest, aFolderSwappedForALinkDuringACallIsRefused) {
  // j1/sub is renamed away and a link to a folder outside takes its place, once the path is checked (the gateway's
  // own walk then meets the link) or once its folder is held (the CAD tool then goes through the link, where the
  // system lets the folder be renamed at all, and the checks after the call find it).
  struct toolCase {
    const char* tool;
    const char* arg;
    const char* file;
  } tools[] = {
      {"cad_open", "path", "sub/plate.dxf"},
      {"cad_save", "path", "sub/saved.dxf"},
      {"review_inspect", "file", "sub/plate.dxf"},
      {"review_render", "file", "sub/plate.dxf"},
  };
  for (fenceStage stage : {fenceStage::kChecked, fenceStage::kHeld}) {
    for (const toolCase& t : tools) {
      std::string what = std::string(t.tool) + (stage == fenceStage::kChecked ? " checked" : " held");
      bool swapped = false;
      setFenceHookForTest([&](fenceStage s) {
        if (s != stage) return;
        std::error_code ec;
        fs::rename(sub, parked, ec);
        if (ec) return;
        swapped = bool(makeFolderLink(sub, away));
      });
      auto got = call(t.tool, {{"job", "j1"}, {t.arg, t.file}});
      setFenceHookForTest(nullptr);
      if (fs::is_symlink(sub)) fs::remove(sub);
      if (fs::exists(parked)) fs::rename(parked, sub);
      bool wroteAway = fs::exists(away / "saved.dxf");
      fs::remove(away / "saved.dxf");

      if (stage == fenceStage::kChecked) {
        // Nothing holds the folder yet, so the swap is made on every system; no child has run.
        ASSERT_TRUE(swapped) << what;
        EXPECT_EQ(paramOf(got), kPathOutside) << what;
        EXPECT_FALSE(wroteAway) << what;
      } else if (swapped) {
        EXPECT_EQ(paramOf(got), kPathOutside) << what << ": " << (got ? got->dump() : got.error().text());
      } else {
        // The held folder could not be renamed: the call ran on the folder it checked.
        ASSERT_TRUE(got) << what << ": " << got.error().text();
        EXPECT_FALSE(got->value("isError", false)) << what << ": " << got->dump();
        EXPECT_FALSE(wroteAway) << what;
      }
    }
  }
  EXPECT_EQ(test::readFile(away / "plate.dxf"), awayPlate);
}

TEST_F(fenceSwapTest, aManifestIsReadWhereItWasChecked) {
  // The job folder itself is swapped for a link to a folder outside with a manifest of its own, once the
  // manifest's real path is checked.
  fs::path j5 = jobFolder("j5"), parkedJob = workRoot / "j5.real";
  writeFile(j5 / "manifest.json", R"({"job":"j5"})");
  writeFile(away / "manifest.json", R"({"job":"away"})");
  bool swapped = false;
  setFenceHookForTest([&](fenceStage) {
    std::error_code ec;
    fs::rename(j5, parkedJob, ec);
    swapped = !ec && makeFolderLink(j5, away);
  });
  auto got = call("job_manifest", {{"job", "j5"}});
  setFenceHookForTest(nullptr);
  fs::remove(j5);
  fs::rename(parkedJob, j5);
  ASSERT_TRUE(swapped);
  ASSERT_FALSE(got) << got->dump();
  EXPECT_EQ(got.error().text(), kNotPublished);

  auto read = call("job_manifest", {{"job", "j5"}});
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(textOf(*read), R"({"job":"j5"})");
}

// A job folder that holds hard links: one name of a file outside the work root, and records whose other names lie
// outside. By its path each lies inside; the tools read none of them. Made with hard links alone, so it runs where
// symbolic links cannot be made.
struct fenceHardLinksTest : ::testing::Test, test::jobsFixture {
  fs::path j1 = jobFolder("j1");
  fs::path j3 = jobFolder("j3");
  fs::path outside = root.path() / "outside";
  const std::string outsideJob =
      R"({"job":"j3","title":"outside","status":"published","created":"2026-01-01T00:00:00Z"})";

  void SetUp() override {
    DW_NEED_STANDIN();
    fs::create_directories(logDir / "shots");
    writeFile(outside / "secret.dxf", kPlate);
    writeFile(outside / "job.json", outsideJob);
    writeFile(outside / "manifest.json", R"({"job":"outside"})");
    writeFile(j1 / "plate.dxf", kPlate);
    writeFile(j3 / "plate.dxf", kPlate);
    std::error_code ec;
    fs::create_hard_link(outside / "secret.dxf", j1 / "hard.dxf", ec);
    if (ec) GTEST_SKIP() << "no hard links here: " << ec.message();
    fs::create_directories(j1 / "sub");
    fs::create_hard_link(outside / "secret.dxf", j1 / "sub" / "deep.dxf");
    fs::create_hard_link(outside / "job.json", j3 / "job.json");
    fs::create_hard_link(outside / "manifest.json", j3 / "manifest.json");
  }

  result<json> call(const std::string& tool, json args) { return callTool(deps, context(), scope::kFull, tool, args); }
  std::string download(const std::string& url) {
    httpRequest req;
    req.method = "GET";
    req.path = url.substr(url.find("/dl/"));
    httpResponse resp;
    dw::download(links, fence, log, req, resp);
    return std::to_string(resp.status) + " " + bodyBytes(resp).value_or("");
  }
};

TEST_F(fenceHardLinksTest, toolsLeaveOutAndRefuseFilesWithOtherNames) {
  struct refusal {
    const char* tool;
    const char* job;
    const char* file;
    std::string want;
  } refusals[] = {
      {"review_inspect", "j1", "hard.dxf", "no file \"hard.dxf\" in job \"j1\""},
      {"review_render", "j1", "hard.dxf", "no file \"hard.dxf\" in job \"j1\""},
      {"job_file_link", "j1", "hard.dxf", "no file \"hard.dxf\" in job \"j1\""},
      {"job_file_link", "j1", "sub/deep.dxf", "no file \"sub/deep.dxf\" in job \"j1\""},
      {"job_manifest", "j3", nullptr, kNotPublished},
  };
  for (const refusal& c : refusals) {
    json args = {{"job", c.job}};
    if (c.file) args["file"] = c.file;
    std::string what = std::string(c.tool) + " " + (c.file ? c.file : c.job);
    auto got = call(c.tool, args);
    ASSERT_FALSE(got) << what << ": " << got->dump();
    EXPECT_EQ(paramOf(got), "") << what;
    EXPECT_EQ(got.error().text(), c.want) << what;
  }
  EXPECT_EQ(links.size(), 0u);

  auto names = [](const json& files) {
    std::vector<std::string> got;
    if (files.is_array()) {
      for (const json& f : files) got.push_back(f["name"]);
    }
    return got;
  };
  using names_t = std::vector<std::string>;
  struct listing {
    const char* tool;
    json args;
    names_t want;
  } listings[] = {
      {"job_files", {{"job", "j1"}}, {"plate.dxf"}},
      {"job_publish", {{"job", "j1"}, {"summary", "plate"}}, {"plate.dxf"}},
      {"job_files", {{"job", "j3"}}, {"plate.dxf"}},
  };
  for (const listing& c : listings) {
    auto got = call(c.tool, c.args);
    ASSERT_TRUE(got) << c.tool << ": " << got.error().text();
    EXPECT_EQ(names(parseJSON(textOf(*got)).value()["files"]), c.want) << c.tool << " " << c.args.dump();
  }
  auto list = call("jobs_list", json::object());
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(textOf(*list).find("outside"), std::string::npos) << textOf(*list);

  // Publishing j3 puts files of its own in place of the records' other names; what lies outside stays as it was.
  ASSERT_TRUE(call("job_publish", {{"job", "j3"}, {"summary", "s"}}));
  EXPECT_EQ(linkCountOf(j3 / "job.json"), 1u);
  EXPECT_EQ(linkCountOf(j3 / "manifest.json"), 1u);
  EXPECT_EQ(test::readFile(outside / "job.json"), outsideJob);
  EXPECT_EQ(test::readFile(outside / "manifest.json"), R"({"job":"outside"})");
  EXPECT_EQ(test::readFile(outside / "secret.dxf"), kPlate);
}

TEST_F(fenceHardLinksTest, aDownloadWhoseFileGainedAnotherNameIsRefused) {
  struct tc {
    const char* what;
    std::function<void(const fs::path& file)> change;
  } cases[] = {
      {"replaced by a name of a file outside",
       [&](const fs::path& file) {
         fs::remove(file);
         fs::create_hard_link(outside / "secret.dxf", file);
       }},
      {"given a second name outside", [&](const fs::path& file) { fs::create_hard_link(file, outside / "copy.dxf"); }},
  };
  for (const tc& c : cases) {
    writeFile(j1 / "swap.dxf", "inside");
    auto made = call("job_file_link", {{"job", "j1"}, {"file", "swap.dxf"}});
    ASSERT_TRUE(made) << c.what << ": " << made.error().text();
    std::string url = parseJSON(textOf(*made)).value()["url"];
    EXPECT_EQ(download(url), "200 inside") << c.what;
    c.change(j1 / "swap.dxf");
    EXPECT_EQ(download(url), "404 404 page not found\n") << c.what;
    fs::remove(j1 / "swap.dxf");
    fs::remove(outside / "copy.dxf");
  }
}

TEST_F(fenceHardLinksTest, aSaveIsNotWrittenThroughAnotherName) {
  // The CAD tool writes a file in place, so a save to a name of a file outside would change that file.
  ASSERT_TRUE(call("cad_new_drawing", {{"job", "j1"}}));
  for (const char* file : {"hard.dxf", "sub/deep.dxf"}) {
    auto got = call("cad_save", {{"job", "j1"}, {"path", file}});
    ASSERT_FALSE(got) << file << ": " << got->dump();
    EXPECT_EQ(paramOf(got), kPathOutside) << file;
  }
  EXPECT_EQ(test::readFile(outside / "secret.dxf"), kPlate);
}

}  // namespace
}  // namespace dw
