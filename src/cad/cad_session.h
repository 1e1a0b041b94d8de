// One CAD session: a child of DraftmillCLI in "mcp" mode and the JSON-RPC client that drives it through one
// JSON line per message on the child's standard input and output. The session holds the job's drawing; when the
// child ends, the drawing is gone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/config.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "cad/cad_lines.h"
#include "platform/process.h"

namespace dw {

inline constexpr const char* kSessionEnded = "Draftmill session ended";
inline constexpr const char* kSessionEndedWhileWorking =
    "Draftmill session ended while working; it restarts empty on the next call";
inline constexpr const char* kNoAnswerInTime =
    "Draftmill did not answer in time; the session was stopped and restarts empty on the next call";
inline constexpr const char* kBusyUntilDeadline =
    "Draftmill was busy with an earlier call of this job until this call's deadline; nothing was sent and the "
    "drawing is kept";

// How long "initialize" (and the catalog's "tools/list") may take; no caller can shorten it.
inline constexpr std::chrono::seconds kInitTimeout{30};
// The read size on the child's standard output; lines may be longer.
inline constexpr size_t kReadBuffer = 1 << 20;

// Owned through shared_ptr: the pool's table, a catalog fetch and the session's waiter task hold it. kill()
// releases the child, its input and its log; whatever a session that died by itself still holds (the output
// pipe's end) is closed when the last reference goes.
//
// Reading: there is no reader thread. The request that waits for its answer reads the child's output itself,
// holding readMu, through one 1 MiB buffer, and matches lines of any length to the waiting requests by id; other
// requests wait on their answer slots and one of them takes over when the reader leaves. Why: an answer that a
// reader thread took off the pipe would have to wake the waiting caller's thread, one thread hand-off more on
// every call. The waiter task reads what is left once the child has ended.
//
// Writing: a request line is written by the holder of readMu only, which keeps lines whole, and the write reads
// the output whenever the input pipe is full, so a child that writes while it does not read (unasked output
// left between calls included) never holds a write up. Between requests nothing reads; the child's unasked
// output waits in the pipe and is skipped by the next reader or writer. So requests outside callMu
// ("initialize", the catalog's "tools/list") are sent one at a time, each once the one before has its answer.
class cadSession {
 public:
  // Starts DraftmillCLI "mcp" in workDir (hidden launch, standard error appended to
  // <LogDir>/draftmill-<job>.stderr.log, or discarded when that cannot be opened) and initializes it within
  // kInitTimeout. Fails with "start Draftmill: <cause>" (the program or a pipe; the process layer does not tell
  // them apart) or "Draftmill MCP initialize: <cause>" (the session is then killed).
  static result<std::shared_ptr<cadSession>> startCad(const std::string& job, const std::filesystem::path& workDir,
                                                      const config& cfg);
  // The same with another limit for "initialize"; for tests of a child that never answers it.
  static result<std::shared_ptr<cadSession>> startCad(const std::string& job, const std::filesystem::path& workDir,
                                                      const config& cfg, steadyClock::duration initTimeout);
  ~cadSession();
  cadSession(const cadSession&) = delete;
  cadSession& operator=(const cadSession&) = delete;

  // lastUsed = the current Unix time in seconds.
  void touch();
  int64_t lastUsed() const { return lastUsed_.load(); }
  // False once the output ended or kill() ran; never true again.
  bool alive() const { return !dead_.load(); }
  // Closes the input, terminates the child and gives up the log, once; later calls and calls on a session whose
  // output already ended do nothing. Takes no lock, so it may run under the pool lock or beside a call.
  void kill();
  // True while a tool call holds callMu.
  bool busy() const { return busy_.load(); }
  const std::string& job() const { return job_; }

  // Sends one request and waits for its answer, the end of the output, or the end of deadlineCtx. Gives the raw
  // JSON text of the answer's "result" (empty when there is none). Errors: kSessionEnded (nothing sent),
  // "write to Draftmill: <cause>" (killed), kNoAnswerInTime (killed), kSessionEndedWhileWorking,
  // "Draftmill answer: <cause>", "Draftmill error <code>: <message>". Takes no call lock.
  result<std::string> request(const context& deadlineCtx, std::string_view method, const json& params);

