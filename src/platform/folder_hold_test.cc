/*
 * Runs folderHold on real files in a temporary folder, through the same calls on each platform.
 * The tests build a small tree, open a hold from a root and a relative path, then compare what
 * entry, readText and stillReached report with what is on disk. Failed opens are checked by the
 * start of their message, since the system's text after it varies. Where links cannot be made or a
 * held folder cannot be renamed, a test skips or ends early.
 */
#include "platform/folder_hold.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

struct folderHoldTest : ::testing::Test {
  test::tempDir tmp;
  // Declared after tmp because it is initialised from it. open wants the root as a real path, and
  // the paths and messages compared below are built from this one.
  fs::path root = realPath(tmp.path()).value();
};

TEST_F(folderHoldTest, holdsRealFoldersAndTellsWhatANameIs) {
  test::writeFile(root / "a" / "b" / "plate.dxf", "12345");
  fs::create_directories(root / "a" / "b" / "dir");
  auto hold = folderHold::open(root, fs::path("a") / "b");
  ASSERT_TRUE(hold) << hold.error().text();
  EXPECT_EQ((*hold)->path(), root / "a" / "b");
  EXPECT_TRUE((*hold)->stillReached());

  auto file = (*hold)->entry("plate.dxf");
  ASSERT_TRUE(file) << file.error().text();
  EXPECT_TRUE(file->exists && file->regular && !file->link);
  EXPECT_EQ(file->links, 1u);
  EXPECT_EQ(file->size, 5);
  auto again = (*hold)->entry("plate.dxf");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *file);

  auto dir = (*hold)->entry("dir");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->exists && !dir->regular && !dir->link);
  auto none = (*hold)->entry("none.dxf");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->exists);

  // A write shows in the facts, so a caller can tell that a file was written where the hold is.
  test::writeFile(root / "a" / "b" / "plate.dxf", "123456");
  auto written = (*hold)->entry("plate.dxf");
  ASSERT_TRUE(written);
  // The size goes from 5 to 6, so the facts differ even if both writes get the same time stamp.
  EXPECT_NE(*written, *file);

  uint64_t names = 0;
  auto text = (*hold)->readText("plate.dxf", &names);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "123456");
  EXPECT_EQ(names, 1u);
  auto missing = (*hold)->readText("none.dxf");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("open " + utf8Of(root / "a" / "b" / "none.dxf") + ": "))
      << missing.error().text();
  EXPECT_FALSE((*hold)->readText("dir"));

  // An empty rel adds no element to the walk, so the root itself is the last folder held.
  auto top = folderHold::open(root, fs::path());
  ASSERT_TRUE(top) << top.error().text();
  EXPECT_EQ((*top)->path(), root);
}

TEST_F(folderHoldTest, refusesWhatIsMissingOrNoFolder) {
  test::writeFile(root / "a" / "file.dxf", "x");
  struct tc {
    const char* rel;
    bool missing;
  } cases[] = {{"none", true}, {"a/none", true}, {"a/file.dxf", false}};
  for (const tc& c : cases) {
    // Starts as the opposite of the expected value, so the check below passes only if open sets
    // it.
    bool missing = !c.missing;
    auto got = folderHold::open(root, pathOf(c.rel), &missing);
    ASSERT_FALSE(got) << c.rel;
    // The message names the path joined element by element, with the platform's separator;
    // "a/none" keeps its slash on Windows until make_preferred turns it.
    std::string at = utf8Of((root / pathOf(c.rel)).make_preferred());
    EXPECT_TRUE(got.error().text().starts_with("open " + at + ": ")) << got.error().text();
    EXPECT_EQ(missing, c.missing) << c.rel;
  }
}

TEST_F(folderHoldTest, aLinkOnTheWayIsRefused) {
  fs::path outside = root / "outside";
  test::writeFile(outside / "plate.dxf", "outside");
  fs::create_directories(root / "work");
  if (auto made = makeFolderLink(root / "work" / "out", outside); !made) GTEST_SKIP() << made.error().text();

  bool missing = true;
  auto through = folderHold::open(root / "work", "out", &missing);
  ASSERT_FALSE(through);
  EXPECT_FALSE(missing);
  auto deeper = folderHold::open(root, fs::path("work") / "out");
  ASSERT_FALSE(deeper);
  auto work = folderHold::open(root / "work", "");
  ASSERT_TRUE(work);
  auto link = (*work)->entry("out");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->exists && link->link && !link->regular);
  EXPECT_FALSE((*work)->readText("out"));
}

TEST_F(folderHoldTest, aHeldFolderIsTheOneCheckedWhateverTakesItsPlace) {
  test::writeFile(root / "work" / "sub" / "plate.dxf", "inside");
  auto hold = folderHold::open(root / "work", "sub");
  ASSERT_TRUE(hold) << hold.error().text();
  std::error_code ec;
  fs::rename(root / "work" / "sub", root / "work" / "sub.real", ec);
#ifdef _WIN32
  // Held without delete sharing, the folder cannot be renamed, so nothing can take its place.
  EXPECT_TRUE(ec);
#endif
  if (ec) {
    EXPECT_TRUE((*hold)->stillReached());
    return;
  }
  EXPECT_FALSE((*hold)->stillReached());
  // A new folder of the same name is another folder; the hold still is the one that was checked.
  test::writeFile(root / "work" / "sub" / "plate.dxf", "replaced");
  EXPECT_FALSE((*hold)->stillReached());
  auto plate = (*hold)->entry("plate.dxf");
  ASSERT_TRUE(plate);
  // 6 is the length of "inside"; the file now at that path holds "replaced", 8 bytes. The lookup
  // starts from the held descriptor, not from the path.
  EXPECT_EQ(plate->size, 6);
}

}  // namespace
}  // namespace dw
