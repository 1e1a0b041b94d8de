// Child processes: the one way the gateway starts programs. Never through a shell; every descriptor and handle
// is created non-inheritable, and a child inherits only its own standard handles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace dw {

enum class input { kNull, kPipe };
enum class output { kPipe, kMerged, kFile, kNull };

struct spawnOptions {
  // argv[0] is the program: with a folder part it is used as given; without one it is looked up through the
  // executable search path only (never the current folder). UTF-8; the win32 half quotes each argument by the
  // C runtime's rules and widens it. A batch file (.cmd, .bat) runs under cmd.exe, with every argument quoted so
  // that cmd.exe reads none of it as syntax; an argument holding a double quote, a percent sign or a line break,
  // which cmd.exe would read as syntax all the same, makes the start fail. On Windows a command line of 32767
  // characters or more makes the start fail too.
  std::vector<std::string> argv{};
  std::filesystem::path workDir{};  // empty: the gateway's own
  bool hidden = true;               // hidden window and CREATE_NO_WINDOW on Windows
  input in = input::kNull;
  output out = output::kPipe;  // standard output: kPipe or kNull
  output err = output::kNull;  // standard error: kPipe, kMerged (into the output pipe, in write order), kFile, kNull
  std::filesystem::path errFile{};  // for kFile: opened for appending, created 0644; when it cannot be opened the
                                    // child's standard error goes to the null device
};

// A running or ended child, with what it starts: on Windows it runs in a job of its own, which ends every process
// in it when the child is killed and when this object goes (also when the gateway ends, in any way); on POSIX in a
// process group of its own, which kill() ends whole. A program that the child starts out of its job or group on
// purpose is beyond reach. Thread-safe: one thread may read output while another writes input, waits or kills.
// Each pipe holds 64 KiB, on Windows as on Linux, before a writer waits for its reader.
class child {
 public:
  // Destroying a child that still runs kills and reaps it; the pipe ends are closed then.
  virtual ~child() = default;
  // Fails with "exec: <program>: <system message>" style text of the platform when the program cannot be
  // started, or with the system's text when a pipe cannot be made. An empty argv fails with "exec: no program
  // given"; on POSIX a working folder that cannot be entered fails with "chdir <folder>: <system message>".
  // A relative program path with a folder part is taken from the gateway's own folder, not from workDir.
  // On Windows a start that fails with ERROR_INTERNAL_ERROR is tried once more.
  static result<std::unique_ptr<child>> spawn(const spawnOptions& opts);

  virtual int64_t pid() const = 0;
  // True when kFile was asked for and the file could be opened.
  virtual bool errFileOpen() const = 0;

  // Writes all of data to the child's standard input, one call at a time; fails when the pipe is closed or
  // broken (never by SIGPIPE).
  virtual result<void> writeIn(std::string_view data) = 0;
  // Like writeIn, but while the input pipe is full, reads standard output into buf (n bytes) and hands each
  // read's byte count to took (0 once the output has ended; reading stops then, or when took returns false), so a
  // child that writes more than a pipe holds while it does not read cannot block the write. The caller must be
  // the only reader of the output meanwhile. Gives up at t with "write: timed out"; the child then has part of
  // the data.
  virtual result<void> writeInReading(std::string_view data, char* buf, size_t n,
                                      const std::function<bool(size_t)>& took, steadyClock::time_point t) = 0;
  // Closes the gateway's end of standard input. Returns at once also while a write blocks on a child that does
  // not read; that write closes the pipe when it returns (once the child reads or is killed).
  virtual void closeIn() = 0;
  // Blocks until some output is there; returns 0 at the end of the output (every writer closed it).
  virtual result<size_t> readOut(char* buf, size_t n) = 0;
  virtual result<size_t> readErr(char* buf, size_t n) = 0;
  // Like readOut, but waits for output no later than t: nullopt when none came by then. For readers that must
  // give up on a pipe that a grandchild keeps open.
  virtual result<std::optional<size_t>> readOutUntil(char* buf, size_t n, steadyClock::time_point t) = 0;

  // Waits for the child to end and gives its exit status. A child ended by kill() reports 1 on every platform; on
  // POSIX a child ended by another signal reports 128 + the signal number. Any thread may wait, several at once.
  virtual int wait() = 0;
  // Like wait(), but gives up at t: nullopt while the child still runs.
  virtual std::optional<int> waitUntil(steadyClock::time_point t) = 0;
  // Terminates the child and what it started (its job, its process group) by force; does nothing once the child
  // has ended.
  virtual void kill() = 0;
};

// The outcome of one short-lived child run under a context.
struct runResult {
  std::string out;  // standard output (with standard error when it was merged)
  bool started = false;
  bool killed = false;  // the context ended first and the child was killed
  int exitCode = 0;     // valid when started
  // Empty on success; else "exit status N" for a non-zero exit, or the start error's text.
  std::string failure;
  bool ok() const { return started && exitCode == 0; }
};

// Starts the child, collects its standard output until it ends, and kills it when ctx ends first. Once the child
// has ended or been killed, collecting waits at most 2 s more for the output pipe to close (a grandchild may hold
// it open), then returns what was read. Standard input is the null device; an err of kPipe is taken as kNull,
// since nobody would read it.
runResult run(const spawnOptions& opts, const context& ctx);

// An ordinary start without waiting (visible), input and output on the null device, for a program meant to run on
// by itself: on Windows with a console of its own (a console program neither shares the gateway's window nor ends
// with its Ctrl+C) and out of any job the gateway runs in, where that job allows it; on POSIX in a session of its
// own. Returns the process id; the process handle is released at once and the child is never waited for (on POSIX
// it runs as an orphan whose short-lived parent is reaped here, so no zombie is left).
result<int64_t> startDetached(const std::vector<std::string>& argv, const std::filesystem::path& workDir);

// The text of a failed exit: "exit status N", N read as an unsigned 32-bit number (a Windows exit code of -1
// prints as 4294967295).
std::string exitText(int status);

}  // namespace dw