  // One "tools/call" at a time under callMu; a caller waits for the lock whatever its context does. When the
  // context has ended by the time the lock is had, nothing is sent and the call fails with kBusyUntilDeadline,
  // so the drawing the previous call built survives. Gives the result object (json null for a "result" of null),
  // request()'s errors unchanged, "Draftmill answer: <cause>" for a result nested deeper than kMaxJSONDepth, or
  // "Draftmill result: <cause>" for a result that is not an object.
  result<json> callTool(const context& ctx, std::string_view name, const json& arguments);

  // The child's process id, for tests that watch it end.
  int64_t pid() const;
  // Whether the standard-error log could be opened.
  bool hasLog() const { return stderrLog_; }
  // Waits until the output has ended (done fired) or t passes; returns whether it ended.
  bool waitDone(steadyClock::time_point t) const;

 private:
  struct answerSlot;
  enum class readResult { kData, kIdle, kEnd };

  cadSession(std::string job, std::unique_ptr<child> cmd);
  // request() with the parameters written as JSON already.
  result<std::string> send(const context& deadlineCtx, std::string_view method, std::string_view params);
  // Waits for readMu (or for slot to settle first), writes line, then reads until slot is settled; gives the
  // write's error. The deadline ends the waits; the caller kills the child when it has passed.
  result<void> exchange(const std::string& line, answerSlot& slot, steadyClock::time_point deadline);
  // Reads until slot is settled or the output has ended. Under readMu_.
  void readUntilSettled(answerSlot& slot, steadyClock::time_point deadline);
  // One read of the output into buf_ and every whole line in it handed on; kIdle when nothing came by until,
  // kEnd at the end of the output. Under readMu_.
  readResult readSome(steadyClock::time_point until);
  // Hands on every whole line among the n bytes a read put into buf_; kEnd for n = 0 and for a line past
  // kMaxLine (the child is then taken for broken). Under readMu_.
  readResult take(size_t n);
  // The output ended: the last piece without LF counts as a line, the session is dead, done fires, the read
  // buffers go back. Under readMu_.
  void endOfOutput();
  // Gives the read buffers back once done has fired. Under readMu_.
  void releaseBuffers();
  void deliver(std::string_view line);
  // Wakes the waiting requests so that one of them takes over reading.
  void handOver();
  void waitChild();
  // Fires done: wakes waitDone() and every request that waits for its answer.
  void fireDone();
  // Writes line to the child's input, reading the output while the pipe is full. Under readMu_.
  result<void> write(std::string_view line, steadyClock::time_point deadline);
  void notify(std::string_view method, steadyClock::time_point deadline);

  std::string job_;
  // The running child; it owns the gateway's end of the input pipe (the record's stdinPipe) and the reading end
  // of the output pipe.
  std::unique_ptr<child> cmd_;
  std::mutex callMu_;  // one tool call at a time, held for the whole call
  std::atomic<int64_t> nextID_{0};
  std::mutex pendMu_;  // guards pending_; taken under readMu_, never the other way round
  std::unordered_map<int64_t, std::shared_ptr<answerSlot>> pending_;
  // done: fired once, when the reader task ends; waits on it return at once afterwards.
  mutable std::mutex doneMu_;
  mutable std::condition_variable doneCv_;
  bool done_ = false;  // guarded by doneMu_
  std::atomic<bool> doneSet_{false};
  std::atomic<bool> dead_{false};
  steadyClock::time_point started_;
  std::atomic<int64_t> lastUsed_{0};
  // Whether the child's standard error goes to the log file (the record's stderrLog); the child holds the only
  // handle of it, so it is closed when the child ends.
  bool stderrLog_ = false;
  std::atomic<bool> busy_{false};
  // The reading and writing side: the pipe ends, buf_ and lines_ belong to whoever holds readMu_.
  std::timed_mutex readMu_;
  std::vector<char> buf_;
  lineSplitter lines_;
};

}  // namespace dw
