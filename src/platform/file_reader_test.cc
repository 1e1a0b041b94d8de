/*
 * Exercises the reader on real files in a temporary folder: reads at offsets inside and past the
 * end, deletion while open, refused paths and the resolved path. The expectations are the same on
 * each platform, so they hold the implementations to one behaviour.
 */
#include "platform/file_reader.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/files.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

class fileReaderTest : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& data) {
    std::filesystem::path p = dir_ / pathOf(name);
    test::writeFile(p, data);
    return p;
  }
  test::tempDir tmp_;
  // Initialised from tmp_, so it must be declared after it.
  std::filesystem::path dir_ = tmp_.path();
};

TEST_F(fileReaderTest, readsAtAnyOffset) {
  std::string data;
  // The pattern repeats every 23 bytes, which divides no power of two, so a read displaced by a
  // block size would not match.
  for (int i = 0; i < 100000; i++) data.push_back(char('a' + i % 23));
  auto f = fileReader::open(write("plan \xC3\xA9.dxf", data));
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_EQ((*f)->size().value(), 100000);
  auto mod = (*f)->modified();
  ASSERT_TRUE(mod);
  EXPECT_LT(std::chrono::abs(*mod - wallClock::now()), std::chrono::minutes(5));

  struct tc {
    int64_t offset;
    size_t n;
    size_t want;
  } cases[] = {{0, 10, 10}, {99990, 100, 10}, {100000, 10, 0}, {200000, 10, 0}, {12345, 70000, 70000}};
  for (const tc& c : cases) {
    std::string buf(c.n, '\0');
    auto got = (*f)->readAt(c.offset, buf.data(), c.n);
    ASSERT_TRUE(got) << c.offset;
    ASSERT_EQ(*got, c.want) << c.offset;
    // The offset is capped at the data's size because substr throws beyond it; 200000 becomes
    // 100000 and yields an empty text.
    EXPECT_EQ(buf.substr(0, *got), data.substr(size_t(std::min<int64_t>(c.offset, 100000)), c.want)) << c.offset;
  }
}

// The file stays readable, and removable, while a download holds it open.
TEST_F(fileReaderTest, sharesTheFileWithDeletion) {
  std::filesystem::path p = write("gone.dxf", "contents");
  auto f = fileReader::open(p);
  ASSERT_TRUE(f) << f.error().text();
  std::error_code ec;
  // Windows allows this only because the reader shares the file for deletion; on POSIX the data
  // lives until the last descriptor is closed.
  EXPECT_TRUE(std::filesystem::remove(p, ec)) << ec.message();
  char buf[16];
  auto got = (*f)->readAt(0, buf, sizeof buf);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(std::string(buf, *got), "contents");
}

TEST_F(fileReaderTest, refusesMissingFilesAndFolders) {
  for (const char* name : {"missing.dxf", ""}) {
    // The empty name stands for the folder itself.
    std::filesystem::path p = name[0] ? dir_ / name : dir_;
    auto f = fileReader::open(p);
    ASSERT_FALSE(f) << name;
    EXPECT_TRUE(f.error().text().starts_with("open " + utf8Of(p) + ": ")) << f.error().text();
    // A longer text than the prefix shows that the system's reason follows it.
    EXPECT_GT(f.error().text().size(), ("open " + utf8Of(p) + ": ").size()) << f.error().text();
  }
}

TEST_F(fileReaderTest, realPathIsWhatWasOpened) {
  std::filesystem::path target = write("plate.dxf", "x");
  // The expected path is resolved too, since the temporary folder may itself lie behind a link.
  auto want = realPath(target);
  ASSERT_TRUE(want) << want.error().text();
  auto f = fileReader::open(target);
  ASSERT_TRUE(f) << f.error().text();
  auto got = (*f)->realPath();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, *want);

  std::error_code ec;
  std::filesystem::create_symlink(target, dir_ / "link.dxf", ec);
  // The checks on the plain path have already run by this point.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  auto viaLink = fileReader::open(dir_ / "link.dxf");
  ASSERT_TRUE(viaLink) << viaLink.error().text();
  // The link now leads elsewhere; the open file is still the one it led to.
  std::filesystem::remove(dir_ / "link.dxf");
  std::filesystem::create_symlink(write("other.dxf", "y"), dir_ / "link.dxf");
  got = (*viaLink)->realPath();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, *want);
}

}  // namespace
}  // namespace dw
