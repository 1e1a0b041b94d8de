// Runs every task on a thread of its own: an idle thread when one waits, else a new one. Threads that stay idle
// for a minute end, so a burst of long tool calls leaves nothing behind. Each idle thread waits on a signal of
// its own, and the list of idle threads is locked only to take out or put back one entry: a task wakes exactly
// the thread that runs it, and tasks of different connections never wait in one queue or on one lock.
//
// Internal to http/: the event loops run on its threads, and so do the handlers that may block. Its members are
// defined here, so that handing a request to a thread costs no call into another unit.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dw {

class taskRunner {
 public:
  // Runs task on an idle thread, or on a new detached one when none is idle, and returns without waiting for
  // it. Any thread may call it. Throws std::system_error when no thread can be made; the task then never runs.
  void submit(std::function<void()> task) {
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

 private:
  struct worker {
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

  void work(std::function<void()> task) {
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

  std::mutex mu_;  // guards idle_
  std::vector<std::shared_ptr<worker>> idle_;
};

// The runner of the process, made on first use. Any thread.
inline taskRunner& runner() {
  static taskRunner* r = new taskRunner();  // never destroyed: detached threads use it until the process ends
  return *r;
}

}  // namespace dw
