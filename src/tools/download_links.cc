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

namespace dw {
namespace {

constexpr std::string_view kRoute = "/dl/";

bool dead(const link& l, steadyClock::time_point now) { return now > l.expires || l.left <= 0; }

}  // namespace

linkStore::linkStore(clockFn now) : now_(now ? std::move(now) : clockFn([] { return steadyClock::now(); })) {}

steadyClock::time_point linkStore::add(const std::string& token, const std::filesystem::path& path) {
  link l{path, utf8Of(path.filename()), now_() + kLinkLife, kLinkDownloads};
  steadyClock::time_point expires = l.expires;
  std::lock_guard lock(mu_);
  links_.insert_or_assign(token, std::move(l));
  return expires;
}

std::optional<link> linkStore::take(const std::string& token) {
  steadyClock::time_point now = now_();
  std::lock_guard lock(mu_);
  auto it = links_.find(token);
  if (it == links_.end()) return std::nullopt;
  if (dead(it->second, now)) {
    links_.erase(it);
    return std::nullopt;
  }
  it->second.left--;
  return it->second;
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
  std::erase_if(links_, [&](const auto& entry) { return dead(entry.second, now); });
}

result<json> fileLink(toolDeps& d, const std::string& job, const std::string& file) {
  auto folder = openJobDir(d.cfg, job);
  if (!folder) return std::unexpected(folder.error());
  auto full = resolveIn(*folder, file);
  if (!full) return std::unexpected(full.error());

  // Links followed; anything but a regular file (a folder, a pipe) has no size to report and
  // nothing to send.
  std::error_code ec;
  auto st = std::filesystem::status(*full, ec);
  bool found = !ec && std::filesystem::is_regular_file(st);
  uintmax_t size = found ? std::filesystem::file_size(*full, ec) : 0;
  if (!found || ec) return fail("no file " + quote(file) + " in job " + quote(job));

  auto random = randomBytes(24);
  if (!random) return std::unexpected(random.error());
  std::string token = hexLower(*random);
  wallClock::time_point wallNow = wallClock::now();
  d.links.add(token, *full);

  std::string base = d.cfg.PublicBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  json report{
      {"downloads_left", kLinkDownloads},
      {"expires_at", rfc3339(wallNow + kLinkLife)},
      {"file", file},
      {"hint", "curl -fsS -o <name> <url>, then check the SHA-256"},
      {"sha256", fileSHA(*full)},
      {"size", size},
      {"url", base + std::string(kRoute) + token},
  };
  return toolJSON(report);
}

void download(linkStore& links, eventLog& log, httpRequest& req, httpResponse& resp) {
  std::optional<link> found;
  if (req.path.starts_with(kRoute)) found = links.take(req.path.substr(kRoute.size()));
  if (!found) {
    plainError(resp, 404, "404 page not found");
    return;
  }
  auto file = fileReader::open(found->path);
  if (!file) {
    plainError(resp, 404, "404 page not found");
    return;
  }
  resp.set("Content-Disposition", "attachment; filename=" + quote(found->name));
  log.logEvent(json{{"event", "download"}, {"file", utf8Of(found->path)}, {"remote", req.remote}});
  serveFile(req, resp, found->name, std::shared_ptr<fileReader>(std::move(*file)));
}

}  // namespace dw
