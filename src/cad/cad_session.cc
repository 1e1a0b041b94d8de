#include "cad/cad_session.h"

#include <charconv>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/text.h"
#include "base/time.h"

namespace dw {

// Room for exactly one answer line; the reader never waits on it. Each event is set under mu and notified after
// mu is released, so the woken requester finds the lock free.
struct cadSession::answerQueue {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> line;
  bool ended = false;     // the session's output ended
  bool timedOut = false;  // the request's deadline context ended

  void set(bool answerQueue::*flag) {
    {
      std::lock_guard lock(mu);
      this->*flag = true;
    }
    cv.notify_one();
  }
};

namespace {

// The longest answer line taken; far beyond any drawing the tool sends back.
constexpr size_t kMaxLine = size_t(256) << 20;
// How long the output may stay open after the child ended.
constexpr auto kOutputGrace = std::chrono::seconds(2);

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(wallClock::now().time_since_epoch()).count();
}

// A decimal integer that fits 64 bits, with an optional minus sign; nothing else (no string, fraction, exponent).
std::optional<int64_t> parseID(std::string_view raw) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return v;
}

}  // namespace

cadSession::cadSession(std::string job, std::unique_ptr<child> cmd)
    : job_(std::move(job)), cmd_(std::move(cmd)), started_(steadyClock::now()) {
  stderrLog_ = cmd_->errFileOpen();
}

cadSession::~cadSession() = default;

result<std::shared_ptr<cadSession>> cadSession::startCad(const std::string& job,
                                                         const std::filesystem::path& workDir,
                                                         const config& cfg) {
  return startCad(job, workDir, cfg, kInitTimeout);
}

result<std::shared_ptr<cadSession>> cadSession::startCad(const std::string& job,
                                                         const std::filesystem::path& workDir, const config& cfg,
                                                         steadyClock::duration initTimeout) {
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
    std::thread([s] { s->readLoop(); }).detach();
  } catch (const std::system_error& e) {
    s->kill();
    return fail(std::string("start Draftmill: ") + e.what());
  }
  try {
    std::thread([s] { s->waitChild(); }).detach();
  } catch (const std::system_error&) {
    // Without a waiter the child is still reaped when the session goes; nothing else depends on it.
  }

  json params = {
      {"protocolVersion", "2025-06-18"},
      {"capabilities", json::object()},
      {"clientInfo", {{"name", "zem-deskward"}, {"version", "0.1.0"}}},
  };
  auto init = s->request(context::background().withTimeout(initTimeout), "initialize", params);
  if (!init) {
    s->kill();
    return std::unexpected(init.error().wrap("Draftmill MCP initialize"));
  }
  s->notify("notifications/initialized");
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
  for (auto& [id, q] : pending_) q->set(&answerQueue::ended);
}

void cadSession::readLoop() {
  std::vector<char> buf(kReadBuffer);
  std::string partial;  // the start of a line longer than what one read brought
  for (;;) {
    auto got = cmd_->readOut(buf.data(), buf.size());
    if (!got || *got == 0) break;
    std::string_view chunk(buf.data(), *got);
    size_t pos = 0;
    for (size_t nl; (nl = chunk.find('\n', pos)) != std::string_view::npos; pos = nl + 1) {
      if (partial.empty()) {
        deliver(chunk.substr(pos, nl - pos));
      } else {
        partial.append(chunk.substr(pos, nl - pos));
        deliver(partial);
        if (partial.capacity() > 4 * kReadBuffer) {
          std::string().swap(partial);
        } else {
          partial.clear();
        }
      }
    }
    partial.append(chunk.substr(pos));
    // A child that floods its output without a line break would take all memory; it is ended as broken.
    if (partial.size() > kMaxLine) {
      partial.clear();
      break;
    }
  }
  if (!partial.empty()) deliver(partial);
  dead_.store(true);
  // A child without its output can answer nothing more; it must not live on unseen.
  cmd_->kill();
  fireDone();
}

