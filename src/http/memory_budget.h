// The memory that the requests of one server may claim at once: what parsing their bodies costs (the handler
// claims an estimate) and the answers that wait to be written (the connection counts each until it is out).
// Past the total, a claim waits a moment for others to give theirs back and is then refused, which the handler
// answers with 503; an answer already built is counted whatever the total, so that it holds further claims back.
// Any thread; the count is guarded by its own lock.
//
// Internal to http/: the server owns it, and a request reaches it through httpRequest::claimMemory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace dw {

class memoryBudget {
 public:
  explicit memoryBudget(size_t total) : total_(total) {}

  // Takes n bytes when they fit under the total, waiting up to wait for them to; false when they did not fit by
  // then, at once when n alone is more than the total. A claim of 0 always fits.
  bool take(size_t n, std::chrono::milliseconds wait) {
    if (n > total_) return false;
    std::unique_lock lock(mu_);
    auto fits = [&] { return n <= total_ && held_ <= total_ - n; };
    if (!fits() && (wait.count() == 0 || !cv_.wait_for(lock, wait, fits))) return false;
    held_ += n;
    return true;
  }
  // True when n bytes would fit now; takes nothing.
  bool fits(size_t n) const {
    std::lock_guard lock(mu_);
    return n <= total_ && held_ <= total_ - n;
  }
  // Counts n bytes whether or not they fit.
  void force(size_t n) {
    std::lock_guard lock(mu_);
    held_ += n;
  }
  // Gives back n bytes taken or forced before.
  void give(size_t n) {
    if (n == 0) return;
    {
      std::lock_guard lock(mu_);
      held_ -= n;
    }
    cv_.notify_all();
  }
  size_t held() const {
    std::lock_guard lock(mu_);
    return held_;
  }

 private:
  const size_t total_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t held_ = 0;  // guarded by mu_
};

}  // namespace dw
