#include "tools/root_fence.h"

#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "tools/job_dirs.h"

namespace dw {

namespace {

// The rest of p after base, when p starts with the elements of base; nullopt otherwise.
std::optional<std::filesystem::path> below(const std::filesystem::path& base, const std::filesystem::path& p) {
  const auto& b = base.native();
  const auto& n = p.native();
  if (b.empty() || n.size() <= b.size() || n.compare(0, b.size(), b) != 0) return std::nullopt;
  auto isSep = [](auto c) { return c == '/' || c == std::filesystem::path::preferred_separator; };
  if (!isSep(n[b.size()]) && !isSep(b.back())) return std::nullopt;
  return std::filesystem::path(n.substr(b.size()));
}

// True when p is the clean POSIX path base, a separator and a clean relative rest: then p lies strictly inside
// base, as relPath would find at more cost.
bool cleanBelow(std::string_view base, std::string_view p) {
  if (base.empty() || base.back() == '/' || p.size() <= base.size() + 1 || !p.starts_with(base) ||
      p[base.size()] != '/' || p[base.size() + 1] == '/') {
    return false;
  }
  return cleanAlready(pathFlavor::kPosix, p.substr(base.size() + 1));
}

}  // namespace

rootFence::rootFence(const std::filesystem::path& workRoot) {
  std::error_code ec;
  named_ = std::filesystem::absolute(workRoot, ec);
  if (ec) named_ = workRoot;
  auto real = realPath(workRoot);
  if (!real) {
    root_ = named_;
    return;
  }
  root_ = std::move(*real);
  id_ = identityOf(root_);
  rootClean_ = cleanAlready(nativeFlavor(), utf8Of(root_));
}

result<std::filesystem::path> rootFence::resolve(const std::filesystem::path& p, bool* isFolder) const {
  if (id_) {
    for (const std::filesystem::path* base : {&root_, &named_}) {
      auto rel = below(*base, p);
      if (!rel) continue;
      if (identityOf(*base) != id_) break;
      return realPathBelow(root_, rel->relative_path(), isFolder);
    }
  }
  auto real = realPath(p);
  if (real && isFolder) {
    std::error_code ec;
    *isFolder = std::filesystem::is_directory(*real, ec) && !ec;
  }
  return real;
}

bool rootFence::holds(const std::filesystem::path& real) const {
  pathFlavor f = nativeFlavor();
  if (rootClean_ && cleanBelow(utf8Of(root_), utf8Of(real))) return true;
  auto rel = relPath(f, utf8Of(root_), utf8Of(real));
  return rel && *rel != "." && *rel != ".." && !rel->starts_with(std::string("..") + pathSeparator(f));
}

std::optional<std::filesystem::path> rootFence::inside(const std::filesystem::path& p, bool* isFolder) const {
  auto real = resolve(p, isFolder);
  if (!real || !holds(*real)) return std::nullopt;
  return std::move(*real);
}

bool hardLinked(const std::filesystem::path& p) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::status(p, ec)) || ec) return false;
  return regularFileHardLinked(p);
}

bool regularFileHardLinked(const std::filesystem::path& p) {
  auto n = linkCountOf(p);
  return !n || *n > 1;
}

result<std::filesystem::path> resolveInside(const rootFence& fence, const std::filesystem::path& jobFolder,
                                            std::string_view arg) {
  auto full = resolveIn(jobFolder, arg);
  if (!full) return full;
  auto real = fence.inside(*full);
  if (!real) return failParam(kPathOutside);
  return std::move(*real);
}

namespace {

std::function<void(fenceStage)>& fenceHook() {
  static std::function<void(fenceStage)> hook;
  return hook;
}

void atStage(fenceStage s) {
  if (fenceHook()) fenceHook()(s);
}

}  // namespace

void setFenceHookForTest(std::function<void(fenceStage)> hook) { fenceHook() = std::move(hook); }

namespace {

// p, a real path inside the fence, as the folder it lies in relative to the work root and its last element.
std::optional<std::pair<std::filesystem::path, std::string>> splitBelowRoot(const rootFence& fence,
                                                                            const std::filesystem::path& p) {
  auto rel = relPath(nativeFlavor(), utf8Of(fence.root()), utf8Of(p));
  if (!rel) return std::nullopt;
  std::filesystem::path relFile = pathOf(*rel);
  return std::make_pair(relFile.parent_path(), utf8Of(relFile.filename()));
}

}  // namespace

result<std::string> readInside(const rootFence& fence, const std::filesystem::path& p, uint64_t* links) {
  auto real = fence.inside(p);
  auto parts = real ? splitBelowRoot(fence, *real) : std::nullopt;
  if (!parts) return fail(utf8Of(p) + " lies outside the work root");
  atStage(fenceStage::kChecked);
  auto hold = folderHold::open(fence.root(), parts->first);
  if (!hold) return std::unexpected(hold.error());
  return (*hold)->readText(parts->second, links);
}

fencedFile::fencedFile(std::filesystem::path real, std::filesystem::path root, std::filesystem::path folder,
                       std::string name, std::unique_ptr<folderHold> hold, entryFacts before)
    : real_(std::move(real)),
      root_(std::move(root)),
      folder_(std::move(folder)),
      name_(std::move(name)),
      hold_(std::move(hold)),
      before_(before) {}

result<std::unique_ptr<fencedFile>> fencedFile::open(const rootFence& fence, const std::filesystem::path& jobFolder,
                                                     std::string_view arg) {
  auto real = resolveInside(fence, jobFolder, arg);
  if (!real) return std::unexpected(real.error());
  atStage(fenceStage::kChecked);
  auto parts = splitBelowRoot(fence, *real);
  if (!parts) return failParam(kPathOutside);
  auto& [folder, name] = *parts;
  bool missing = false;
  auto hold = folderHold::open(fence.root(), folder, &missing);
  entryFacts before;
  if (hold) {
    auto e = (*hold)->entry(name);
    if (!e) return std::unexpected(e.error());
    // The real path has no link in it, so a link here came after the check.
    if (e->link) return failParam(kPathOutside);
    before = *e;
  } else if (!missing) {
    return failParam(kPathOutside);
  }
  atStage(fenceStage::kHeld);
  return std::make_unique<fencedFile>(std::move(*real), fence.root(), std::move(folder), std::move(name),
                                      hold ? std::move(*hold) : nullptr, before);
}

const folderHold* fencedFile::heldNow(std::unique_ptr<folderHold>& fresh) const {
  if (hold_) return hold_.get();
  auto h = folderHold::open(root_, folder_);
  if (!h) return nullptr;
  fresh = std::move(*h);
  return fresh.get();
}

bool fencedFile::readInside() const {
  std::unique_ptr<folderHold> fresh;
  const folderHold* h = heldNow(fresh);
  if (!h || !h->stillReached()) return false;
  auto e = h->entry(name_);
  if (!e || !e->exists || e->link) return false;
  return before_.exists ? e->id == before_.id : e->regular;
}

bool fencedFile::wroteInside() const {
  std::unique_ptr<folderHold> fresh;
  const folderHold* h = heldNow(fresh);
  if (!h || !h->stillReached()) return false;
  auto e = h->entry(name_);
  if (!e || !e->exists || !e->regular || e->links != 1) return false;
  return !before_.exists || *e != before_;
}

}  // namespace dw