void cadSession::deliver(std::string_view line) {
  line = trimSpace(line);
  if (line.empty()) return;
  rawText id;
  std::string method;
  const field fields[] = {{"id", &id}, {"method", &method}};
  if (!decodeRecord(line, fields)) return;
  // The child's own requests and notifications get no answer.
  if (!method.empty() || !id.present) return;
  auto n = parseID(id.text);
  if (!n) return;
  std::shared_ptr<answerQueue> q;
  {
    std::lock_guard lock(pendMu_);
    auto it = pending_.find(*n);
    if (it == pending_.end()) return;
    q = std::move(it->second);
    pending_.erase(it);
  }
  {
    std::lock_guard lock(q->mu);
    q->line.emplace(line);
  }
  // Notified after unlocking, so the woken requester does not block again on the queue's lock.
  q->cv.notify_one();
}

void cadSession::waitChild() {
  cmd_->wait();
  // The input goes with the child; the output's end stays until the session is discarded.
  cmd_->closeIn();
  // A grandchild may hold the output open after the child ended; waiting requests must not wait for it.
  if (!waitDone(steadyClock::now() + kOutputGrace)) fireDone();
}

result<void> cadSession::write(const json& msg) {
  std::string line = writeJSON(msg);
  line.push_back('\n');
  std::lock_guard lock(writeMu_);
  return cmd_->writeIn(line);
}

void cadSession::notify(std::string_view method) {
  (void)write(json{{"jsonrpc", "2.0"}, {"method", std::string(method)}});
}

result<std::string> cadSession::request(const context& deadlineCtx, std::string_view method, const json& params) {
  if (dead_.load()) return fail(kSessionEnded);
  int64_t id = ++nextID_;
  auto q = std::make_shared<answerQueue>();
  {
    std::lock_guard lock(pendMu_);
    pending_[id] = q;
  }
  if (deadlineCtx.done()) {
    kill();
    return fail(kNoAnswerInTime);
  }
  json msg = {{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", params}};
  {
    // A child that stops reading its input would hold the write past the deadline; killing it breaks the pipe.
    contextHook onDeadline(deadlineCtx, [this] { cmd_->kill(); });
    auto written = write(msg);
    if (!written) {
      kill();
      if (deadlineCtx.done()) return fail(kNoAnswerInTime);
      return std::unexpected(written.error().wrap("write to Draftmill"));
    }
  }

  std::optional<std::string> answer;
  bool ended = false;
  {
    // Declared before the lock: the hook takes the queue's lock, also when it runs at once.
    contextHook onDeadline(deadlineCtx, [&q] { q->set(&answerQueue::timedOut); });
    std::unique_lock lock(q->mu);
    q->cv.wait(lock, [this, &q] { return q->line || q->ended || q->timedOut || doneSet_.load(); });
    answer = std::move(q->line);
    ended = !answer && !q->timedOut;
  }
  if (!answer) {
    if (ended) return fail(kSessionEndedWhileWorking);
    kill();
    return fail(kNoAnswerInTime);
  }

  rawText res, err;
  const field fields[] = {{"result", &res}, {"error", &err}};
  if (auto ok = decodeRecord(*answer, fields); !ok) return std::unexpected(ok.error().wrap("Draftmill answer"));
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

result<json> cadSession::callTool(const context& ctx, std::string_view name, const json& arguments) {
  std::lock_guard call(callMu_);
  busy_.store(true);
  struct clearBusy {
    std::atomic<bool>& b;
    ~clearBusy() { b.store(false); }
  } clear{busy_};

  touch();
  // Sending now would only get the session killed at once, and with it the drawing the previous call built.
  if (ctx.done() && alive()) return fail(kBusyUntilDeadline);
  auto raw = request(ctx, "tools/call", json{{"name", std::string(name)}, {"arguments", arguments}});
  touch();
  if (!raw) return std::unexpected(raw.error());

  if (trimSpace(*raw) == "null") return json(nullptr);
  auto parsed = parseJSON(*raw);
  if (!parsed) return std::unexpected(parsed.error().wrap("Draftmill result"));
  if (!parsed->is_object()) {
    return fail(std::string("Draftmill result: cannot decode ") + typeName(*parsed) + " into an object");
  }
  return std::move(*parsed);
}

}  // namespace dw
