/*
 * Checks the facts against the machine the tests run on, so most expectations are bounds or
 * agreement with a second source, not fixed values.
 */
#include "platform/system_facts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace dw {
namespace {

TEST(systemFactsTest, namesAreThere) {
  std::string host = hostName();
  EXPECT_FALSE(host.empty());
  // A buffer returned at its full size, not cut to the name's length, would show up as a NUL here.
  EXPECT_EQ(host.find('\0'), std::string::npos);
  std::string user = userName();
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(user.find('\0'), std::string::npos);
  EXPECT_GT(processId(), 0);
}

TEST(systemFactsTest, uptimeMovesOn) {
  uint64_t a = uptimeMillis();
  EXPECT_GT(a, 0u);
  uint64_t b = uptimeMillis();
  // Both readings can fall in the same millisecond, so equal is allowed.
  EXPECT_GE(b, a);
}

TEST(systemFactsTest, diskFree) {
  double root = diskFreeGB(systemDriveRoot());
  EXPECT_GT(root, 0);
  // The length is given because the literal alone would end at its NUL and name just "x".
  EXPECT_EQ(diskFreeGB(std::string("x\0y", 3)), -1);
  std::string missing = (std::filesystem::temp_directory_path() / "dw-no-such-folder" / "deeper").string();
  EXPECT_EQ(diskFreeGB(missing), -1);
#ifdef _WIN32
  EXPECT_EQ(systemDriveRoot(), "C:\\");
#else
  EXPECT_EQ(systemDriveRoot(), "/");
#endif
}

#ifndef _WIN32
TEST(systemFactsTest, sessionIdNeedsADisplay) {
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::string wayland = std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : "";
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(sessionId(), 0u);
  // One of the two variables is enough for a session id.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_EQ(sessionId(), static_cast<uint32_t>(getsid(0)));
  unsetenv("WAYLAND_DISPLAY");
  if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
  if (!wayland.empty()) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}
#endif

}  // namespace
}  // namespace dw
