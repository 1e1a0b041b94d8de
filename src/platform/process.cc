#include "platform/process.h"

#include <atomic>
#include <cstdio>
#include <stop_token>

#include "platform/process_child.h"

namespace dw {

namespace {

// How long output is still collected after the child has ended or been killed.
constexpr auto kDrainLimit = std::chrono::seconds(2);
// While the child runs, reads give up this often to look whether it has ended.
constexpr auto kExitPoll = std::chrono::milliseconds(50);

}  // namespace

void childBase::endChild() {
  if (!waitUntil(steadyClock::now())) {
    kill();
    wait();
  }
}

result<void> childBase::writeIn(std::string_view data) {
  return write(data, nullptr, 0, nullptr, steadyClock::time_point::max());
}

result<void> childBase::writeInReading(std::string_view data, char* buf, size_t n,
                                       const std::function<bool(size_t)>& took, steadyClock::time_point t) {
  return write(data, buf, n, &took, t);
}

// Never waits for a write that blocks on a child that does not read: the writer closes the pipe when it returns,
// which it does once the child reads or is killed.
void childBase::closeIn() {
  std::lock_guard lock(inMu_);
  inClosed_ = true;
  if (!writing_) closeInput();
}

result<size_t> childBase::readOut(char* buf, size_t n) {
  auto got = readOutUntil(buf, n, steadyClock::time_point::max());
  if (!got) return std::unexpected(got.error());
  return got->value_or(0);
}

int childBase::wait() { return *waitUntil(steadyClock::time_point::max()); }

result<void> childBase::write(std::string_view data, char* buf, size_t n, const std::function<bool(size_t)>* took,
                              steadyClock::time_point t) {
  std::lock_guard w(writeMu_);
  {
    std::lock_guard lock(inMu_);
    if (inClosed_) return fail("write: standard input is closed");
    writing_ = true;
  }
  auto r = writeAll(data, buf, n, took, t);
  std::lock_guard lock(inMu_);
  writing_ = false;
  if (inClosed_) closeInput();
  return r;
}

std::string exitText(int status) {
  char buf[40];
  snprintf(buf, sizeof buf, "exit status %u", static_cast<unsigned>(static_cast<uint32_t>(status)));
  return buf;
}

runResult run(const spawnOptions& opts, const context& ctx) {
  runResult r;
  spawnOptions o = opts;
  o.in = input::kNull;
  o.out = output::kPipe;
  // Nobody would read a separate error pipe, and a full one would stall the child.
  if (o.err == output::kPipe) o.err = output::kNull;

  auto spawned = child::spawn(o);
  if (!spawned) {
    r.failure = spawned.error().text();
    return r;
  }
  std::unique_ptr<child>& c = *spawned;
  r.started = true;

  std::atomic<bool> ctxEnded{false};
  std::atomic<bool> killed{false};
  {
    // Kill at once when the context ends, so that a blocked read sees the end of the output.
    contextHook onEnd(ctx, [&] {
      ctxEnded = true;
      if (!c->waitUntil(steadyClock::now())) killed = true;
      c->kill();
    });

    bool ended = false;
    steadyClock::time_point drainEnd{};
    char buf[64 * 1024];
    for (;;) {
      auto now = steadyClock::now();
      if (!ended && (ctxEnded || c->waitUntil(now))) {
        ended = true;
        drainEnd = now + kDrainLimit;
      }
      if (ended && now >= drainEnd) break;
      auto got = c->readOutUntil(buf, sizeof buf, ended ? drainEnd : now + kExitPoll);
      if (!got || (*got && **got == 0)) break;
      if (*got) r.out.append(buf, **got);
    }
    // The output may end before the child does; the context still bounds this wait through onEnd.
    r.exitCode = c->wait();
  }
  r.killed = killed;
  if (r.exitCode != 0) r.failure = exitText(r.exitCode);
  return r;
}

}  // namespace dw
