#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace dw {

struct context::state {
  std::stop_source src;
  std::optional<steadyClock::time_point> deadline;
  std::atomic<int> why{0};  // 0 running, 1 cancelled, 2 deadline exceeded
  std::shared_ptr<state> parent;
  std::optional<std::stop_callback<std::function<void()>>> onParent;

  void end(int reason) {
    int expected = 0;
    why.compare_exchange_strong(expected, reason);
    src.request_stop();
  }
};

namespace {

// One thread ends contexts whose deadline has passed; it holds only weak references.
class deadlineTimer {
 public:
  static deadlineTimer& get() {
    static deadlineTimer* t = new deadlineTimer();  // never destroyed: contexts may end during exit
    return *t;
  }
  void add(steadyClock::time_point t, std::weak_ptr<context::state> s) {
    std::lock_guard lock(mu_);
    bool first = queue_.empty() || t < queue_.begin()->first;
    queue_.emplace(t, std::move(s));
    if (first) cv_.notify_one();
  }

 private:
  deadlineTimer() { std::thread([this] { run(); }).detach(); }
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto next = queue_.begin()->first;
      if (steadyClock::now() < next) {
        cv_.wait_until(lock, next);
        continue;
      }
      auto s = queue_.begin()->second.lock();
      queue_.erase(queue_.begin());
      lock.unlock();
      if (s) s->end(2);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<steadyClock::time_point, std::weak_ptr<context::state>> queue_;
};

}  // namespace

context context::withDeadline(steadyClock::time_point t) const {
  auto s = std::make_shared<state>();
  s->deadline = t;
  if (s_) {
    if (s_->deadline && *s_->deadline < t) s->deadline = s_->deadline;
    s->parent = s_;
    std::weak_ptr<state> weak = s;
    std::shared_ptr<state> parent = s_;
    s->onParent.emplace(s_->src.get_token(), std::function<void()>([weak, parent] {
                          if (auto c = weak.lock()) c->end(parent->why.load() == 2 ? 2 : 1);
                        }));
  }
  if (steadyClock::now() >= t) {
    s->end(2);
  } else {
    deadlineTimer::get().add(t, s);
  }
  return context(s);
}

context context::withCancel() const {
  auto s = std::make_shared<state>();
  if (s_) {
    s->deadline = s_->deadline;
    s->parent = s_;
    std::weak_ptr<state> weak = s;
    std::shared_ptr<state> parent = s_;
    s->onParent.emplace(s_->src.get_token(), std::function<void()>([weak, parent] {
                          if (auto c = weak.lock()) c->end(parent->why.load() == 2 ? 2 : 1);
                        }));
  }
  return context(s);
}

void context::cancel() const {
  if (s_) s_->end(1);
}

bool context::done() const { return s_ && s_->why.load() != 0; }

bool context::deadlineExceeded() const { return s_ && s_->why.load() == 2; }

const char* context::reason() const {
  if (!s_) return "";
  switch (s_->why.load()) {
    case 1: return "context canceled";
    case 2: return "context deadline exceeded";
    default: return "";
  }
}

std::optional<steadyClock::time_point> context::deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

std::stop_token context::token() const {
  if (!s_) return std::stop_token();
  return s_->src.get_token();
}

bool context::waitUntil(steadyClock::time_point t) const {
  if (!s_) {
    std::this_thread::sleep_until(t);
    return false;
  }
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token tok = s_->src.get_token();
  cv.wait_until(lock, tok, t, [] { return false; });
  return done();
}

}  // namespace dw
