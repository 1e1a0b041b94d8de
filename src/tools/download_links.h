// One-time download links: job_file_link registers a file under a random token; "/dl/<token>"
// serves it at most kLinkDownloads times within kLinkLife of elapsed time. Links live in memory
// only, at most kLinkCap of them at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/context.h"
#include "base/error.h"
#include "base/event_log.h"
#include "base/json.h"
#include "http/message.h"
#include "tools/deps.h"

namespace dw {

class rootFence;

inline constexpr std::chrono::minutes kLinkLife{30};
inline constexpr int64_t kLinkDownloads = 5;
inline constexpr std::chrono::seconds kLinkReapPeriod{60};
// Live links kept at most; a link made past it pushes out the oldest one. About 600 bytes each.
inline constexpr size_t kLinkCap = 10000;

struct link {
  std::filesystem::path path;  // the full path as resolveIn gave it
  std::string name;            // its last element: the name the file is offered under
  steadyClock::time_point expires;
  int64_t left = kLinkDownloads;
};

// The live links, at most cap of them (a cap of 0 counts as 1). mu_ guards the table, the order
// of age and every link's left; it is held only for a lookup, an insert or a sweep, never while a
// file is opened, hashed or sent.
class linkStore {
 public:
  using clockFn = std::function<steadyClock::time_point()>;  // monotonic; injectable for tests

  explicit linkStore(clockFn now = {}, size_t cap = kLinkCap);

  struct added {
    steadyClock::time_point expires;
    std::optional<link> evicted;  // the live link removed to make room, if any
  };
  // Stores a fresh link for path under token (replacing one of that token) and returns its expiry.
  // When the store holds cap links already, the oldest one (by the order of add) is removed first
  // and, when it was still live, handed back in evicted so that the caller can report it.
  added add(const std::string& token, const std::filesystem::path& path);
  // Counts one download: the link when it is live, with left already lowered for this download;
  // nullopt when the token is unknown, or its link is expired (now after expires) or used up, which
  // removes it.
  std::optional<link> take(const std::string& token);
  size_t size() const;
  size_t cap() const { return cap_; }
  steadyClock::time_point now() const { return now_(); }

  // Sweeps every kLinkReapPeriod, the first time one period after the call; never returns.
  [[noreturn]] void reaper();
  // One sweep: removes every link that is expired or used up.
  void reapOnce();

 private:
  struct entry {
    link l;
    std::list<const std::string*>::iterator age;  // its place in ages_
  };
  void erase(std::unordered_map<std::string, entry>::iterator it);

  clockFn now_;
  size_t cap_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, entry> links_;
  std::list<const std::string*> ages_;  // the keys of links_, oldest first; a key's node never moves
};

// Tool job_file_link: registers a link for the job's file and reports downloads_left, expires_at,
// file, hint, sha256 (empty when the file cannot be read), size and url. A live link pushed out
// by the cap is logged as the event "link_evicted" with its file and the cap, never its token. Errors: those of
// openJobDir and resolveIn, "no file %q in job %q" when the path is missing or a folder, its
// real path lies outside the work root or the file has more than one name (hardLinked of
// root_fence), and the random source's failure (no link is made then).
result<json> fileLink(toolDeps& d, const std::string& job, const std::string& file);

// The "/dl/" route, for every method: serves the link's file and writes the "download" event, or
// answers 404 "404 page not found". A found link is counted before its file is opened, so a file
// that is gone costs one download too; so does a file whose real path, taken at the download and
// again from the opened file, lies outside the work root (fence), and an opened file with more
// than one name.
void download(linkStore& links, const rootFence& fence, eventLog& log, httpRequest& req, httpResponse& resp);

}  // namespace dw
