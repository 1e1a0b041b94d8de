// An event loop and the one thread that runs it at a time. A handler that runs on the loop and must wait hands
// the loop to a new thread first (handOver) and leaves the loop once it has answered, so the loop's other
// connections never wait for it, and a handler that needs no wait makes no thread hand-off at all.
//
// The loop is made for one thread (its posts from inside go to the thread's own queue). Two threads are inside
// it only while the one that handed it on finishes its handler, which touches no connection's state but its
// request's: what that handler posts reaches the shared queue when it returns, and a post from outside the loop
// then wakes the new runner.
//
// Internal to http/: the server owns its loops, which outlive their connections; each connection
// keeps a reference to the loop it lives on. Its members are defined here, as a connection asks the loop for its
// count and hands it on from its own steps.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "http/task_runner.h"

namespace dw {

// Counts the loops that stopped, for serve() to return once all have.
struct stopCount {
  std::mutex mu;
  std::condition_variable cv;
  size_t stopped = 0;  // guarded by mu
};

class eventLoop {
 public:
  // stops outlives the loop: the loop is counted there when it runs out of work.
  explicit eventLoop(stopCount& stops) : stops_(stops) {}

  boost::asio::io_context io{1};

  // Runs the loop on this thread, as its turn-th runner, until the loop is handed on or stopped. A handler that
  // throws is logged to stderr, and the loop goes on.
  void run(uint64_t turn) {
    for (;;) {
      try {
        while (turn_.load(std::memory_order_acquire) == turn) {
          if (io.run_one() == 0) {
            std::lock_guard lock(stops_.mu);
            stops_.stopped++;
            stops_.cv.notify_all();
            return;
          }
        }
        break;
      } catch (const std::exception& e) {
        // A throwing handler must not end the server: log and go on.
        fprintf(stderr, "http: %s\n", e.what());
      }
    }
    boost::asio::post(io, [] {});
  }

  // Called by the runner from inside a handler: a new thread runs the loop from now on. When no thread can be
  // had, the loop waits for the handler, as it would without this.
  void handOver() {
    uint64_t next = turn_.load() + 1;
    turn_.store(next, std::memory_order_release);
    try {
      runner().submit([this, next] { run(next); });
    } catch (const std::exception& e) {
      fprintf(stderr, "http: handing the loop on: %s\n", e.what());
      turn_.store(next - 1, std::memory_order_release);
    }
  }

  // The number of the loop's current runner, for its first run. Any thread.
  uint64_t turn() const { return turn_.load(std::memory_order_acquire); }

  // The connections on this loop, counted by the connections themselves. Any thread; a thread other than the
  // loop's may see a change a moment late.
  int connections() const { return connections_.load(std::memory_order_relaxed); }
  void opened() { connections_.fetch_add(1, std::memory_order_relaxed); }
  void closed() { connections_.fetch_sub(1, std::memory_order_relaxed); }

  // Where the loop's connections read the bytes they drain and drop: one buffer for all of them, so a connection
  // that drains costs no buffer of its own. Bytes read into it are never looked at. On the loop's thread.
  boost::asio::mutable_buffer drainBuffer(size_t most) {
    if (drainBuf_.empty()) drainBuf_.resize(kDrainBuffer);
    return boost::asio::buffer(drainBuf_.data(), std::min(most, drainBuf_.size()));
  }
  // How many bytes the loop may still drain in the second under way, at most rate a second; 0 until
  // drainWindowEnd() when the second's bytes are used up. drained counts what a read took. On the loop's thread;
  // reads already under way may take up to one buffer each past the rate.
  size_t drainAllowance(std::chrono::steady_clock::time_point now, size_t rate) {
    if (now >= drainWindow_ + std::chrono::seconds(1)) {
      drainWindow_ = now;
      drainedInWindow_ = 0;
    }
    return drainedInWindow_ >= rate ? 0 : rate - drainedInWindow_;
  }
  std::chrono::steady_clock::time_point drainWindowEnd() const { return drainWindow_ + std::chrono::seconds(1); }
  void drained(size_t n) { drainedInWindow_ += n; }

 private:
  static constexpr size_t kDrainBuffer = 64 * 1024;

  stopCount& stops_;
  std::atomic<int> connections_{0};
  // Only the runner changes it, so the new runner's number is always the last.
  std::atomic<uint64_t> turn_{0};
  std::vector<char> drainBuf_;
  std::chrono::steady_clock::time_point drainWindow_{};
  size_t drainedInWindow_ = 0;
};

}  // namespace dw
