#include "cad/cad_version.h"

#include "base/text.h"
#include "platform/process.h"

namespace dw {

versionProbe::versionProbe(std::string draftmillCLI) : cli_(std::move(draftmillCLI)) {}

std::string versionProbe::draftmillVersion(const context& ctx) {
  if (done_.load(std::memory_order_acquire)) return text_;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return state_ != state::kRunning; });
  if (state_ == state::kDone) return text_;
  state_ = state::kRunning;
  lock.unlock();

  spawnOptions opts;
  opts.argv = {cli_, "--version"};
  opts.hidden = true;
  opts.out = output::kPipe;
  opts.err = output::kNull;
  context probeCtx = ctx.withTimeout(kVersionTimeout);
  runResult r = run(opts, probeCtx);
  std::string text;
  if (r.ok()) {
    text = trimSpace(r.out);
  } else {
    // A killed run's exit status says nothing; why it was stopped does.
    text = "unknown: " + (r.killed ? std::string(probeCtx.reason()) : r.failure);
  }
  // Only this caller's context ended the run; the tool may well answer the next one.
  bool keep = !(r.killed && ctx.done());

  lock.lock();
  if (keep) {
    text_ = text;
    state_ = state::kDone;
    done_.store(true, std::memory_order_release);
  } else {
    state_ = state::kNotRun;
  }
  lock.unlock();
  cv_.notify_all();
  return text;
}

}  // namespace dw
