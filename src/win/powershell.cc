#include "win/powershell.h"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "base/text.h"
#include "base/tool_result.h"

namespace dw {
namespace {

constexpr size_t kTailBytes = 32000;
// The longest command line that Windows starts, without its terminating NUL.
constexpr size_t kPSCommandLineLimit = 32766;

void putUnit(std::string& out, uint16_t u) {
  out.push_back(char(u & 0xFF));
  out.push_back(char(u >> 8));
}

// Every argument of the line is ASCII, so its bytes count its characters; none needs quotes.
size_t psCommandLineLength(const spawnOptions& o) {
  size_t n = 0;
  for (const std::string& a : o.argv) n += a.size() + 1;
  return n - 1;
}

}  // namespace

std::string encodeCommand(const std::string& script) {
  std::string text(kPSPreamble);
  text += script;
  std::string units;
  units.reserve(text.size() * 2);
  for (char32_t cp : decodeUTF8(text)) {
    if (cp > 0xFFFF) {
      uint32_t v = uint32_t(cp) - 0x10000;
      putUnit(units, uint16_t(0xD800 | (v >> 10)));
      putUnit(units, uint16_t(0xDC00 | (v & 0x3FF)));
    } else {
      putUnit(units, uint16_t(cp));
    }
  }
  return base64(units);
}

spawnOptions encodedPS(const std::string& script) {
  spawnOptions o;
  o.argv = {"powershell.exe", "-NoProfile",      "-NonInteractive",    "-ExecutionPolicy",
            "Bypass",         "-EncodedCommand", encodeCommand(script)};
  o.hidden = true;
  o.in = input::kNull;
  return o;
}

result<json> winPowerShell(const config& cfg, const context& ctx, const std::string& script, double seconds) {
  if (trimSpace(script).empty()) return failParam("script is required");
  spawnOptions opts = encodedPS(script);
  // Windows would refuse a longer line, and Wine would run it cut short.
  if (size_t n = psCommandLineLength(opts); n > kPSCommandLineLimit) {
    spawnOptions empty = encodedPS("");
    size_t room = (kPSCommandLineLimit - psCommandLineLength(empty) + empty.argv.back().size()) / 4 * 3 / 2;
    return failParam("script is too long: its command line would take " + std::to_string(n) +
                     " characters, and Windows takes at most " + std::to_string(kPSCommandLineLimit) +
                     ", room for a script of " + std::to_string(room - kPSPreamble.size()) +
                     " characters (UTF-16 units)");
  }
  context deadline = ctx.withTimeout(std::chrono::nanoseconds(int64_t(seconds * 1e9)));

  opts.workDir = pathOf(cfg.WorkRoot);
  opts.err = output::kMerged;
  auto start = steadyClock::now();
  runResult r = run(opts, deadline);

  char head[96];
  if (r.started) {
    // A non-zero status is reported as Windows gives it, an unsigned 32-bit number.
    uint32_t code = uint32_t(r.exitCode);
    double elapsed = std::chrono::duration<double>(steadyClock::now() - start).count();
    snprintf(head, sizeof head, "exit code %" PRIu32 " (%.1fs)\n", code, elapsed);
    return textResult(head + outputTail(r.out, kTailBytes), code != 0);
  }
  if (deadline.done()) {
    snprintf(head, sizeof head, "timed out after %.0fs\n", seconds);
    return textResult(head + outputTail(r.out, kTailBytes), true);
  }
  return fail(r.failure);
}

}  // namespace dw
