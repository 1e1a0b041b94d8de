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
  EXPECT_NE(*written, *file);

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
    bool missing = !c.missing;
    auto got = folderHold::open(root, pathOf(c.rel), &missing);
    ASSERT_FALSE(got) << c.rel;
    EXPECT_TRUE(got.error().text().starts_with("open " + utf8Of(root / pathOf(c.rel)) + ": ")) << got.error().text();
    EXPECT_EQ(missing, c.missing) << c.rel;
  }
}

TEST_F(folderHoldTest, aLinkIsNotFollowedAndAFolderSwappedForOneIsNoticed) {
  fs::path outside = root / "outside";
  test::writeFile(outside / "plate.dxf", "outside");
  test::writeFile(root / "work" / "sub" / "plate.dxf", "inside");
  std::error_code ec;
  fs::create_directory_symlink(outside, root / "work" / "out", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(outside / "plate.dxf", root / "work" / "sub" / "link.dxf");

  bool missing = true;
  auto through = folderHold::open(root / "work", "out", &missing);
  ASSERT_FALSE(through);
  EXPECT_FALSE(missing);
  auto link = folderHold::open(root / "work", "sub").value()->entry("link.dxf");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->exists && link->link && !link->regular);

  auto hold = folderHold::open(root / "work", "sub");
  ASSERT_TRUE(hold) << hold.error().text();
  fs::rename(root / "work" / "sub", root / "work" / "sub.real", ec);
#ifdef _WIN32
  // Held without delete sharing, the folder cannot be renamed, so no link can take its place.
  EXPECT_TRUE(ec);
#endif
  if (ec) {
    EXPECT_TRUE((*hold)->stillReached());
    return;
  }
  fs::create_directory_symlink(outside, root / "work" / "sub");
  EXPECT_FALSE((*hold)->stillReached());
  // The hold still is the folder that was checked, wherever it has gone.
  auto plate = (*hold)->entry("plate.dxf");
  ASSERT_TRUE(plate);
  EXPECT_EQ(plate->size, 6);
}

}  // namespace
}  // namespace dw
