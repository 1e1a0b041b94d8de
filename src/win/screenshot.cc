#include "win/screenshot.h"

#include <chrono>

#include "base/text.h"
#include "base/time.h"
#include "base/tool_result.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "win/powershell.h"

namespace dw {
namespace {

constexpr size_t kTailBytes = 2000;
constexpr auto kCaptureLimit = std::chrono::seconds(60);

// PowerShell ends a single-quoted string at any of these, and reads two in a row as one.
std::string quotePS(const std::string& s) {
  static const std::string_view typographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '\'') {
      out += "''";
      i++;
      continue;
    }
    bool doubled = false;
    for (std::string_view q : typographic) {
      if (std::string_view(s).substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out.push_back(s[i++]);
  }
  return out;
}

}  // namespace

std::string screenshotScript(int maxWidth, const std::string& path) {
  std::string s =
      "\n"
      "Add-Type -AssemblyName System.Windows.Forms, System.Drawing\n"
      "$b = [System.Windows.Forms.SystemInformation]::VirtualScreen\n"
      "$bmp = New-Object System.Drawing.Bitmap $b.Width, $b.Height\n"
      "$g = [System.Drawing.Graphics]::FromImage($bmp)\n"
      "$g.CopyFromScreen($b.Left, $b.Top, 0, 0, $bmp.Size)\n"
      "$g.Dispose()\n"
      "$max = ";
  s += std::to_string(maxWidth);
  s += "\n"
       "if ($bmp.Width -gt $max) {\n"
       "  $h = [int]($bmp.Height * $max / $bmp.Width)\n"
       "  $small = New-Object System.Drawing.Bitmap $bmp, $max, $h\n"
       "  $bmp.Dispose(); $bmp = $small\n"
       "}\n"
       "$bmp.Save('";
  s += quotePS(path);
  s += "', [System.Drawing.Imaging.ImageFormat]::Png)\n"
       "\"$($bmp.Width)x$($bmp.Height)\"\n"
       "$bmp.Dispose()\n";
  return s;
}

result<json> winScreenshot(const config& cfg, const context& ctx, int maxWidth) {
  std::string name = "desktop-" + localFileStamp(wallClock::now()) + ".png";
  std::string path = joinPath(nativeFlavor(), joinPath(nativeFlavor(), cfg.LogDir, "shots"), name);
  context deadline = ctx.withTimeout(kCaptureLimit);

  spawnOptions opts = encodedPS(screenshotScript(maxWidth, path));
  opts.err = output::kMerged;
  runResult r = run(opts, deadline);
  if (!r.ok()) {
    return textResult("screenshot failed (is the gateway running in the desktop session?): " + r.failure + "\n" +
                          outputTail(r.out, kTailBytes),
                      true);
  }

  auto png = readFileText(pathOf(path));
  if (!png) return std::unexpected(png.error());
  json items = json::array();
  items.push_back(textItem("Desktop " + std::string(trimSpace(r.out)) + ", saved as " + path));
  items.push_back(imageItem(*png));
  return json{{"content", std::move(items)}};
}

}  // namespace dw
