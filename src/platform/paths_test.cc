#include "platform/paths.h"

#include <gtest/gtest.h>

namespace dw {
namespace {

constexpr pathFlavor kW = pathFlavor::kWindows;
constexpr pathFlavor kP = pathFlavor::kPosix;

TEST(pathsTest, cleanPathInBothFlavours) {
  struct tc {
    pathFlavor f;
    const char* in;
    const char* want;
  } cases[] = {
      {kP, "", "."},
      {kP, "/", "/"},
      {kP, "/a//b/./c/", "/a/b/c"},
      {kP, "/a/../../b", "/b"},
      {kP, "a/../../b", "../b"},
      {kP, "a\\b/c", "a\\b/c"},
      {kP, "a/..", "."},
      {kW, "C:\\ZEM\\work", "C:\\ZEM\\work"},
      {kW, "C:/ZEM//work/", "C:\\ZEM\\work"},
      {kW, "C:\\..\\x", "C:\\x"},
      {kW, "C:x\\..\\..\\y", "C:..\\y"},
      {kW, "C:", "C:."},
      {kW, "a/b\\c", "a\\b\\c"},
      {kW, "\\\\server\\share\\x\\..\\..\\y", "\\\\server\\share\\y"},
      {kW, "//server/share/x", "\\\\server\\share\\x"},
      {kW, "\\\\?\\C:\\x\\..\\y", "\\\\?\\C:\\y"},
      {kW, "\\\\?\\UNC\\srv\\sh\\x", "\\\\?\\UNC\\srv\\sh\\x"},
      {kW, "\\x\\.\\y", "\\x\\y"},
      {kW, "a\\..\\c:", ".\\c:"},
      {kW, "a/../c:x/y", ".\\c:x\\y"},
      {kW, ".\\c:", ".\\c:"},
      {kW, "C:x\\..\\d:", "C:d:"},
      {kP, "a/../c:", "c:"},
      {kW, "\\.\\:", "\\:"},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(cleanPath(c.f, c.in), c.want) << c.in << (c.f == kW ? " (windows)" : " (posix)");
    EXPECT_EQ(cleanPath(c.f, c.want), c.want) << c.want << (c.f == kW ? " (windows)" : " (posix)");
  }
}

TEST(pathsTest, volumeNameByTheWindowsRules) {
  struct tc {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\x", "C:"},
      {"c:x", "c:"},
      {"\\\\server\\share\\x", "\\\\server\\share"},
      {"\\\\server", "\\\\server"},
      {"\\\\?\\C:\\x", "\\\\?\\C:"},
      {"\\\\.\\PhysicalDrive0", "\\\\.\\PhysicalDrive0"},
      {"\\\\?\\UNC\\srv\\sh\\x", "\\\\?\\UNC\\srv\\sh"},
      {"\\x", ""},
      {"x", ""},
      {"\\:x", ""},
      {"/:", ""},
  };
  for (const tc& c : cases) EXPECT_EQ(volumeName(kW, c.in), c.want) << c.in;
  EXPECT_EQ(volumeName(kP, "C:\\x"), "");
}

TEST(pathsTest, joinPathCleansAndSkipsEmptyParts) {
  EXPECT_EQ(joinPath(kP, "/w/root/", "job-1"), "/w/root/job-1");
  EXPECT_EQ(joinPath(kP, "", "job-1"), "job-1");
  EXPECT_EQ(joinPath(kP, "/w", ""), "/w");
  EXPECT_EQ(joinPath(kW, "C:/ZEM/work", "job-1"), "C:\\ZEM\\work\\job-1");
  EXPECT_EQ(joinPath(kW, "C:\\", "job-1"), "C:\\job-1");
}

TEST(pathsTest, relPathComparesWindowsNamesWithoutCase) {
  struct tc {
    pathFlavor f;
    const char* base;
    const char* target;
    const char* want;  // nullptr: cannot be computed
  } cases[] = {
      {kP, "/w/job", "/w/job/a/b", "a/b"},          {kP, "/w/job", "/w/job", "."},
      {kP, "/w/job", "/w/other", "../other"},       {kP, "/w/job", "/w/JOB/x", "../JOB/x"},
      {kP, "/w/job", "w/job/x", nullptr},           {kP, "../a", "b", nullptr},
      {kW, "C:\\w\\job", "c:\\W\\JOB\\x", "x"},     {kW, "C:\\w\\job", "C:\\w\\other\\x", "..\\other\\x"},
      {kW, "C:\\w\\job", "D:\\w\\job\\x", nullptr}, {kW, "\\\\srv\\sh\\job", "\\\\SRV\\SH\\job\\x", "x"},
  };
  for (const tc& c : cases) {
    auto got = relPath(c.f, c.base, c.target);
    if (!c.want) {
      EXPECT_FALSE(got) << c.base << " -> " << c.target;
    } else {
      ASSERT_TRUE(got) << c.base << " -> " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " -> " << c.target;
    }
  }
}

TEST(pathsTest, climbFreeElementsNeverClimbAboveTheStart) {
  using v = std::vector<std::string>;
  EXPECT_EQ(climbFreeElements("a/b\\c"), v({"a", "b", "c"}));
  EXPECT_EQ(climbFreeElements("a//./b/../c"), v({"a", "c"}));
  EXPECT_EQ(climbFreeElements("a/.."), v{});
  EXPECT_EQ(climbFreeElements("..plate.dxf"), v{"..plate.dxf"});
  EXPECT_FALSE(climbFreeElements(".."));
  EXPECT_FALSE(climbFreeElements("a/../../a"));
  EXPECT_FALSE(climbFreeElements("a\\..\\..\\x"));
}

TEST(pathsTest, nameKeyIsTheNameAsTheFileSystemLooksItUp) {
  struct tc {
    pathFlavor f;
    const char* in;
    const char* want;
  } cases[] = {
      {kW, "plate", "plate"},    {kW, "Plate", "plate"}, {kW, "plate.", "plate"},
      {kW, "PLATE. .", "plate"}, {kW, "a.b.c", "a.b.c"}, {kW, "Pl\xC3\x84te", "pl\xC3\x84te"},
      {kP, "Plate.", "Plate."},  {kP, "plate", "plate"},
  };
  for (const tc& c : cases) {
    EXPECT_EQ(nameKey(c.f, c.in), c.want) << c.in << (c.f == kW ? " (windows)" : " (posix)");
  }
}

TEST(pathsTest, reservedDeviceNames) {
  for (const char* name : {"CON", "con", "Nul.txt", "aux.tar.gz", "PRN  ", "com1", "LPT9.dxf", "COM0", "lpt\xC2\xB9",
                           "CONIN$", "conout$.x", "NUL. .", "nul:stream", "CON .dxf"}) {
    EXPECT_TRUE(isReservedDeviceName(name)) << name;
  }
  for (const char* name : {"CONS", "console.dxf", "COM10", "LPT", "nul_plate.dxf", "plate.con", "xcon", "COMx", ""}) {
    EXPECT_FALSE(isReservedDeviceName(name)) << name;
  }
}

}  // namespace
}  // namespace dw
