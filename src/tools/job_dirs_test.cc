/*
 * Checks ids, job folders and file arguments against tables of accepted and refused text.
 * Functions that take a flavour are run by Windows and POSIX rules on whatever platform the tests
 * run on; for the native ones the expected result is chosen by nativeFlavor(). Only the openJobDir
 * test touches the disk, as the other functions work on text alone. Refusals are compared by their
 * message, so a case that fails for the wrong reason is noticed.
 */
#include "tools/job_dirs.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "tools/root_fence.h"

namespace dw {
namespace {

constexpr pathFlavor kW = pathFlavor::kWindows;
constexpr pathFlavor kP = pathFlavor::kPosix;

TEST(jobIDTest, acceptsAndRefusesByThePattern) {
  std::string max64(64, 'a');
  std::string over65(65, 'a');
  // Includes both length limits, 1 and 64 characters, and a single dot at the end.
  for (const std::string& id : {std::string("plate-2026-11-25-01"), std::string("a"), std::string("7"), max64,
                                std::string("a.b.c"), std::string("plate."), std::string("A_b-C.9")}) {
    EXPECT_TRUE(validJobID(id)) << id;
  }
  // The id with a NUL is built with its length, 3; without it the string would end after "a" and
  // be a valid id.
  for (const std::string& id :
       {std::string(""), over65, std::string(".plate"), std::string("_catalog"), std::string("-x"), std::string("a b"),
        std::string("a/b"), std::string("a\\b"), std::string("a:b"), std::string("pl\xC3\xA4te"), std::string("a..b"),
        std::string("a.."), std::string("a\nb"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(validJobID(id)) << quote(id);
  }
}

TEST(jobIDTest, windowsRefusesDeviceNames) {
  // Letter case does not matter, and neither does anything after the first dot: "PRN.plate.1"
  // counts as PRN. The same ids are good by the POSIX rules.
  for (const char* id : {"CON", "con", "Nul", "aux.dxf", "PRN.plate.1", "COM0", "com9", "LPT1", "lpt9.x", "CON."}) {
    EXPECT_FALSE(validJobID(kW, id)) << id;
    EXPECT_TRUE(validJobID(kP, id)) << id;
  }
  // Near misses: a longer word, two digits after COM, no digit at all, a letter in its place, or
  // the device name after the first dot and not before it.
  for (const char* id : {"CONS", "console", "COM10", "LPT", "nul_plate", "plate.con", "COMx", "a.CON"}) {
    EXPECT_TRUE(validJobID(kW, id)) << id;
  }
  // The general pattern still applies under the Windows rules.
  EXPECT_FALSE(validJobID(kW, "a..b"));
}

TEST(jobDirTest, deviceNamesAreNoJobFoldersOnWindows) {
  config cfg;
  cfg.WorkRoot = nativeFlavor() == kW ? "C:\\ZEM\\work" : "/srv/work";
  for (const char* id : {"CON", "nul.txt", "com1", "LPT9.plate"}) {
    auto got = jobDir(cfg, id);
    // jobDir takes no flavour and follows the platform, so the same ids are refused on Windows and
    // accepted elsewhere.
    if (nativeFlavor() == kW) {
      ASSERT_FALSE(got) << id;
      // A plain error has no paramMessage, so the pointer is checked before it is read below.
      ASSERT_NE(got.error().paramMessage(), nullptr) << id;
      EXPECT_EQ(*got.error().paramMessage(), kBadJobID) << id;
    } else {
      EXPECT_TRUE(got) << id;
    }
  }
}

TEST(jobDirTest, joinsTheWorkRootAndRefusesBadIDs) {
  config cfg;
  // Doubled and trailing separators, and forward slashes on Windows, show that the joined path
  // comes out cleaned.
  cfg.WorkRoot = nativeFlavor() == kW ? "C:/ZEM//work/" : "/srv//work/";
  auto dir = jobDir(cfg, "plate-2026-11-25-01");
  ASSERT_TRUE(dir);
  EXPECT_EQ(utf8Of(*dir),
            nativeFlavor() == kW ? "C:\\ZEM\\work\\plate-2026-11-25-01" : "/srv/work/plate-2026-11-25-01");
  // "_tmp" matters here because tempDir lies in the same work root; a job of that name would share
  // its folder.
  for (const char* id : {"", "a..b", "../x", "_tmp"}) {
    auto bad = jobDir(cfg, id);
    ASSERT_FALSE(bad) << id;
    ASSERT_NE(bad.error().paramMessage(), nullptr) << id;
    EXPECT_EQ(*bad.error().paramMessage(), kBadJobID) << id;
  }
}

TEST(openJobDirTest, needsAnExistingFolder) {
  test::tempDir root;
  config cfg;
  cfg.WorkRoot = utf8Of(root.path());
  std::filesystem::create_directories(root.path() / "job-1");
  // An entry that exists but is no folder, for the second refusal below.
  test::writeFile(root.path() / "a-file", "x");
  rootFence fence(root.path());

  auto ok = openJobDir(cfg, fence, "job-1");
  ASSERT_TRUE(ok);
  // The path is the one jobDir builds, not the real path the fence finds.
  EXPECT_EQ(*ok, root.path() / "job-1");

  struct tc {
    const char* job;
    const char* text;
  } cases[] = {
      {"missing", "job \"missing\" is not open; call job_open first"},
      {"a-file", "job \"a-file\" is not open; call job_open first"},
  };
  for (const tc& c : cases) {
    auto got = openJobDir(cfg, fence, c.job);
    ASSERT_FALSE(got) << c.job;
    // No paramMessage: the id is well formed and only the state of the job is wrong, so this must
    // be a plain error.
    EXPECT_EQ(got.error().paramMessage(), nullptr) << c.job;
    EXPECT_EQ(got.error().text(), c.text) << c.job;
  }
  // A bad id is refused by jobDir before the fence is asked, so it gives the parameter error and
  // not "is not open".
  auto bad = openJobDir(cfg, fence, "a..b");
  ASSERT_FALSE(bad);
  ASSERT_NE(bad.error().paramMessage(), nullptr);
  EXPECT_EQ(*bad.error().paramMessage(), kBadJobID);
}

// The argument is a std::string because some cases hold a NUL character, which a plain C string
// could not carry.
struct resolveCase {
  std::string arg;
  const char* want;  // the full path, or the paramError's message
  bool ok;
};

// An ASSERT that fails here leaves only this helper: the remaining cases are skipped, but the
// calling test goes on. The label names the argument and the flavour, since the same table runs
// under both.
void checkResolve(pathFlavor f, const char* folder, const std::vector<resolveCase>& cases) {
  for (const resolveCase& c : cases) {
    auto got = resolveInFlavor(f, folder, c.arg);
    std::string label = quote(c.arg) + (f == kW ? " (windows)" : " (posix)");
    if (c.ok) {
      ASSERT_TRUE(got) << label << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << label;
    } else {
      ASSERT_FALSE(got) << label << " gave " << *got;
      ASSERT_NE(got.error().paramMessage(), nullptr) << label;
      EXPECT_EQ(*got.error().paramMessage(), c.want) << label;
    }
  }
}

// Arguments that every flavour refuses the same way.
std::vector<resolveCase> refusedEverywhere() {
  // Both separators count in every flavour, so "a\\..\\..\\x" climbs out under POSIX too: one
  // level down, back to the folder, then above it. The blanks in the second case include U+3000,
  // so trimming is not limited to ASCII. "C:x" is refused even on POSIX, and "a/.." because it
  // ends at the job folder itself. For "\xC3\xA9:x" the colon is the second character but the
  // third byte.
  return {
      {"", kPathRequired, false},
      {" \t\xE3\x80\x80 ", kPathRequired, false},
      {"..", kPathOutside, false},
      {"../x", kPathOutside, false},
      {"..\\x", kPathOutside, false},
      {" ../x ", kPathOutside, false},
      {"a/../../x", kPathOutside, false},
      {"a\\..\\..\\x", kPathOutside, false},
      {"a/b/../../../x", kPathOutside, false},
      {"../job/x", kPathOutside, false},
      {".", kPathOutside, false},
      {"./", kPathOutside, false},
      {"a/..", kPathOutside, false},
      {"a/./../.", kPathOutside, false},
      {std::string("a\0b", 3), kPathOutside, false},
      {std::string("\0", 1), kPathOutside, false},
      {"C:x", kPathNotRelative, false},
      {"C:\\x", kPathNotRelative, false},
      {"c:/x", kPathNotRelative, false},
      {"\xC3\xA9:x", kPathNotRelative, false},
      {"\\\\server\\share\\x", kPathNotRelative, false},
      {"\\\\?\\C:\\x", kPathNotRelative, false},
      {"\\\\.\\pipe\\x", kPathNotRelative, false},
      {"/etc/passwd", kPathNotRelative, false},
      {"\\x", kPathNotRelative, false},
      {"//x", kPathNotRelative, false},
  };
}

TEST(resolveInTest, windowsFlavour) {
  const char* job = "C:\\ZEM\\work\\job-1";
  std::string deep;
  // Sixty levels down, to show that depth alone is no reason to refuse a path.
  for (int i = 0; i < 60; i++) deep += "d" + std::to_string(i) + "/";
  std::string deepWant = job;
  for (int i = 0; i < 60; i++) deepWant += "\\d" + std::to_string(i);
  std::string deepOut = deep;
  // One ".." more than there are levels: 60 down and 61 up ends one above the job folder.
  for (int i = 0; i < 61; i++) deepOut += "../";
  deepOut += "x";

  auto cases = refusedEverywhere();
  // Accepted paths come out with backslashes whichever separator was given. "..plate.dxf" is an
  // ordinary name, as only an element that is exactly ".." climbs. A colon is refused in any
  // element, a device name only in the last. "lpt3 .png" still counts as a device despite the
  // blank before the dot, and "a/.. /b" is refused because ".. " holds nothing but dots and
  // blanks.
  std::vector<resolveCase> more = {
      {"plate.dxf", "C:\\ZEM\\work\\job-1\\plate.dxf", true},
      {" plate.dxf\t", "C:\\ZEM\\work\\job-1\\plate.dxf", true},
      {"out/parts/a.dxf", "C:\\ZEM\\work\\job-1\\out\\parts\\a.dxf", true},
      {"out\\parts/a.dxf", "C:\\ZEM\\work\\job-1\\out\\parts\\a.dxf", true},
      {"out/../plate.dxf", "C:\\ZEM\\work\\job-1\\plate.dxf", true},
      {"a//b", "C:\\ZEM\\work\\job-1\\a\\b", true},
      {"..plate.dxf", "C:\\ZEM\\work\\job-1\\..plate.dxf", true},
      {"..\xC3\xA4", "C:\\ZEM\\work\\job-1\\..\xC3\xA4", true},
      {"sub/..x/y", "C:\\ZEM\\work\\job-1\\sub\\..x\\y", true},
      {"PLATE.DXF", "C:\\ZEM\\work\\job-1\\PLATE.DXF", true},
      {"console.dxf", "C:\\ZEM\\work\\job-1\\console.dxf", true},
      {"CON\\plate.dxf", "C:\\ZEM\\work\\job-1\\CON\\plate.dxf", true},
      {"plate.dxf:hidden.dxf", kPathOutside, false},
      {"plate.dxf::$DATA", kPathOutside, false},
      {"sub/a:b/plate.dxf", kPathOutside, false},
      {"sub\\plate.dxf:", kPathOutside, false},
      {"CON", kPathOutside, false},
      {"sub/nul.dxf", kPathOutside, false},
      {"Com1.", kPathOutside, false},
      {"lpt3 .png", kPathOutside, false},
      {"...", kPathOutside, false},
      {"a/.. /b", kPathOutside, false},
      {". ./x", kPathOutside, false},
  };
  // Appended to the shared refusals, so these run by the Windows rules as well.
  cases.insert(cases.end(), more.begin(), more.end());
  checkResolve(kW, job, cases);

  auto deepGot = resolveInFlavor(kW, job, deep + "x");
  ASSERT_TRUE(deepGot);
  EXPECT_EQ(*deepGot, deepWant + "\\x");
  auto outGot = resolveInFlavor(kW, job, deepOut);
  ASSERT_FALSE(outGot);
  EXPECT_EQ(*outGot.error().paramMessage(), kPathOutside);
}

TEST(resolveInTest, posixFlavour) {
  const char* job = "/srv/work/job-1";
  auto cases = refusedEverywhere();
  // A backslash still separates elements here, but colons, device names and "..." are ordinary
  // names.
  std::vector<resolveCase> more = {
      {"plate.dxf", "/srv/work/job-1/plate.dxf", true},
      {"out/parts/a.dxf", "/srv/work/job-1/out/parts/a.dxf", true},
      {"out\\parts\\a.dxf", "/srv/work/job-1/out/parts/a.dxf", true},
      {"out/../plate.dxf", "/srv/work/job-1/plate.dxf", true},
      {"..plate.dxf", "/srv/work/job-1/..plate.dxf", true},
      {"CON", "/srv/work/job-1/CON", true},
      {"plate.dxf:hidden.dxf", "/srv/work/job-1/plate.dxf:hidden.dxf", true},
      {"...", "/srv/work/job-1/...", true},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  checkResolve(kP, job, cases);
}

TEST(resolveInTest, nativeGivesAPathInsideTheFolder) {
  // This folder is never created: resolveIn works on the text of the path alone.
  std::filesystem::path folder = pathOf(nativeFlavor() == kW ? "C:\\w\\job-1" : "/w/job-1");
  auto got = resolveIn(folder, "sub/plate.dxf");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, folder / "sub" / "plate.dxf");
  // Aims at a neighbouring job, which lies inside the work root but outside this job's folder.
  auto out = resolveIn(folder, "../job-2/x");
  ASSERT_FALSE(out);
  EXPECT_EQ(*out.error().paramMessage(), kPathOutside);
  // On Windows this would write a stream of plate.dxf that no listing shows.
  auto stream = resolveIn(folder, "plate.dxf:hidden.dxf");
  // The colon is refused only by the Windows rules; elsewhere it is part of the file name.
  if (nativeFlavor() == kW) {
    ASSERT_FALSE(stream);
    EXPECT_EQ(*stream.error().paramMessage(), kPathOutside);
  } else {
    ASSERT_TRUE(stream);
    EXPECT_EQ(*stream, folder / "plate.dxf:hidden.dxf");
  }
}

}  // namespace
}  // namespace dw
