// The daily event log: one JSON object per line in <dir>/deskward-YYYYMMDD.jsonl. A line that cannot be written
// fails no caller: it is counted, and said on standard error.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace dw {

class eventLog {
 public:
  // Opens the file for appending, writes one line in one write, and closes it, so that lines written side by side
  // stay whole and in the order of their writes: the platform's appendFile, handed in by whoever builds the log
  // (base does not reach the platform layer).
  using appendFn = result<void> (*)(const std::filesystem::path& file, std::string_view line);

  eventLog(std::filesystem::path dir, appendFn append) : dir_(std::move(dir)), append_(append) {}

  // Adds "ts" (replacing one the caller put there) and appends the line; returns once it is written or dropped.
  // Holds no lock across the open, write and close: concurrent events wait for each other at most for one write.
  // A dropped line adds one to lostLines() and writes one line to standard error: the local date and time,
  // "event log: line lost (N so far): " and the error's text.
  void logEvent(json event);

  // The lines dropped since the start; any thread.
  uint64_t lostLines() const { return lost_.load(std::memory_order_relaxed); }

 private:
  std::filesystem::path dir_;
  appendFn append_;
  std::atomic<uint64_t> lost_{0};
};

}  // namespace dw
