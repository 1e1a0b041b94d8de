// What the two halves of child share, for process.cc, process_posix.cc and process_win32.cc only: the writes to
// standard input one at a time, closing it under a write that blocks, the blocking reads and waits, and the end of
// a child that is destroyed while it runs. Each half gives the system calls behind them.
#pragma once

#include "platform/process.h"

#include <mutex>

namespace dw {

class childBase : public child {
 public:
  bool errFileOpen() const final { return errFileOpen_; }
  result<void> writeIn(std::string_view data) final;
  result<void> writeInReading(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>& took,
                              steadyClock::time_point t) final;
  void closeIn() final;
  result<size_t> readOut(char* buf, size_t n) final;
  int wait() final;

 protected:
  // inOpen: the half holds the gateway's end of an input pipe.
  childBase(bool inOpen, bool errFileOpen) : inClosed_(!inOpen), errFileOpen_(errFileOpen) {}

  // Kills a child that still runs and reaps it. Each half's destructor calls it first, while its pipe ends are
  // still open; they close after.
  void endChild();

  // Writes all of data to the input pipe, as writeInReading says (with took null: as writeIn says). Called with
  // no lock held, by one writer at a time, and never at the same time as closeInput.
  virtual result<void> writeAll(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>* took,
                                steadyClock::time_point t) = 0;
  // Closes the gateway's end of the input pipe, under inMu_; once closed, or when there is none, does nothing.
  virtual void closeInput() = 0;

 private:
  result<void> write(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>* took,
                     steadyClock::time_point t);

  std::mutex writeMu_;  // one write at a time
  std::mutex inMu_;     // guards inClosed_, writing_, and the input pipe's closing
  bool inClosed_;
  bool writing_ = false;
  const bool errFileOpen_;
};

}  // namespace dw
