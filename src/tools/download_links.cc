#include "tools/download_links.h"

#include <system_error>
#include <thread>

#include "base/text.h"
#include "base/time.h"
#include "base/tool_result.h"
#include "http/file_serving.h"
#include "platform/crypto.h"
#include "platform/file_reader.h"
#include "tools/inventory.h"
#include "tools/job_dirs.h"
#include "tools/root_fence.h"

namespace dw {
namespace {

constexpr std::string_view kRoute = "/dl/";

bool dead(const link& l, steadyClock::time_point now) { return now > l.expires || l.left <= 0; }

// The link's file, opened by its real path when that lies inside the work root. The file may have become a link
// since the link was made, so its path is resolved now; the opened handle is checked as well, so that nothing
// swapped in between the check and the open can lead out. A file that has gained another name since, which may lie
// outside, is refused by the handle's count. nullptr when the file is gone or lies outside.
std::unique_ptr<fileReader> openInside(const rootFence& fence, const std::filesystem::path& path) {
  auto real = fence.inside(path);
  if (!real) return nullptr;
  auto file = fileReader::open(*real);
  if (!file) return nullptr;
  auto opened = (*file)->realPath();
  if (!opened || !fence.holds(*opened)) return nullptr;
  auto names = (*file)->linkCount();
  if (!names || *names > 1) return nullptr;
  return std::move(*file);
}

}  // namespace

linkStore::linkStore(clockFn now, size_t cap)
    : now_(now ? std::move(now) : clockFn([] { return steadyClock::now(); })), cap_(cap < 1 ? 1 : cap) {}

void linkStore::erase(std::unordered_map<std::string, entry>::iterator it) {
  ages_.erase(it->second.age);
  links_.erase(it);
}

linkStore::added linkStore::add(const std::string& token, const std::filesystem::path& path) {
  steadyClock::time_point now = now_();
  link l{path, utf8Of(path.filename()), now + kLinkLife, kLinkDownloads};
  added out{l.expires, std::nullopt};
  std::lock_guard lock(mu_);
  if (auto same = links_.find(token); same != links_.end()) erase(same);
  if (links_.size() >= cap_) {
    auto oldest = links_.find(*ages_.front());
    if (!dead(oldest->second.l, now)) out.evicted = std::move(oldest->second.l);
    erase(oldest);
  }
  auto it = links_.emplace(token, entry{std::move(l), {}}).first;
  it->second.age = ages_.insert(ages_.end(), &it->first);
  return out;
}

std::optional<link> linkStore::take(const std::string& token) {
  steadyClock::time_point now = now_();
  std::lock_guard lock(mu_);
  auto it = links_.find(token);
  if (it == links_.end()) return std::nullopt;
  if (dead(it->second.l, now)) {
    erase(it);
    return std::nullopt;
  }
  it->second.l.left--;
  return it->second.l;
}

size_t linkStore::size() const {
  std::lock_guard lock(mu_);
  return links_.size();
}

void linkStore::reaper() {
  for (;;) {
    std::this_thread::sleep_for(kLinkReapPeriod);
    reapOnce();
  }
}

void linkStore::reapOnce() {
  steadyClock::time_point now = now_();
  std::lock_guard lock(mu_);
  for (auto it = links_.begin(); it != links_.end();) {
    auto next = std::next(it);
    if (dead(it->second.l, now)) erase(it);
    it = next;
  }
}

result<json> fileLink(toolDeps& d, const std::string& job, const std::string& file) {
  auto folder = openJobDir(d.cfg, d.fence, job);
  if (!folder) return std::unexpected(folder.error());
  auto full = resolveIn(*folder, file);
  if (!full) return std::unexpected(full.error());

  // Links followed, as far as they stay inside the work root: a file that a link leads out to is no file of the
  // job, nor is a file with other names, which may lie outside. Anything but a regular file (a folder, a pipe) has no
  // size to report and nothing to send.
  std::optional<std::filesystem::path> real = d.fence.inside(*full);
  std::error_code ec;
  bool found = real && std::filesystem::is_regular_file(std::filesystem::status(*real, ec)) && !ec &&
               !regularFileHardLinked(*real);
  uintmax_t size = found ? std::filesystem::file_size(*real, ec) : 0;
  if (!found || ec) return fail("no file " + quote(file) + " in job " + quote(job));

  auto random = randomBytes(24);
  if (!random) return std::unexpected(random.error());
  std::string token = hexLower(*random);
  wallClock::time_point wallNow = wallClock::now();
  linkStore::added made = d.links.add(token, *full);
  if (made.evicted) {
    d.log.logEvent(
        json{{"event", "link_evicted"}, {"file", utf8Of(made.evicted->path)}, {"cap", int64_t(d.links.cap())}});
  }

  std::string base = d.cfg.PublicBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  json report{
      {"downloads_left", kLinkDownloads},
      {"expires_at", rfc3339(wallNow + kLinkLife)},
      {"file", file},
      {"hint", "curl -fsS -o <name> <url>, then check the SHA-256"},
      {"sha256", fileSHA(*real)},
      {"size", size},
      {"url", base + std::string(kRoute) + token},
  };
  return toolJSON(report);
}

void download(linkStore& links, const rootFence& fence, eventLog& log, httpRequest& req, httpResponse& resp) {
  std::optional<link> found;
  if (req.path.starts_with(kRoute)) found = links.take(req.path.substr(kRoute.size()));
  if (!found) {
    plainError(resp, 404, "404 page not found");
    return;
  }
  std::unique_ptr<fileReader> file = openInside(fence, found->path);
  if (!file) {
    plainError(resp, 404, "404 page not found");
    return;
  }
  resp.set("Content-Disposition", "attachment; filename=" + quote(found->name));
  log.logEvent(json{{"event", "download"}, {"file", utf8Of(found->path)}, {"remote", req.remote}});
  serveFile(req, resp, found->name, std::shared_ptr<fileReader>(std::move(file)));
}

}  // namespace dw
