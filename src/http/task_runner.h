// Runs every task on a thread of its own: an idle thread when one waits, else a new one. Threads that stay idle
// for a minute end, so a burst of long tool calls leaves nothing behind. Each idle thread waits on a signal of
// its own, and the list of idle threads is locked only to take out or put back one entry: a task wakes exactly
// the thread that runs it, and tasks of different connections never wait in one queue or on one lock.
//
// Internal to http/: the event loops run on its threads, and so do the handlers that may block.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace dw {

class taskRunner {
 public:
  // Runs task on an idle thread, or on a new detached thread when none is idle. Any thread may call it; it does
  // not wait for the task. Throws std::system_error when no thread can be made, and the task then never runs.
  void submit(std::function<void()> task);

 private:
  struct worker;

  // The life of one thread: runs task, then waits on its own worker for the next one, for a minute at most.
  void work(std::function<void()> task);

  std::mutex mu_;  // guards idle_
  std::vector<std::shared_ptr<worker>> idle_;
};

// The runner of the process, made on first use and never destroyed: detached threads use it until the process
// ends.
taskRunner& runner();

}  // namespace dw
