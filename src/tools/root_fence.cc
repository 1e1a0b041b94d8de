#include "tools/root_fence.h"

#include <system_error>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/job_dirs.h"

namespace dw {

rootFence::rootFence(const std::filesystem::path& workRoot) {
  auto real = realPath(workRoot);
  if (real) {
    root_ = std::move(*real);
    return;
  }
  std::error_code ec;
  root_ = std::filesystem::absolute(workRoot, ec);
  if (ec) root_ = workRoot;
}

bool rootFence::holds(const std::filesystem::path& real) const {
  pathFlavor f = nativeFlavor();
  auto rel = relPath(f, utf8Of(root_), utf8Of(real));
  return rel && *rel != "." && *rel != ".." && !rel->starts_with(std::string("..") + pathSeparator(f));
}

std::optional<std::filesystem::path> rootFence::inside(const std::filesystem::path& p) const {
  auto real = realPath(p);
  if (!real || !holds(*real)) return std::nullopt;
  return std::move(*real);
}

result<std::filesystem::path> resolveInside(const rootFence& fence, const std::filesystem::path& jobFolder,
                                            std::string_view arg) {
  auto full = resolveIn(jobFolder, arg);
  if (!full) return full;
  if (!fence.inside(*full)) return failParam(kPathOutside);
  return full;
}

}  // namespace dw
