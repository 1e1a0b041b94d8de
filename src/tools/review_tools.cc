#include "tools/review_tools.h"

#include <atomic>
#include <system_error>

#include "base/text.h"
#include "base/time.h"
#include "base/tool_result.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tools/job_dirs.h"
#include "tools/root_fence.h"

namespace dw {
namespace {

// Removes the temporary PNG on every way out; a file that was never written is no failure.
class removeOnExit {
 public:
  explicit removeOnExit(std::filesystem::path p) : p_(std::move(p)) {}
  ~removeOnExit() {
    std::error_code ec;
    std::filesystem::remove(p_, ec);
  }
  removeOnExit(const removeOnExit&) = delete;
  removeOnExit& operator=(const removeOnExit&) = delete;

 private:
  std::filesystem::path p_;
};

runResult runCLI(const toolDeps& d, const context& ctx, const std::filesystem::path& folder,
                 std::vector<std::string> args) {
  spawnOptions opts;
  opts.argv.push_back(d.cfg.DraftmillCLI);
  for (std::string& a : args) opts.argv.push_back(std::move(a));
  opts.workDir = folder;
  opts.hidden = true;
  opts.in = input::kNull;
  opts.out = output::kPipe;
  opts.err = output::kMerged;
  return run(opts, ctx.withTimeout(kReviewTimeout));
}

// A file with other names may be one of a file outside the work root, which the tool would read all the same.
std::unexpected<error> noFile(const std::string& job, const std::string& file) {
  return fail("no file " + quote(file) + " in job " + quote(job));
}

std::string failureOf(const runResult& r) {
  if (!r.failure.empty()) return r.failure;
  return exitText(r.exitCode == 0 ? 1 : r.exitCode);
}

}  // namespace

std::filesystem::path renderPNGPath(const config& cfg) {
  static std::atomic<uint64_t> counter{0};
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wallClock::now().time_since_epoch()).count();
  std::string name = "review-" + std::to_string(ns) + "-" + std::to_string(++counter) + ".png";
  return pathOf(cfg.LogDir) / "shots" / pathOf(name);
}

result<json> reviewInspect(toolDeps& d, const context& ctx, const std::string& job, const std::string& file) {
  auto folder = openJobDir(d.cfg, d.fence, job);
  if (!folder) return std::unexpected(folder.error());
  auto fenced = fencedFile::open(d.fence, *folder, file);
  if (!fenced) return std::unexpected(fenced.error());
  const std::filesystem::path& full = (*fenced)->path();
  if ((*fenced)->otherNames()) return noFile(job, file);

  runResult r = runCLI(d, ctx, *folder, {"info", utf8Of(full)});
  std::string text = outputTail(r.out, kInspectTail);
  if (!r.ok()) return textResult("draftmill-cli info failed: " + failureOf(r) + "\n" + text, true);
  if (!(*fenced)->readInside()) return failParam(kPathOutside);
  return textResult(std::move(text));
}

result<json> reviewRender(toolDeps& d, const context& ctx, const std::string& job, const std::string& file) {
  auto folder = openJobDir(d.cfg, d.fence, job);
  if (!folder) return std::unexpected(folder.error());
  auto fenced = fencedFile::open(d.fence, *folder, file);
  if (!fenced) return std::unexpected(fenced.error());
  const std::filesystem::path& full = (*fenced)->path();
  if ((*fenced)->otherNames()) return noFile(job, file);

  std::filesystem::path png = renderPNGPath(d.cfg);
  removeOnExit cleanup(png);
  runResult r = runCLI(d, ctx, *folder, {"convert", utf8Of(full), utf8Of(png)});
  if (!r.ok()) {
    return textResult("draftmill-cli convert failed: " + failureOf(r) + "\n" + outputTail(r.out, kRenderTail), true);
  }
  if (!(*fenced)->readInside()) return failParam(kPathOutside);
  auto bytes = readFileText(png);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text = "Rendered " + file + " (" + std::to_string(bytes->size()) + " bytes PNG).";
  return json{{"content", json::array({textItem(std::move(text)), imageItem(*bytes)})}};
}

}  // namespace dw
