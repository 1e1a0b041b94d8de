#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace dw
