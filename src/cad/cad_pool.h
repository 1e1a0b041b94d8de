// The session pool: at most one CAD session per job, started on demand, stopped on request or when idle, and
// the CAD application's tool catalog, fetched once through a short-lived catalog session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/config.h"
#include "base/error.h"
#include "base/json.h"
#include "cad/cad_session.h"

namespace dw {

// The job id and folder name of the catalog session; job ids never begin with "_".
inline constexpr const char* kCatalogJob = "_catalog";
inline constexpr std::chrono::seconds kReapPeriod{60};
// How long stopAll() waits for one killed session's output to end.
inline constexpr std::chrono::seconds kStopWait{2};

struct sessionRef {
  std::shared_ptr<cadSession> session;
  bool started = false;  // started for this call: the drawing is new and empty
};

// Locks: mu (the session table) is held across a whole session start, up to kInitTimeout, and shared by the
// lookups of live sessions, which so wait for a start but not for each other; catMu is held for a whole catalog
// fetch, and a stored catalog is read without it. The two are never held together, and kill() under mu takes no
// further lock. tableMu is taken inside mu only for a change of the table itself, never across a start, so that
// countNow() never waits for one.
// A job is its folder: ids that name one folder on this platform (on Windows "Plate", "plate" and "plate.")
// share one entry, so one folder never has two sessions saving into it. A session keeps the id it was started
// with.
class cadPool {
 public:
  using clockFn = std::function<int64_t()>;  // Unix seconds; injectable for tests

  explicit cadPool(config cfg, clockFn now = {});
  // Kills the sessions in the table: the pool owns them.
  ~cadPool();
  cadPool(const cadPool&) = delete;
  cadPool& operator=(const cadPool&) = delete;

  // The job's live session (started = false), or a new one entered in place of a dead entry (started = true).
  // Fails with startCad's errors; the table is then unchanged.
  result<sessionRef> session(const std::string& job, const std::filesystem::path& jobFolder);
  // Kills and removes the job's entry, dead or alive; true when there was one.
  bool stop(const std::string& job);
  // Kills every session in the table, one after another in the order of their job ids, waits up to kStopWait for
  // each one's output to end, and empties the table; a call waiting on one of them is answered with the end of
  // its session. Returns the ids, live and dead sessions alike. Waits for a start in progress; a later session()
  // starts a new one.
  std::vector<std::string> stopAll();
  // The idle time of later sweeps, for a reloaded configuration; a value below 1 gives kDefaultIdleMinutes.
  void setIdleMinutes(int64_t minutes);
  // The live sessions in the table (the catalog session never counts). Waits for a start in progress.
  int count();
  // Like count(), but at once also while a session starts: that session is not counted yet. For the health
  // report, which monitors give up on when it is slow.
  int countNow();

  // Sweeps every kReapPeriod, the first time one period after the call; never returns.
  [[noreturn]] void reaper();
  // The same loop with its period given; returns at the first tick after stop is requested.
  void reaper(std::chrono::milliseconds period, const std::stop_token& stop);
  // One sweep: removes dead sessions and kills and removes those last used before now - IdleMinutes (strictly
  // earlier). A session inside a tool call is left for a later sweep.
  void reapOnce();

  // The catalog's tool entries as the CAD application listed them, valid for the life of the pool. Stored once a
  // fetch gave a "tools" list (an empty one included) and unchanged afterwards; an answer without "tools", or
  // with null, gives an empty list and is fetched again next time. Errors of the folder, the catalog session and
  // "tools/list" pass unchanged.
  result<const std::vector<json>*> tools();
  // Whether an entry of the catalog (as tools() gives it) has this "name"; false when there is no catalog.
  bool hasTool(const std::string& name);

 private:
  config cfg_;  // IdleMinutes is not read from here: see idleMinutes_
  clockFn now_;
  std::atomic<int64_t> idleMinutes_;
  std::shared_mutex mu_;  // guards sessions_; held across a start
  std::mutex tableMu_;    // guards sessions_ too: held, inside mu_, only while the table changes
  // Keyed by the job id's nameKey on this platform.
  std::unordered_map<std::string, std::shared_ptr<cadSession>> sessions_;
  std::mutex catMu_;  // guards catalog_; held for a whole fetch
  std::optional<std::vector<json>> catalog_;
  // The stored catalog_, set once under catMu_ and never changed: the calls read it without the lock.
  std::atomic<const std::vector<json>*> stored_{nullptr};
  std::vector<std::string> names_;  // the stored catalog's names, sorted; set with it
};

}  // namespace dw
