#include "cad/cad_session.h"

#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/blocking.h"
#include "base/text.h"
#include "base/time.h"
#include "base/version.h"

namespace dw {

// Room for exactly one answer line; the reader never waits on it. The first of the three events (answer, end of
// the output, end of the deadline context) settles it and the others find it settled. Notified after mu is
// released, so the woken requester finds the lock free.
struct cadSession::answerSlot {
  enum : int { kWaiting, kAnswered, kEnded, kTimedOut };
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<int> outcome{kWaiting};  // written under mu
  // The answer line, once kAnswered, as the reader decoded it: its "result" and "error" members, raw.
  rawText result, error;
  bool leaderLeft = false;  // the reader left; a waiting request may take over

  bool settle(int event, rawText* res = nullptr, rawText* err = nullptr) {
    {
      std::lock_guard lock(mu);
      if (outcome.load() != kWaiting) return false;
      if (res) result = std::move(*res);
      if (err) error = std::move(*err);
      outcome.store(event);
    }
    cv.notify_one();
    return true;
  }
  void wake() {
    {
      std::lock_guard lock(mu);
      leaderLeft = true;
    }
    cv.notify_one();
  }
};

namespace {

// The longest answer line taken; far beyond any drawing the tool sends back.
constexpr size_t kMaxLine = size_t(256) << 20;
// How long the output may stay open after the child ended.
constexpr auto kOutputGrace = std::chrono::seconds(2);
// Most answers come within this: a call on a network thread waits that long before it announces a long wait
// (beforeBlocking).
constexpr auto kQuickAnswer = std::chrono::milliseconds(1);
// Waking a thread that sleeps can take tens of microseconds (on virtual machines above all), as long as a quick
// tool's whole answer: a call on a network thread, which has that thread to itself, looks for its answer without
// sleeping for this long first, and gives its processor to anyone waiting for one meanwhile (the CAD tool
// itself, when the two share it). Calls on threads of their own, many at once under mixed load, just wait.
constexpr auto kSpin = std::chrono::microseconds(50);

}  // namespace

cadSession::cadSession(std::string job, std::unique_ptr<child> cmd)
    : job_(std::move(job)), cmd_(std::move(cmd)), started_(steadyClock::now()), buf_(kReadBuffer), lines_(kMaxLine) {
  stderrLog_ = cmd_->errFileOpen();
}

cadSession::~cadSession() = default;

result<std::shared_ptr<cadSession>> cadSession::startCad(const std::string& job, const std::filesystem::path& workDir,
                                                         const config& cfg) {
  return startCad(job, workDir, cfg, kInitTimeout);
}

result<std::shared_ptr<cadSession>> cadSession::startCad(const std::string& job, const std::filesystem::path& workDir,
                                                         const config& cfg, steadyClock::duration initTimeout) {
  spawnOptions opts;
  opts.argv = {cfg.DraftmillCLI, "mcp"};
  opts.workDir = workDir;
  opts.hidden = true;
  opts.in = input::kPipe;
  opts.out = output::kPipe;
  opts.err = output::kFile;
  opts.errFile = pathOf(cfg.LogDir) / pathOf("draftmill-" + job + ".stderr.log");
  auto spawned = child::spawn(opts);
  if (!spawned) return std::unexpected(spawned.error().wrap("start Draftmill"));

  std::shared_ptr<cadSession> s(new cadSession(job, std::move(*spawned)));
  s->touch();
  try {
    std::thread([s] { s->waitChild(); }).detach();
  } catch (const std::system_error& e) {
    s->kill();
    return fail(std::string("start Draftmill: ") + e.what());
  }

  json params = {
      {"protocolVersion", "2025-06-18"},
      {"capabilities", json::object()},
      {"clientInfo", {{"name", "zem-deskward"}, {"version", kVersion}}},
  };
  auto init = s->request(context::background().withTimeout(initTimeout), "initialize", params);
  if (!init) {
    s->kill();
    return std::unexpected(init.error().wrap("Draftmill MCP initialize"));
  }
  s->notify("notifications/initialized", steadyClock::now() + initTimeout);
  return s;
}

void cadSession::touch() { lastUsed_.store(unixNow()); }

int64_t cadSession::pid() const { return cmd_->pid(); }

void cadSession::kill() {
  if (dead_.exchange(true)) return;
  // Terminating first breaks a write that is stuck on a full pipe, so closing the input never waits for it.
  cmd_->kill();
  cmd_->closeIn();
}

bool cadSession::waitDone(steadyClock::time_point t) const {
  std::unique_lock lock(doneMu_);
  if (t == steadyClock::time_point::max()) {
    doneCv_.wait(lock, [this] { return done_; });
    return true;
  }
  return doneCv_.wait_until(lock, t, [this] { return done_; });
}

void cadSession::fireDone() {
  dead_.store(true);
  {
    std::lock_guard lock(doneMu_);
    if (done_) return;
    done_ = true;
    doneSet_.store(true);
  }
  doneCv_.notify_all();
  // A request entered after this sweep sees doneSet_ when it starts to wait.
  std::lock_guard lock(pendMu_);
  for (auto& [id, slot] : pending_) slot->settle(answerSlot::kEnded);
}

cadSession::readResult cadSession::readSome(steadyClock::time_point until) {
  if (until == steadyClock::time_point::max()) {
    auto got = cmd_->readOut(buf_.data(), buf_.size());
    return got ? take(*got) : readResult::kEnd;
  }
  auto got = cmd_->readOutUntil(buf_.data(), buf_.size(), until);
  if (!got) return readResult::kEnd;
  if (!*got) return readResult::kIdle;
  return take(**got);
}

cadSession::readResult cadSession::take(size_t n) {
  if (n == 0) return readResult::kEnd;
  // A child that floods its output without a line break would take all memory; it is ended as broken.
  if (!lines_.feed(std::string_view(buf_.data(), n), [this](std::string_view line) { deliver(line); })) {
    return readResult::kEnd;
  }
  return readResult::kData;
}

void cadSession::endOfOutput() {
  lines_.finish([this](std::string_view line) { deliver(line); });
  // A child without its output can answer nothing more; it must not live on unseen.
  cmd_->kill();
  fireDone();
  releaseBuffers();
}

void cadSession::releaseBuffers() {
  lines_.release();
  std::vector<char>().swap(buf_);
}

void cadSession::handOver() {
  std::lock_guard lock(pendMu_);
  for (auto& [id, slot] : pending_) slot->wake();
}

void cadSession::deliver(std::string_view line) {
  // One pass for the matching and for the answer itself.
  auto answer = readAnswerLine(line);
  if (!answer) return;
  std::shared_ptr<answerSlot> slot;
  {
    std::lock_guard lock(pendMu_);
    auto it = pending_.find(answer->id);
    if (it == pending_.end()) return;
    slot = std::move(it->second);
    pending_.erase(it);
  }
  slot->settle(answerSlot::kAnswered, &answer->result, &answer->error);
}

void cadSession::waitChild() {
  cmd_->wait();
  // The input goes with the child; the output's end stays until the session is discarded.
  cmd_->closeIn();
  // Read what the child left, unless a request is reading it right now. A grandchild may hold the output open
  // after the child ended; nobody waits for it longer than the grace.
  auto until = steadyClock::now() + kOutputGrace;
  std::unique_lock lock(readMu_, until);
  if (lock.owns_lock()) {
    while (!doneSet_.load()) {
      readResult r = readSome(until);
      if (r == readResult::kEnd) {
        endOfOutput();
      } else if (r == readResult::kIdle) {
        fireDone();
      }
    }
    releaseBuffers();
    lock.unlock();
  }
  fireDone();
  handOver();
}

result<void> cadSession::write(std::string_view line, steadyClock::time_point deadline) {
  return cmd_->writeInReading(
      line, buf_.data(), buf_.size(),
      [this](size_t n) {
        if (take(n) != readResult::kEnd) return true;
        endOfOutput();
        return false;
      },
      deadline);
}

void cadSession::notify(std::string_view method, steadyClock::time_point deadline) {
  std::string line = writeJSON(json{{"jsonrpc", "2.0"}, {"method", std::string(method)}});
  line.push_back('\n');
  std::lock_guard lock(readMu_);
  if (!doneSet_.load()) (void)write(line, deadline);
}

result<std::string> cadSession::request(const context& deadlineCtx, std::string_view method, const json& params) {
  return send(deadlineCtx, method, writeJSON(params));
}

result<std::string> cadSession::send(const context& deadlineCtx, std::string_view method, std::string_view params) {
  if (dead_.load()) return fail(kSessionEnded);
  int64_t id = ++nextID_;
  auto slot = std::make_shared<answerSlot>();
  {
    std::lock_guard lock(pendMu_);
    pending_[id] = slot;
  }
  if (deadlineCtx.done()) {
    kill();
    return fail(kNoAnswerInTime);
  }
  std::string line = requestLine(id, method, params);

  steadyClock::time_point deadline = deadlineCtx.deadline().value_or(steadyClock::time_point::max());
  // The caller going away settles the slot and stops the child, which also ends a read or write under way. The
  // deadline itself is watched by the timed waits of exchange(), so a call starts no timer.
  contextHook onCancel(
      deadlineCtx,
      [this, &slot] {
        if (slot->settle(answerSlot::kTimedOut)) cmd_->kill();
      },
      contextHook::deadline::kCallerWatchesDeadline);
  if (auto sent = exchange(line, *slot, deadline); !sent) {
    kill();
    if (deadlineCtx.done()) return fail(kNoAnswerInTime);
    return std::unexpected(sent.error().wrap("write to Draftmill"));
  }
  switch (slot->outcome.load()) {
    case answerSlot::kEnded:
      return fail(kSessionEndedWhileWorking);
    case answerSlot::kTimedOut:
      kill();
      return fail(kNoAnswerInTime);
    default:
      break;
  }
  // The line parsed as an object when the reader matched it; what remains to check is the error's shape.
  rawText& res = slot->result;
  rawText& err = slot->error;
  if (err.present && err.text != "null") {
    int64_t code = 0;
    std::string message;
    const field errFields[] = {{"code", &code}, {"message", &message}};
    if (auto ok = decodeRecord(err.text, errFields); !ok) {
      return std::unexpected(ok.error().wrap("Draftmill answer"));
    }
    return fail("Draftmill error " + std::to_string(code) + ": " + message);
  }
  return res.present ? std::move(res.text) : std::string();
}

result<void> cadSession::exchange(const std::string& line, answerSlot& slot, steadyClock::time_point deadline) {
  bool sent = false;
  for (;;) {
    if (doneSet_.load()) slot.settle(answerSlot::kEnded);
    if (slot.outcome.load() != answerSlot::kWaiting) return {};
    if (readMu_.try_lock()) {
      std::unique_lock lock(readMu_, std::adopt_lock);
      result<void> written;
      // Once done has fired the buffers are gone, and there is nobody to write to.
      if (!sent && !doneSet_.load()) {
        written = write(line, deadline);
        sent = true;
      }
      if (written && sent) readUntilSettled(slot, deadline);
      if (doneSet_.load()) releaseBuffers();
      lock.unlock();
      handOver();
      if (!written) return written;
      continue;
    }
    beforeBlocking();  // another request of this session reads, and may take its time
    std::unique_lock lock(slot.mu);
    auto woken = [&] { return slot.outcome.load() != answerSlot::kWaiting || slot.leaderLeft || doneSet_.load(); };
    if (deadline == steadyClock::time_point::max()) {
      slot.cv.wait(lock, woken);
    } else if (!slot.cv.wait_until(lock, deadline, woken)) {
      lock.unlock();
      slot.settle(answerSlot::kTimedOut);
      continue;
    }
    slot.leaderLeft = false;
  }
}

void cadSession::readUntilSettled(answerSlot& slot, steadyClock::time_point deadline) {
  // Only a call on a network thread has anything to announce; any other waits for its deadline at once.
  bool onLoop = servingInline();
  auto now = steadyClock::now();
  auto spinUntil = onLoop ? std::min(deadline, now + kSpin) : now;
  auto until = onLoop ? std::min(deadline, now + kQuickAnswer) : deadline;
  while (slot.outcome.load() == answerSlot::kWaiting && !doneSet_.load()) {
    bool spinning = steadyClock::now() < spinUntil;
    readResult r = readSome(spinning ? steadyClock::time_point() : until);
    if (spinning && r == readResult::kIdle) {
      std::this_thread::yield();
      continue;
    }
    if (r == readResult::kEnd) {
      endOfOutput();
    } else if (r == readResult::kIdle && steadyClock::now() >= deadline) {
      slot.settle(answerSlot::kTimedOut);
    } else if (r == readResult::kIdle && until != deadline) {
      beforeBlocking();
      until = deadline;
    }
  }
}

result<json> cadSession::callTool(const context& ctx, std::string_view name, const json& arguments) {
  std::unique_lock call(callMu_, std::try_to_lock);
  if (!call.owns_lock()) {
    beforeBlocking();  // behind another call of this job
    call.lock();
  }
  busy_.store(true);
  struct clearBusy {
    std::atomic<bool>& b;
    ~clearBusy() { b.store(false); }
  } clear{busy_};

  touch();
  // Sending now would only get the session killed at once, and with it the drawing the previous call built.
  if (ctx.done() && alive()) return fail(kBusyUntilDeadline);
  auto raw = send(ctx, "tools/call", toolCallParams(name, arguments));
  touch();
  if (!raw) return std::unexpected(raw.error());

  if (trimSpace(*raw) == "null") return json(nullptr);
  auto parsed = parseJSON(*raw);
  if (!parsed) {
    // parseJSON checked the nesting first; asking again only on failure keeps large answers to one scan.
    const char* prefix = checkNesting(*raw) ? "Draftmill result" : "Draftmill answer";
    return std::unexpected(parsed.error().wrap(prefix));
  }
  if (!parsed->is_object()) {
    return fail(std::string("Draftmill result: cannot decode ") + typeName(*parsed) + " into an object");
  }
  return std::move(*parsed);
}

}  // namespace dw
