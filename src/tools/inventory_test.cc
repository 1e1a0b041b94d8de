/*
 * Builds small trees in a temporary folder, runs listFiles or fileSHA on them and compares names,
 * sizes, times and hashes with fixed expectations. The temporary folder serves as both the scanned
 * folder and the fence, so a file is dropped here for what it is and not for lying outside. Where
 * a test depends on symbolic links or on permissions, it first tries them out and skips if the
 * platform or the user does not give the needed behaviour.
 */
#include "tools/inventory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/text.h"
#include "base/time.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tools/root_fence.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

// The SHA-256 of zero bytes. It keeps an empty file that was read apart from a file that could not
// be read, which gives "".
constexpr const char* kEmptySHA = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using test::writeFile;

// Keeps the order of the listing, so a comparison with the result checks the sorting as well as
// the selection.
std::vector<std::string> names(const std::vector<fileInfo>& files) {
  std::vector<std::string> out;
  for (const fileInfo& f : files) out.push_back(f.Name);
  return out;
}

TEST(fileSHATest, hashesContentAndGivesEmptyForWhatCannotBeRead) {
  test::tempDir root;
  writeFile(root.path() / "abc", "abc");
  writeFile(root.path() / "empty", "");
  EXPECT_EQ(fileSHA(root.path() / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(fileSHA(root.path() / "empty"), kEmptySHA);
  // A missing file and a folder both give "" and not kEmptySHA, so a failed read cannot pass for
  // an empty file.
  EXPECT_EQ(fileSHA(root.path() / "missing"), "");
  EXPECT_EQ(fileSHA(root.path()), "");
}

TEST(listFilesTest, walksDepthFirstAndSortsByNameBytes) {
  test::tempDir root;
  // Each file holds its own relative name as content, so its size must equal the byte length of
  // Name: 9 for "sub/x.dxf". An entry ending in "/" becomes an empty folder, which must leave no
  // trace in the listing.
  for (const char* n :
       {"b.dxf", "a.dxf", "sub/x.dxf", "sub.dxf", "sub/inner/y", "C.DXF", "\xC3\xA4.dxf", "sub/empty/"}) {
    if (std::string(n).ends_with("/")) {
      fs::create_directories(root.path() / pathOf(n));
    } else {
      writeFile(root.path() / pathOf(n), n);
    }
  }
  std::vector<fileInfo> files = listFiles(root.path(), rootFence(root.path()));
  // Byte order puts "C" (0x43) before "a" (0x61), "sub.dxf" before "sub/inner/y" because "."
  // (0x2E) is below "/" (0x2F), and the name starting with 0xC3 after all ASCII names.
  EXPECT_EQ(names(files), (std::vector<std::string>{"C.DXF", "a.dxf", "b.dxf", "sub.dxf", "sub/inner/y", "sub/x.dxf",
                                                    "\xC3\xA4.dxf"}));
  for (const fileInfo& f : files) {
    EXPECT_EQ(f.Size, int64_t(f.Name.size())) << f.Name;
    EXPECT_EQ(f.SHA256.size(), 64u) << f.Name;
  }
  // A folder that cannot be opened gives the same empty list as one without entries; the caller
  // sees no error.
  EXPECT_TRUE(listFiles(root.path() / "missing", rootFence(root.path())).empty());
  EXPECT_TRUE(listFiles(root.path() / "sub" / "empty", rootFence(root.path())).empty());
}

TEST(listFilesTest, capAppliesInWalkOrderBeforeSorting) {
  test::tempDir root;
  char name[32];
  // As many files as kListCap, so the folder "a" alone fills the list and whatever is walked after
  // it is dropped.
  for (int i = 0; i < 500; i++) {
    // The zero padding makes byte order equal to number order, so f000 and f499 are the first and
    // last names.
    snprintf(name, sizeof name, "a/f%03d", i);
    writeFile(root.path() / pathOf(name), "");
  }
  writeFile(root.path() / "a.dxf", "");
  writeFile(root.path() / "b.dxf", "");
  std::vector<fileInfo> files = listFiles(root.path(), rootFence(root.path()));
  ASSERT_EQ(files.size(), kListCap);
  // "a" is walked before "a.dxf", although "a.dxf" sorts first ("." before "/").
  EXPECT_EQ(files.front().Name, "a/f000");
  // Both files beside the folder came too late in the walk. Had the sort come before the cap,
  // "a.dxf" would be at the front.
  EXPECT_EQ(files.back().Name, "a/f499");
}

TEST(listFilesTest, largeFilesHaveNoHash) {
  test::tempDir root;
  // The sizes lie on both sides of the limit: exactly kHashLimit bytes are still hashed, one byte
  // more is not.
  struct tc {
    const char* name;
    int64_t size;
    const char* sha;
  } cases[] = {
      {"at-limit.bin", kHashLimit, "254bcc3fc4f27172636df4bf32de9f107f620d559b20d760197e452b97453917"},
      {"above-limit.bin", kHashLimit + 1, ""},
      {"big.bin", 200LL << 20, ""},
  };
  for (const tc& c : cases) {
    writeFile(root.path() / c.name, "");
    // Growing the file this way fills it with zero bytes, so the expected hash is that of
    // 134217728 zeros and no large buffer is needed.
    fs::resize_file(root.path() / c.name, uintmax_t(c.size));
  }
  std::vector<fileInfo> files = listFiles(root.path(), rootFence(root.path()));
  ASSERT_EQ(files.size(), 3u);
  for (const tc& c : cases) {
    // Looked up by name, since the listing is sorted and "above-limit.bin" comes before
    // "at-limit.bin".
    auto it = std::find_if(files.begin(), files.end(), [&](const fileInfo& f) { return f.Name == c.name; });
    ASSERT_NE(it, files.end()) << c.name;
    EXPECT_EQ(it->Size, c.size) << c.name;
    EXPECT_EQ(it->SHA256, c.sha) << c.name;
  }
}

TEST(listFilesTest, modifiedIsTheFileTimeInLocalRFC3339) {
  test::tempDir root;
  writeFile(root.path() / "plate.dxf", "x");
  auto when = wallClock::time_point(std::chrono::seconds(1764061509));
  // The file time lies 700 ms after the whole second, yet the text must be that of the second
  // itself: the fraction is dropped, not rounded up. The expected text comes from rfc3339 too, so
  // the test does not depend on the time zone.
  fs::last_write_time(root.path() / "plate.dxf",
                      std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(when) +
                                                        std::chrono::milliseconds(700)));
  std::vector<fileInfo> files = listFiles(root.path(), rootFence(root.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Modified, rfc3339(when));
}

TEST(listFilesTest, linksStandForTheirTargetAndLinkedFoldersAreNotEntered) {
  test::tempDir root;
  writeFile(root.path() / "real/plate.dxf", "abc");
  std::error_code ec;
  fs::create_symlink(root.path() / "real/plate.dxf", root.path() / "link.dxf", ec);
  // Creating links can need a privilege. The first attempt decides on the skip; once it has
  // worked, the later ones must work too.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_directory_symlink(root.path() / "real", root.path() / "loop", ec);
  ASSERT_FALSE(ec);
  fs::create_symlink(root.path() / "gone", root.path() / "broken", ec);
  ASSERT_FALSE(ec);
  std::vector<fileInfo> files = listFiles(root.path(), rootFence(root.path()));
  // The file link is listed under its own name with the size and hash of its target. The folder
  // link "loop" gives neither an entry nor a "loop/plate.dxf", and "broken" is left out because
  // its target does not exist.
  EXPECT_EQ(names(files), (std::vector<std::string>{"link.dxf", "real/plate.dxf"}));
  EXPECT_EQ(files[0].Size, 3);
  EXPECT_EQ(files[0].SHA256, files[1].SHA256);
}

TEST(listFilesTest, unreadableFileIsListedWithoutHash) {
  test::tempDir root;
  writeFile(root.path() / "secret.dxf", "abc");
  fs::permissions(root.path() / "secret.dxf", fs::perms::none);
  // Some users, such as root on POSIX, can open the file whatever its permissions, so only a real
  // attempt tells whether the test means anything.
  if (std::FILE* f = std::fopen(utf8Of(root.path() / "secret.dxf").c_str(), "rb")) {
    std::fclose(f);
    fs::permissions(root.path() / "secret.dxf", fs::perms::owner_all);
    GTEST_SKIP() << "permissions do not keep this user out";
  }
  std::vector<fileInfo> files = listFiles(root.path(), rootFence(root.path()));
  // Restored before the assertions, because a failing ASSERT leaves the function at once.
  fs::permissions(root.path() / "secret.dxf", fs::perms::owner_all);
  ASSERT_EQ(files.size(), 1u);
  // The size comes from the file's metadata and needs no right to read the content, so only the
  // hash is missing.
  EXPECT_EQ(files[0].Size, 3);
  EXPECT_EQ(files[0].SHA256, "");
}

TEST(fileJSONTest, keyOrderAndOmission) {
  fileInfo f{"sub/plate.dxf", 42, "2026-11-25T10:00:00+01:00", kEmptySHA};
  EXPECT_EQ(writeJSON(fileJSON(f)),
            std::string(R"({"name":"sub/plate.dxf","size":42,"modified":"2026-11-25T10:00:00+01:00","sha256":")") +
                kEmptySHA + "\"}");
  // An empty hash removes the key altogether; it is not written as "".
  f.SHA256.clear();
  EXPECT_EQ(writeJSON(fileJSON(f)), R"({"name":"sub/plate.dxf","size":42,"modified":"2026-11-25T10:00:00+01:00"})");
  EXPECT_EQ(writeJSON(filesJSON({})), "null");
}

}  // namespace
}  // namespace dw
