// The daily event log: one JSON object per line in <dir>/deskward-YYYYMMDD.jsonl. Failures are silent.
#pragma once

#include <filesystem>
#include <mutex>

#include "base/json.h"

namespace dw {

class eventLog {
 public:
  explicit eventLog(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // Adds "ts" (replacing one the caller put there) and appends the line; returns once it is written or dropped.
  void logEvent(json event);

 private:
  std::filesystem::path dir_;
  std::mutex logMu_;  // held for one open, write and close of the day's file
};

}  // namespace dw
