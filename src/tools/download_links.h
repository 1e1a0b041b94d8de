// One-time download links: job_file_link registers a file under a random token; "/dl/<token>"
// serves it at most kLinkDownloads times within kLinkLife of elapsed time. Links live in memory
// only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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

struct link {
  std::filesystem::path path;  // the full path as resolveIn gave it
  std::string name;            // its last element: the name the file is offered under
  steadyClock::time_point expires;
  int64_t left = kLinkDownloads;
};

// The live links. mu_ guards the table and every link's left; it is held only for a lookup, an
// insert or a sweep, never while a file is opened, hashed or sent.
class linkStore {
 public:
  using clockFn = std::function<steadyClock::time_point()>;  // monotonic; injectable for tests

  explicit linkStore(clockFn now = {});

  // Stores a fresh link for path under token (replacing one of that token) and returns its expiry.
  steadyClock::time_point add(const std::string& token, const std::filesystem::path& path);
  // Counts one download: the link when it is live, with left already lowered for this download;
  // nullopt when the token is unknown, or its link is expired (now after expires) or used up, which
  // removes it.
  std::optional<link> take(const std::string& token);
  size_t size() const;
  steadyClock::time_point now() const { return now_(); }

  // Sweeps every kLinkReapPeriod, the first time one period after the call; never returns.
  [[noreturn]] void reaper();
  // One sweep: removes every link that is expired or used up.
  void reapOnce();

 private:
  clockFn now_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, link> links_;
};

// Tool job_file_link: registers a link for the job's file and reports downloads_left, expires_at,
// file, hint, sha256 (empty when the file cannot be read), size and url. Errors: those of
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
