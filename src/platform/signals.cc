/*
 * Hands requests from the catching threads to the one thread that waits for them, in order of
 * arrival, through a queue whose mutex each access takes.
 */
#include "platform/signals.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace dw {
namespace {

struct requestQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<outsideRequest> waiting;  // guarded by mu
};

requestQueue& queue() {
  static requestQueue* q = new requestQueue();  // never destroyed: the catching threads outlive main
  return *q;
}

}  // namespace

void postOutsideRequest(outsideRequest r) {
  std::lock_guard lock(queue().mu);
  queue().waiting.push_back(std::move(r));
  queue().cv.notify_all();
}

outsideRequest nextOutsideRequest(steadyClock::time_point t) {
  std::unique_lock lock(queue().mu);
  // The condition is tested before the first wait, so a request queued earlier is returned at
  // once, even when t has already passed.
  if (!queue().cv.wait_until(lock, t, [] { return !queue().waiting.empty(); })) return {};
  outsideRequest r = std::move(queue().waiting.front());
  queue().waiting.pop_front();
  return r;
}

}  // namespace dw
