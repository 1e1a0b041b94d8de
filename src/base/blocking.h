// Long waits on threads that serve many clients. A network thread runs quick handlers itself, and, while the
// connection has the thread to itself, handlers that usually answer within a moment (a CAD call) as well, which
// saves two thread hand-offs per call. Such a thread must not stop in a long wait: code that is about to wait
// for longer than a moment (a child's answer that has not come, a lock held by another call, a process start)
// calls beforeBlocking() first, and the thread then hands its clients to another thread. On every other thread
// it does nothing.
#pragma once

namespace dw {

void beforeBlocking();
// True while this thread runs a handler for a network thread that has not handed its clients on yet.
bool servingInline();

// Installs fn(arg) as this thread's beforeBlocking() while the scope lives; fn runs at most once. Scopes do not
// nest.
class blockingHook {
 public:
  blockingHook(void (*fn)(void*), void* arg);
  ~blockingHook();
  blockingHook(const blockingHook&) = delete;
  blockingHook& operator=(const blockingHook&) = delete;

  // Whether fn ran.
  bool ran() const { return ran_; }

 private:
  friend void beforeBlocking();
  void (*fn_)(void*);
  void* arg_;
  bool ran_ = false;
};

}  // namespace dw
