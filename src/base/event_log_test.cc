#include "base/event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dw {
namespace {

// What the fake append was handed, and whether it fails; the log takes a plain function.
std::vector<std::string> appended;
bool appendFails = false;

result<void> fakeAppend(const std::filesystem::path&, std::string_view line) {
  if (appendFails) return fail("open: the file is in use");
  appended.emplace_back(line);
  return {};
}

TEST(eventLogTest, lostLinesAreCountedAndSaid) {
  appended.clear();
  eventLog log("logs", fakeAppend);
  appendFails = false;
  log.logEvent({{"event", "start"}});
  EXPECT_EQ(appended.size(), 1u);
  EXPECT_EQ(log.lostLines(), 0u);

  appendFails = true;
  testing::internal::CaptureStderr();
  log.logEvent({{"event", "unauthorized"}});
  log.logEvent({{"event", "unauthorized"}});
  std::string err = testing::internal::GetCapturedStderr();
  appendFails = false;
  EXPECT_EQ(log.lostLines(), 2u);
  EXPECT_EQ(appended.size(), 1u);
  // Each line: "YYYY/MM/DD HH:MM:SS " and the note.
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(err.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), 2u) << err;
  for (size_t i = 0; i < lines.size(); i++) {
    ASSERT_GT(lines[i].size(), 20u) << lines[i];
    EXPECT_EQ(lines[i].substr(20),
              "event log: line lost (" + std::to_string(i + 1) + " so far): open: the file is in use");
  }
}

}  // namespace
}  // namespace dw
