#include "http/task_runner.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace dw {

struct taskRunner::worker {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> task;  // guarded by mu

  void hand(std::function<void()> t) {
    {
      std::lock_guard lock(mu);
      task = std::move(t);
    }
    cv.notify_one();
  }
};

void taskRunner::submit(std::function<void()> task) {
  std::shared_ptr<worker> w;
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      w = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (w) return w->hand(std::move(task));
  std::thread([this, t = std::move(task)]() mutable { work(std::move(t)); }).detach();
}

void taskRunner::work(std::function<void()> task) {
  auto self = std::make_shared<worker>();
  for (;;) {
    task();
    task = nullptr;
    {
      std::lock_guard lock(mu_);
      idle_.push_back(self);  // the most recent last, so the thread that ran last runs next
    }
    std::unique_lock lock(self->mu);
    if (!self->cv.wait_for(lock, std::chrono::seconds(60), [&] { return self->task != nullptr; })) {
      lock.unlock();
      {
        std::lock_guard idle(mu_);
        auto it = std::find(idle_.begin(), idle_.end(), self);
        if (it != idle_.end()) {
          idle_.erase(it);
          return;
        }
      }
      // A task took this thread off the list just now and is on its way.
      lock.lock();
      self->cv.wait(lock, [&] { return self->task != nullptr; });
    }
    task = std::move(self->task);
    self->task = nullptr;
  }
}

taskRunner& runner() {
  static taskRunner* r = new taskRunner();  // never destroyed: detached threads use it until the process ends
  return *r;
}

}  // namespace dw
