#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

using namespace std::chrono_literals;

TEST(appendFileWin32Test, waitsBrieflyForAReaderThatSharesNoWriting) {
  // Some log viewers and backup tools open a file for reading and share only reading.
  struct tc {
    std::chrono::milliseconds held;
    bool written;
  } cases[] = {{200ms, true}, {1500ms, false}};
  for (const tc& c : cases) {
    test::tempDir dir;
    std::filesystem::path log = dir.path() / "events.jsonl";
    test::writeFile(log, "first\n");
    HANDLE reader = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread release([&] {
      std::this_thread::sleep_for(c.held);
      CloseHandle(reader);
    });
    auto got = appendFile(log, "second\n");
    release.join();
    EXPECT_EQ(bool(got), c.written) << c.held.count() << " ms";
    EXPECT_EQ(test::readFile(log), c.written ? "first\nsecond\n" : "first\n") << c.held.count() << " ms";
  }
}

// A folder 300 characters deep, ready for a file.
std::filesystem::path deepFolder(const test::tempDir& dir) {
  std::filesystem::path deep = dir.path();
  for (int i = 0; i < 6; i++) deep /= std::string(50, char('a' + i));
  return deep;
}

// Paths of 260 characters and more: the gateway's own file calls take them whole, with or without long paths
// enabled on the machine. Wine takes such paths without the "\\?\" form, so only Windows tells before from after.
TEST(longPathWin32Test, filesBeyondMaxPathWork_onWindows) {
  test::tempDir dir;
  std::filesystem::path deep = deepFolder(dir);
  std::filesystem::path file = deep / "plate.dxf";
  ASSERT_GE(file.wstring().size(), 300u);
  ASSERT_TRUE(makeDirs(deep));
  ASSERT_TRUE(appendFile(file, "0\nSECTION\n"));
  ASSERT_TRUE(replaceFile(deep / "job.json", "{}", deep));
  EXPECT_EQ(linkCountOf(file), std::optional<uint64_t>(1));
  std::string read;
  ASSERT_TRUE(readBlocks(file, 4, [&](const char* p, size_t n) { read.append(p, n); }));
  EXPECT_EQ(read, "0\nSECTION\n");
}

// Wine's GetFinalPathNameByHandleW fails on such a path whatever the buffer ("More data available").
TEST(longPathWin32Test, realPathBeyondMaxPath_onWindows) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll && GetProcAddress(ntdll, "wine_get_version")) GTEST_SKIP() << "Wine cannot name a handle this long";
  test::tempDir dir;
  std::filesystem::path deep = deepFolder(dir);
  ASSERT_TRUE(makeDirs(deep));
  ASSERT_TRUE(appendFile(deep / "plate.dxf", "x"));
  auto base = realPath(dir.path());
  ASSERT_TRUE(base) << base.error().text();
  auto real = realPath(deep / "plate.dxf");
  ASSERT_TRUE(real) << real.error().text();
  EXPECT_EQ(*real, *base / deep.lexically_relative(dir.path()) / "plate.dxf");
}

}  // namespace
}  // namespace dw
