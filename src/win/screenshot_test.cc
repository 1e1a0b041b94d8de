#include "win/screenshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "base/text.h"
#include "base/tool_result.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/env_var.h"
#include "support/files.h"
#include "support/powershell_standin.h"
#include "support/temp_dir.h"
#include "win/powershell.h"

namespace dw {
namespace {

TEST(screenshotScriptTest, fillsWidthAndDoublesApostrophes) {
  EXPECT_EQ(screenshotScript(1280, "C:\\ZEM\\o'neil's\\shots\\desktop-20261125-093000.png"),
            "\n"
            "Add-Type -AssemblyName System.Windows.Forms, System.Drawing\n"
            "$b = [System.Windows.Forms.SystemInformation]::VirtualScreen\n"
            "$bmp = New-Object System.Drawing.Bitmap $b.Width, $b.Height\n"
            "$g = [System.Drawing.Graphics]::FromImage($bmp)\n"
            "$g.CopyFromScreen($b.Left, $b.Top, 0, 0, $bmp.Size)\n"
            "$g.Dispose()\n"
            "$max = 1280\n"
            "if ($bmp.Width -gt $max) {\n"
            "  $h = [int]($bmp.Height * $max / $bmp.Width)\n"
            "  $small = New-Object System.Drawing.Bitmap $bmp, $max, $h\n"
            "  $bmp.Dispose(); $bmp = $small\n"
            "}\n"
            "$bmp.Save('C:\\ZEM\\o''neil''s\\shots\\desktop-20261125-093000.png', "
            "[System.Drawing.Imaging.ImageFormat]::Png)\n"
            "\"$($bmp.Width)x$($bmp.Height)\"\n"
            "$bmp.Dispose()\n");
}

TEST(screenshotScriptTest, doublesTypographicQuotesToo) {
  struct tc {
    std::string path;
    std::string inScript;
  } cases[] = {
      {"C:\\logs\\it\xE2\x80\x99s", "C:\\logs\\it\xE2\x80\x99\xE2\x80\x99s"},
      {"\xE2\x80\x98"
       "a\xE2\x80\x9A"
       "b\xE2\x80\x9B",
       "\xE2\x80\x98\xE2\x80\x98"
       "a\xE2\x80\x9A\xE2\x80\x9A"
       "b\xE2\x80\x9B\xE2\x80\x9B"},
      {"''", "''''"},
      {"\xE2\x80\x9C\"", "\xE2\x80\x9C\""},  // double quotes do not end a single-quoted string
      {"C:\\plain", "C:\\plain"},
  };
  for (const tc& c : cases) {
    std::string s = screenshotScript(640, c.path);
    EXPECT_NE(s.find("\n$max = 640\n"), std::string::npos);
    EXPECT_NE(s.find("\n$bmp.Save('" + c.inScript + "', [System.Drawing.Imaging.ImageFormat]::Png)\n"),
              std::string::npos)
        << c.path;
  }
}

using test::envVar;

constexpr const char* kFailHead = "screenshot failed (is the gateway running in the desktop session?): ";

class winScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DW_NEED_POWERSHELL_STANDIN();
    // An apostrophe in the log folder must survive the script's quoting.
    std::filesystem::path logs = root_ / "o'neil's logs";
    std::filesystem::create_directories(logs / "shots");
    cfg_.LogDir = utf8Of(logs);
  }

  test::powerShellOnPath path_;
  test::tempDir tmp_;
  std::filesystem::path root_ = tmp_.path();
  config cfg_;
};

uint32_t be32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}

TEST_F(winScreenshotTest, returnsTheSizeThePathAndTheImage) {
  auto got = winScreenshot(cfg_, context(), 1280);
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_FALSE(got->contains("isError")) << got->dump();
  const json& items = (*got)["content"];
  ASSERT_EQ(items.size(), 2u);

  std::filesystem::path shots = pathOf(cfg_.LogDir) / "shots";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(shots)) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = utf8Of(files[0].filename());
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(desktop-\d{8}-\d{6}\.png)"))) << name;
  std::string path = joinPath(nativeFlavor(), joinPath(nativeFlavor(), cfg_.LogDir, "shots"), name);

  EXPECT_EQ(items[0], textItem("Desktop 1280x720, saved as " + path));
  std::string png = test::readFile(files[0]);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(be32(png, 16), 1280u);
  EXPECT_EQ(be32(png, 20), 720u);
  EXPECT_EQ(items[1], imageItem(png));
}

TEST_F(winScreenshotTest, reportsAFailedCapture) {
  envVar noDesktop("POWERSHELL_STANDIN_NO_DESKTOP", "1");
  auto got = winScreenshot(cfg_, context(), 1280);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, textResult(std::string(kFailHead) + "exit status 1\nno interactive desktop\n", true));
}

TEST_F(winScreenshotTest, reportsAProgramThatCannotStart) {
  std::filesystem::path empty = root_ / "empty";
  std::filesystem::create_directories(empty);
  envVar nowhere("PATH", utf8Of(empty).c_str());
  runResult direct = run(encodedPS("exit 0"), context());
  ASSERT_FALSE(direct.started);

  auto got = winScreenshot(cfg_, context(), 1280);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, textResult(kFailHead + direct.failure + "\n", true));
}

}  // namespace
}  // namespace dw
