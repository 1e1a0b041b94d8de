#include "cad/cad_pool.h"

#include <algorithm>
#include <thread>

#include "base/blocking.h"
#include "base/text.h"
#include "base/time.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace dw {

namespace {

// The table's key: ids that name one folder on this platform are one job.
std::string jobKey(std::string_view job) { return nameKey(nativeFlavor(), job); }

// The "tools" list of a "tools/list" result, or nullopt when the result has none (absent or null).
result<std::optional<std::vector<json>>> parseTools(std::string_view raw) {
  json tools;
  const field fields[] = {{"tools", &tools}};
  // A null result lists no tools, as a result without "tools" does.
  if (trimSpace(raw) == "null") return std::optional<std::vector<json>>();
  if (auto ok = decodeRecord(raw, fields); !ok) return std::unexpected(ok.error());
  if (tools.is_null()) return std::optional<std::vector<json>>();
  if (!tools.is_array()) {
    return fail(std::string("cannot decode ") + typeName(tools) + " into \"tools\" of type list of objects");
  }
  std::vector<json> list;
  list.reserve(tools.size());
  for (json& t : tools) {
    if (!t.is_object()) {
      return fail(std::string("cannot decode ") + typeName(t) + " into an entry of \"tools\" of type object");
    }
    list.push_back(std::move(t));
  }
  return std::optional<std::vector<json>>(std::move(list));
}

}  // namespace

cadPool::cadPool(config cfg, clockFn now) : cfg_(std::move(cfg)), now_(std::move(now)) {
  if (!now_) now_ = unixNow;
  if (cfg_.IdleMinutes < 1) cfg_.IdleMinutes = kDefaultIdleMinutes;
  idleMinutes_.store(cfg_.IdleMinutes);
}

void cadPool::setIdleMinutes(int64_t minutes) { idleMinutes_.store(minutes < 1 ? kDefaultIdleMinutes : minutes); }

cadPool::~cadPool() {
  std::lock_guard lock(mu_);
  std::lock_guard table(tableMu_);
  for (auto& [job, s] : sessions_) s->kill();
}

result<sessionRef> cadPool::session(const std::string& job, const std::filesystem::path& jobFolder) {
  std::string key = jobKey(job);
  {
    std::shared_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) {
      beforeBlocking();  // a start holds the table
      lock.lock();
    }
    auto it = sessions_.find(key);
    if (it != sessions_.end() && it->second->alive()) return sessionRef{it->second, false};
  }
  beforeBlocking();
  std::lock_guard lock(mu_);
  // Another call of the job may have started it between the two locks.
  auto it = sessions_.find(key);
  if (it != sessions_.end() && it->second->alive()) return sessionRef{it->second, false};
  auto s = cadSession::startCad(job, jobFolder, cfg_);
  if (!s) return std::unexpected(s.error());
  {
    std::lock_guard table(tableMu_);
    sessions_[key] = *s;
  }
  return sessionRef{std::move(*s), true};
}

bool cadPool::stop(const std::string& job) {
  std::string key = jobKey(job);
  std::lock_guard lock(mu_);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) return false;
  it->second->kill();
  std::lock_guard table(tableMu_);
  sessions_.erase(it);
  return true;
}

std::vector<std::string> cadPool::stopAll() {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<cadSession>> order;
  for (const auto& [key, s] : sessions_) order.push_back(s);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a->job() < b->job(); });
  std::vector<std::string> ids;
  for (const auto& s : order) {
    s->kill();
    // The output ends once the child is gone: the gateway may end right after, and no child must outlive it.
    s->waitDone(steadyClock::now() + kStopWait);
    ids.push_back(s->job());
  }
  std::lock_guard table(tableMu_);
  sessions_.clear();
  return ids;
}

namespace {

int liveIn(const std::unordered_map<std::string, std::shared_ptr<cadSession>>& sessions) {
  int n = 0;
  for (const auto& [job, s] : sessions) {
    if (s->alive()) n++;
  }
  return n;
}

}  // namespace

int cadPool::count() {
  std::shared_lock lock(mu_);
  return liveIn(sessions_);
}

int cadPool::countNow() {
  std::lock_guard lock(tableMu_);
  return liveIn(sessions_);
}

void cadPool::reaper() {
  for (;;) reaper(kReapPeriod, std::stop_token());
}

void cadPool::reaper(std::chrono::milliseconds period, const std::stop_token& stop) {
  // A stop is seen at the next tick; only tests stop the loop, with short periods.
  for (;;) {
    std::this_thread::sleep_for(period);
    if (stop.stop_requested()) return;
    reapOnce();
  }
}

void cadPool::reapOnce() {
  int64_t cutoff = now_() - idleMinutes_.load() * 60;
  std::lock_guard lock(mu_);
  std::lock_guard table(tableMu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    const auto& s = it->second;
    // lastUsed is set only when a call begins and ends, so a long call looks idle; it is left to finish.
    if (!s->alive() || (!s->busy() && s->lastUsed() < cutoff)) {
      s->kill();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

result<const std::vector<json>*> cadPool::tools() {
  if (const std::vector<json>* c = stored_.load(std::memory_order_acquire)) return c;
  beforeBlocking();
  std::lock_guard lock(catMu_);
  if (catalog_) return &*catalog_;

  std::filesystem::path dir = pathOf(cfg_.WorkRoot) / kCatalogJob;
  if (auto made = makeDirs(dir); !made) return std::unexpected(made.error());

  auto s = cadSession::startCad(kCatalogJob, dir, cfg_);
  if (!s) return std::unexpected(s.error());
  struct killOnReturn {
    cadSession& s;
    ~killOnReturn() { s.kill(); }
  } guard{**s};

  auto raw = (*s)->request(context::background().withTimeout(kInitTimeout), "tools/list", json::object());
  if (!raw) return std::unexpected(raw.error());
  auto list = parseTools(*raw);
  if (!list) return std::unexpected(list.error());
  static const std::vector<json> none;
  if (!*list) return &none;
  catalog_ = std::move(**list);
  for (const json& entry : *catalog_) {
    auto it = entry.is_object() ? entry.find("name") : entry.end();
    if (entry.is_object() && it != entry.end() && it->is_string()) names_.push_back(it->get<std::string>());
  }
  std::sort(names_.begin(), names_.end());
  stored_.store(&*catalog_, std::memory_order_release);
  return &*catalog_;
}

bool cadPool::hasTool(const std::string& name) {
  // names_ is read only once the catalog is seen stored, after which it never changes.
  if (!tools() || !stored_.load(std::memory_order_acquire)) return false;
  return std::binary_search(names_.begin(), names_.end(), name);
}

}  // namespace dw
