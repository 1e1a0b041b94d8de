#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace dw {
namespace {

struct requestQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<outsideRequest> waiting;  // guarded by mu
};

requestQueue& queue() {
  static requestQueue* q = new requestQueue();  // never destroyed: the waiting thread outlives main
  return *q;
}

sigset_t caught() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

result<void> catchOutsideRequests() {
  sigset_t set = caught();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) return fail(std::string("sigmask: ") + strerror(rc));
  // A shell without job control starts its background commands with SIGINT ignored (nohup does so with SIGHUP),
  // and POSIX leaves open whether an ignored signal still reaches sigwait (Linux keeps it while blocked). Blocked,
  // the default action never runs.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &dfl, nullptr);
  try {
    std::thread([set] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        outsideRequest r{sig == SIGHUP ? outsideAsk::kReload : outsideAsk::kStop, sig == SIGHUP   ? "SIGHUP"
                                                                                  : sig == SIGINT ? "SIGINT"
                                                                                                  : "SIGTERM"};
        std::lock_guard lock(queue().mu);
        queue().waiting.push_back(std::move(r));
        queue().cv.notify_all();
      }
    }).detach();
  } catch (const std::exception& e) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return fail(std::string("signal thread: ") + e.what());
  }
  return {};
}

outsideRequest nextOutsideRequest(steadyClock::time_point t) {
  std::unique_lock lock(queue().mu);
  if (!queue().cv.wait_until(lock, t, [] { return !queue().waiting.empty(); })) return {};
  outsideRequest r = std::move(queue().waiting.front());
  queue().waiting.pop_front();
  return r;
}

}  // namespace dw
