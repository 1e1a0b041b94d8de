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
  std::optional<steadyClock::time_point> deadline;  // set before the state is shared, then fixed
  std::atomic<int> why{0};                          // 0 running, 1 cancelled, 2 deadline exceeded
  std::shared_ptr<state> parent;

  std::recursive_mutex mu;
  std::condition_variable_any cv;
  std::map<uint64_t, std::function<void()>> hooks;  // guarded by mu
  uint64_t nextHook = 0;                            // guarded by mu
  std::vector<std::weak_ptr<state>> children;       // guarded by mu
  // The deadline timer's entry for this state, if it made one; guarded by the timer's lock.
  bool watched = false;
  uint64_t timerSeq = 0;

  ~state();

  // Whether the state has ended; ends it first when its deadline has passed unwatched.
  bool check() {
    if (why.load() != 0) return true;
    if (!deadline || steadyClock::now() < *deadline) return false;
    end(2);
    return true;
  }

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
    if (check()) {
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

// One thread ends the watched contexts whose deadline has passed. It holds only weak references, and a state
// takes its entry out when it goes, so an ended call leaves nothing behind however far off its deadline was.
class deadlineTimer {
 public:
  static deadlineTimer& get() {
    static deadlineTimer* t = new deadlineTimer();  // never destroyed: contexts may end during exit
    return *t;
  }
  void watch(const std::shared_ptr<context::state>& s) {
    std::lock_guard lock(mu_);
    if (s->watched) return;
    s->watched = true;
    s->timerSeq = ++seq_;
    key k{*s->deadline, s->timerSeq};
    bool first = queue_.empty() || k < queue_.begin()->first;
    queue_.emplace(k, s);
    if (first) cv_.notify_one();
  }
  void forget(context::state& s) {
    std::lock_guard lock(mu_);
    queue_.erase(key{*s.deadline, s.timerSeq});
  }
  size_t size() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }

 private:
  using key = std::pair<steadyClock::time_point, uint64_t>;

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
      auto next = queue_.begin()->first.first;
      if (steadyClock::now() < next) {
        cv_.wait_until(lock, next);
        continue;
      }
      auto weak = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      lock.unlock();
      // The last reference may go here; the state's destructor then takes the lock itself.
      if (auto s = weak.lock()) s->end(2);
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<key, std::weak_ptr<context::state>> queue_;
  uint64_t seq_ = 0;
};

// Only a context that someone must wake at its deadline is watched.
void watchDeadline(const std::shared_ptr<context::state>& s) {
  if (s->deadline && s->why.load() == 0) deadlineTimer::get().watch(s);
}

}  // namespace

// No other reference exists, so nobody else reads watched; only a watched state takes the timer's lock.
context::state::~state() {
  if (watched) deadlineTimer::get().forget(*this);
}

context context::withDeadline(steadyClock::time_point t) const {
  auto s = std::make_shared<state>();
  s->deadline = t;
  if (s_) {
    if (s_->deadline && *s_->deadline < t) s->deadline = s_->deadline;
    s->parent = s_;
    s_->adopt(s);
  }
  s->check();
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

bool context::done() const { return s_ && s_->check(); }

bool context::deadlineExceeded() const { return s_ && s_->check() && s_->why.load() == 2; }

const char* context::reason() const {
  if (!s_ || !s_->check()) return "";
  return s_->why.load() == 1 ? "context canceled" : "context deadline exceeded";
}

std::optional<steadyClock::time_point> context::deadline() const {
  if (!s_) return std::nullopt;
  return s_->deadline;
}

std::stop_token context::token() const {
  if (!s_) return std::stop_token();
  // The token's holder is not here to look at the clock: the timer must request the stop.
  if (!s_->check()) watchDeadline(s_);
  return s_->src.get_token();
}

bool context::waitUntil(steadyClock::time_point t) const {
  if (!s_) {
    std::this_thread::sleep_until(t);
    return false;
  }
  steadyClock::time_point until = s_->deadline && *s_->deadline < t ? *s_->deadline : t;
  {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_until(lock, until, [&] { return s_->why.load() != 0; });
  }
  return done();
}

size_t context::watchedDeadlines() { return deadlineTimer::get().size(); }

contextHook::contextHook(const context& ctx, std::function<void()> fn, deadline watch) {
  if (!ctx.s_) return;
  if (ctx.s_->check()) {
    fn();
    return;
  }
  {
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
  if (watch == deadline::kTimer) watchDeadline(s_);
}

contextHook::~contextHook() {
  if (!s_) return;
  // Taking the lock waits for a hook that runs on another thread right now.
  std::lock_guard lock(s_->mu);
  s_->hooks.erase(id_);
}

}  // namespace dw
