// The CAD application's version, asked of DraftmillCLI "--version" once per process and kept.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "base/context.h"

namespace dw {

inline constexpr std::chrono::seconds kVersionTimeout{30};

class versionProbe {
 public:
  explicit versionProbe(std::string draftmillCLI);

  // The version text: the tool's standard output trimmed of white space, or "unknown: " and the failure ("exit
  // status N", the start error). Never fails. Runs the probe once, within kVersionTimeout and ctx, in the
  // gateway's own folder; callers that come meanwhile wait for it. Every outcome stands for the life of the
  // process, except a run that ctx ended before its own deadline: that caller gets the failure, and the next
  // caller probes again.
  std::string draftmillVersion(const context& ctx);

 private:
  enum class state { kNotRun, kRunning, kDone };

  std::string cli_;
  std::mutex mu_;  // guards state_; text_ is written under it before done_ is set
  std::condition_variable cv_;
  state state_ = state::kNotRun;
  std::string text_;
  std::atomic<bool> done_{false};
};

}  // namespace dw
