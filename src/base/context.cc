#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dw {

// A context's state. Ending it runs its hooks and ends its children while mu is held, so a hook being removed
// waits for a hook that runs on another thread; mu is recursive so that a hook may end other contexts or
// remove itself.
struct context::state {
  std::stop_source src;
  std::optional<steadyClock::time_point> deadline;
  std::atomic<int> why{0};  // 0 running, 1 cancelled, 2 deadline exceeded
  std::shared_ptr<state> parent;

  std::recursive_mutex mu;
  std::condition_variable_any cv;
  std::map<uint64_t, std::function<void()>> hooks;  // guarded by mu
  uint64_t nextHook = 0;                            // guarded by mu
  std::vector<std::weak_ptr<state>> children;       // guarded by mu

  void end(int reason) {
    int expected = 0;
    if (!why.compare_exchange_strong(expected, reason)) return;
    src.request_stop();
    std::lock_guard lock(mu);
    auto run = std::move(hooks);
    hooks.clear();
    for (auto& [id, fn] : run) fn();
    auto kids = std::move(children);
    children.clear();
    for (auto& weak : kids) {
      if (auto c = weak.lock()) c->end(reason);
    }
    cv.notify_all();
  }

  // Makes c end with this state; at once when this state has ended already.
  void adopt(const std::shared_ptr<state>& c) {
    std::lock_guard lock(mu);
    if (why.load() != 0) {
      c->end(why.load());
      return;
    }
    if (children.size() >= 16) {
      std::erase_if(children, [](const std::weak_ptr<state>& w) { return w.expired(); });
    }
    children.push_back(c);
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
  deadlineTimer() {
    std::thread([this] { run(); }).detach();
  }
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
      s.reset();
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
    s_->adopt(s);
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
    s_->adopt(s);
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
    case 1:
      return "context canceled";
    case 2:
      return "context deadline exceeded";
    default:
      return "";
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
  std::unique_lock lock(s_->mu);
  s_->cv.wait_until(lock, t, [&] { return s_->why.load() != 0; });
  return done();
}

contextHook::contextHook(const context& ctx, std::function<void()> fn) {
  if (!ctx.s_) return;
  std::unique_lock lock(ctx.s_->mu);
  if (ctx.s_->why.load() != 0) {
    lock.unlock();
    fn();
    return;
  }
  s_ = ctx.s_;
  id_ = ++s_->nextHook;
  s_->hooks.emplace(id_, std::move(fn));
}

contextHook::~contextHook() {
  if (!s_) return;
  // Taking the lock waits for a hook that runs on another thread right now.
  std::lock_guard lock(s_->mu);
  s_->hooks.erase(id_);
}

}  // namespace dw
