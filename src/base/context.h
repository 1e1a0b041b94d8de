// Request contexts: cancellation and deadlines, passed down to every operation that may take long.
// A context ends when it is cancelled, when its deadline passes, or when its parent ends. Copies share one state.
// A deadline costs nothing shared until someone must be woken at it (a hook, a token): only then does the
// process-wide deadline timer watch it, and only for as long as the context lives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace dw {

using steadyClock = std::chrono::steady_clock;

class context {
 public:
  // A context that never ends.
  context() = default;
  static context background() { return context(); }

  // A child that ends at t at the latest (or with this context).
  context withDeadline(steadyClock::time_point t) const;
  context withTimeout(steadyClock::duration d) const { return withDeadline(steadyClock::now() + d); }
  // A child that ends when cancel() is called on it (or with this context).
  context withCancel() const;

  // Ends this context and every child of it; a no-op on a context that never ends.
  void cancel() const;

  bool done() const;
  // True when the context ended because a deadline passed, its own or a parent's.
  bool deadlineExceeded() const;
  // "context canceled" or "context deadline exceeded"; empty while running.
  const char* reason() const;
  std::optional<steadyClock::time_point> deadline() const;
  // Stop is requested on this token when the context ends; a never-ending context gives a token that never stops.
  std::stop_token token() const;

  // Waits until the context ends or t passes; returns done().
  bool waitUntil(steadyClock::time_point t) const;
  bool waitFor(steadyClock::duration d) const { return waitUntil(steadyClock::now() + d); }

  // How many deadlines the timer watches right now; for tests that check that ended work leaves none behind.
  static size_t watchedDeadlines();

  struct state;

 private:
  friend class contextHook;
  explicit context(std::shared_ptr<state> s) : s_(std::move(s)) {}
  std::shared_ptr<state> s_;
};

// Runs fn once when ctx ends, on the thread that ends it (or at once when it has ended already); never for a
// context that cannot end. Once the destructor has returned, fn is not running and will not run. Unlike
// std::stop_callback it does not rely on the standard library's wait for a running callback, which can hang
// in mingw's libstdc++ 12.
class contextHook {
 public:
  // kTimer: the deadline timer watches ctx's deadline, so fn runs when it passes. kCallerWatchesDeadline: for a
  // caller that waits with the deadline itself (timed waits) and needs fn only for the other ends: fn runs when
  // ctx is cancelled or its parent ends, or when done() or another hook's timer sees the deadline pass; the
  // timer is not started for it, which keeps a hot path free of the timer's shared lock.
  enum class deadline { kTimer, kCallerWatchesDeadline };
  contextHook(const context& ctx, std::function<void()> fn, deadline watch = deadline::kTimer);
  ~contextHook();
  contextHook(const contextHook&) = delete;
  contextHook& operator=(const contextHook&) = delete;

 private:
  std::shared_ptr<context::state> s_;
  uint64_t id_ = 0;
};

}  // namespace dw
