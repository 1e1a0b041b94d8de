/*
 * Runs the loop's handlers and moves the loop between threads by a turn number: a runner goes on
 * only while the number is its own.
 */
#include "http/event_loop.h"

#include <cstdio>
#include <exception>

#include <boost/asio/post.hpp>

#include "http/task_runner.h"

namespace dw {

namespace asio = boost::asio;

void eventLoop::run(uint64_t turn) {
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
  asio::post(io, [] {});
}

void eventLoop::handOver() {
  uint64_t next = turn_.load() + 1;
  turn_.store(next, std::memory_order_release);
  try {
    runner().submit([this, next] { run(next); });
  } catch (const std::exception& e) {
    fprintf(stderr, "http: handing the loop on: %s\n", e.what());
    // With no new thread to be had, the old number comes back, so the caller's run() still matches
    // it and carries on after this handler.
    turn_.store(next - 1, std::memory_order_release);
  }
}

}  // namespace dw
