#include "gateway/mcp_endpoint.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "base/tool_result.h"
#include "base/version.h"
#include "gateway/mcp_answer.h"
#include "gateway/mcp_message.h"
#include "gateway/mcp_modern.h"
#include "gateway/oauth_endpoints.h"

namespace dw {
namespace {

constexpr size_t kMaxBody = 16 << 20;
// What answering a body costs beyond its own bytes, claimed from the server's memory budget before any of it is
// decoded. Measured on bodies of the costliest shapes (a batch of small numbers, tool arguments of small numbers
// or of many keys): kTextCost per byte for the copies its records decode into, kValueCost per value after a
// comma and kMemberCost per member of an object for the values built from them, and in a batch kMessageCost per
// message for its place in the list of messages and an answer as long as the longest the endpoint builds itself,
// so that a batch of a million numbers is refused before its million answers are built.
constexpr size_t kTextCost = 6;
constexpr size_t kValueCost = 28;
constexpr size_t kMemberCost = 72;
constexpr size_t kMessageCost = 192;

// At most what answering text costs, by the rule above; one pass over the bytes, no values built.
size_t parseCost(std::string_view text) {
  size_t commas = 0, colons = 0, messages = 1;
  int depth = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '"') {
      for (i++; i < text.size() && text[i] != '"'; i++) i += text[i] == '\\';
    } else if (c == '[' || c == '{') {
      depth++;
    } else if (c == ']' || c == '}') {
      depth--;
    } else if (c == ',') {
      commas++;
      messages += depth == 1;
    } else if (c == ':') {
      colons++;
    }
  }
  size_t cost = text.size() * kTextCost + commas * kValueCost + colons * kMemberCost;
  return text.starts_with("[") ? cost + messages * kMessageCost : cost;
}

const char* kReviewInstructions =
    "Read-only view of the Windows CAD workstation's jobs. jobs_list and job_manifest show what was published; "
    "review_inspect and review_render check a file; job_file_link gives a one-time HTTP URL (valid 30 minutes) to "
    "download a file with curl on your own computer.";

const char* kFullInstructions =
    "Windows CAD workstation (Draftmill 0.20.1, headless). Work in a job: job_open {job} creates the job folder and "
    "its own Draftmill session. Then cad_new_drawing {metric:true}, draw with cad_command_line (AutoCAD-style "
    "commands such as `rectang 0,0 100,60`, `circle 10,10 4`, `dimlinear 0,0 100,0 50,-8`) or cad_execute, check "
    "with cad_inspect_drawing / cad_query_entities, look with cad_render, and save with cad_save "
    "{path:\"name.dxf\"} (also .dwg, .pdf, .png, .svg). Paths are relative to the job folder. Save after each "
    "finished drawing: an idle or failed session restarts empty. Finish with job_publish {job, summary}. win_* "
    "tools run on the Windows desktop itself (PowerShell, screenshots, starting apps).";

std::string parseError() { return errorAnswer("null", -32700, "parse error"); }

mcpAnswer refused(const std::string& id, const mcpRejection& r) {
  return {r.status, errorAnswer(id, r.code, r.message, r.data)};
}

const char* instructionsOf(scope sc) { return sc == scope::kReview ? kReviewInstructions : kFullInstructions; }

json serverInfoOf(scope sc) { return {{"name", std::string("zem-deskward-") + scopeName(sc)}, {"version", kVersion}}; }

// The legacy revisions "initialize" agrees to, oldest first; a client that asks for another gets the newest.
constexpr std::array<std::string_view, 3> kLegacyVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};

// One server-sent event of the default type, one "data:" line per line of text.
std::string sseEvent(std::string_view text) {
  std::string out = "event: message\n";
  for (;;) {
    size_t nl = text.find('\n');
    out += "data: ";
    out += text.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  out += '\n';
  return out;
}

// The event of a progress notification: token as its JSON text, the seconds the call has run so far.
std::string progressEvent(const std::string& token, int64_t secs, const std::string& tool) {
  ojson params{{"progressToken", ojson::parse(token)},
               {"progress", secs},
               {"message", tool + " running, " + std::to_string(secs) + " s"}};
  ojson note{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}};
  return sseEvent(writeJSON(note));
}

// The progress token of a request's "_meta" as its JSON text, compacted; nullopt when meta carries none or a
// value other than a string or an integer.
std::optional<std::string> progressTokenIn(const rawText& meta) {
  rawText token;
  const field tokenField[] = {{"progressToken", &token}};
  if (!meta.present || !decodeRecord(meta.text, tokenField) || !token.present) return std::nullopt;
  auto v = parseJSON(token.text);
  if (!v || !(v->is_string() || v->is_number_integer())) return std::nullopt;
  return compactRaw(token.text);
}

std::optional<std::string> progressTokenOf(const rawText& params) {
  rawText meta;
  const field metaField[] = {{"_meta", &meta}};
  if (!params.present || !decodeRecord(params.text, metaField)) return std::nullopt;
  return progressTokenIn(meta);
}

// The event stream a request's answer may become: made by the handler when the request may stream (its handler
// has a thread of its own and its Accept lists text/event-stream), and begun only by a method whose row streams
// progress, for a request that asked for it with a progress token. Used by the handler's thread only.
class progressStream {
 public:
  explicit progressStream(const httpRequest& req) : req_(req) {}

  // Runs fn. With a progress token (a string or an integer) in params' "_meta", the answer becomes an event stream
  // first, and while fn runs a "notifications/progress" event goes out every kProgressEvery, naming what; the
  // thread that sends them has ended when this returns.
  template <class F>
  auto run(const rawText& params, std::string_view what, F&& fn) {
    std::optional<std::string> token = progressTokenOf(params);
    if (!token || started_) return fn();
    started_ = begin();
    if (!started_) return fn();
    ticker t(*out_, *token, what);
    return fn();
  }
  // Whether the answer became an event stream; the answer's text then goes out as its last event.
  bool started() const { return started_; }

 private:
  bool begin() {
    if (!req_.startStream) return false;
    httpResponse head;
    head.status = 200;
    head.set("Content-Type", "text/event-stream");
    head.set("Cache-Control", "no-cache");
    out_ = req_.startStream(head);
    return out_ != nullptr;
  }

  // The thread of the progress events, from construction to destruction. Without a thread to be had the call
  // runs all the same, its answer still the stream's last event.
  class ticker {
   public:
    ticker(responseStream& out, const std::string& token, std::string_view what) {
      try {
        thread_ = std::thread([this, &out, token, name = std::string(what)] { tick(out, token, name); });
      } catch (const std::system_error&) {
      }
    }
    ~ticker() {
      {
        std::lock_guard lock(mu_);
        stop_ = true;
      }
      cv_.notify_one();
      if (thread_.joinable()) thread_.join();
    }
    ticker(const ticker&) = delete;
    ticker& operator=(const ticker&) = delete;

   private:
    void tick(responseStream& out, const std::string& token, const std::string& name) {
      auto start = steadyClock::now();
      std::unique_lock lock(mu_);
      for (auto next = start + kProgressEvery;; next += kProgressEvery) {
        if (cv_.wait_until(lock, next, [this] { return stop_; })) return;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(steadyClock::now() - start).count();
        out.send(progressEvent(token, int64_t(secs), name));
      }
    }

    std::mutex mu_;  // guards stop_
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
  };

  const httpRequest& req_;
  std::shared_ptr<responseStream> out_;
  bool started_ = false;
};

// What a method's handler is given: the request's params and what they act on; progress is set for a method
// whose row streams progress, when the request may stream.
struct methodCall {
  server& s;
  const context& ctx;
  scope sc;
  const rawText& params;
  progressStream* progress = nullptr;
};

// A handler's outcome: the result as a JSON value, or as JSON text that never changes (written as it stands,
// so the answer needs no value built), or the message of the JSON-RPC error -32602.
struct reply {
  json value;
  std::string_view text;
  std::optional<std::string> invalid;
};

// The eras a method is served in, as bits.
enum eraBits : unsigned { kLegacy = 1, kModern = 2, kBothEras = kLegacy | kModern };

// Whether answering a method may keep a thread waiting, which decides where placeBody runs it.
enum class waits {
  kNever,        // answers at once
  kInScopeFull,  // may fetch the CAD catalog, which scope review does not list
  kForTheTool,   // runs a tool: a CAD tool in scope full waits announcing itself, anything else blocks
};

// A request is answered; a notification is taken in silence (as any message without an id is), and a request
// that names one is a method not found.
enum class kind { kRequest, kNotification };

// One MCP method of the endpoint. capability: the capability the method makes the server announce, empty for
// none; announcedIn: the eras whose "initialize" or "server/discover" announces it. The legacy handshake has only
// ever announced tools, and the modern discovery announces every list it answers. cacheable: a modern result of
// it carries the cache members.
// streamsProgress: a request of it with a progress token may be answered with an event stream of progress
// notifications and then the answer, in either era.
struct methodRow {
  std::string_view name;
  unsigned eras;
  kind what;
  waits wait;
  std::string_view capability;
  unsigned announcedIn;
  bool cacheable;
  reply (*handle)(const methodCall&);
  bool streamsProgress = false;
};

reply handlePing(const methodCall&) { return {nullptr, "{}", {}}; }
reply handleToolList(const methodCall& c) { return {json{{"tools", c.s.toolList(c.sc)}}, {}, {}}; }
// Prompts and resources: none. Legacy clients list them whatever "initialize" announced; the modern discovery
// announces them, since it must name every list that is answered.
reply handlePromptList(const methodCall&) { return {json{{"prompts", json::array()}}, {}, {}}; }
reply handleResourceList(const methodCall&) { return {json{{"resources", json::array()}}, {}, {}}; }
reply handleResourceTemplateList(const methodCall&) { return {json{{"resourceTemplates", json::array()}}, {}, {}}; }
reply handleInitialize(const methodCall& c);
reply handleDiscover(const methodCall& c);
reply handleToolCall(const methodCall& c);

// Ping and tools/call first: they are the requests a busy client sends most.
constexpr methodRow kMethods[] = {
    {"ping", kLegacy, kind::kRequest, waits::kNever, "", 0, false, handlePing},
    {"tools/call", kBothEras, kind::kRequest, waits::kForTheTool, "tools", kBothEras, false, handleToolCall, true},
    {"tools/list", kBothEras, kind::kRequest, waits::kInScopeFull, "tools", kBothEras, true, handleToolList},
    {"initialize", kLegacy, kind::kRequest, waits::kNever, "", 0, false, handleInitialize},
    {"server/discover", kModern, kind::kRequest, waits::kNever, "", 0, true, handleDiscover},
    {"prompts/list", kBothEras, kind::kRequest, waits::kNever, "prompts", kModern, true, handlePromptList},
    {"resources/list", kBothEras, kind::kRequest, waits::kNever, "resources", kModern, true, handleResourceList},
    {"resources/templates/list", kModern, kind::kRequest, waits::kNever, "resources", kModern, true,
     handleResourceTemplateList},
    {"notifications/initialized", kLegacy, kind::kNotification, waits::kNever, "", 0, false, nullptr},
    {"notifications/cancelled", kBothEras, kind::kNotification, waits::kNever, "", 0, false, nullptr},
};

// What a row's handler is given for a request: progress only when the row streams progress.
methodCall callOf(const methodRow& row, server& s, const context& ctx, scope sc, const rawText& params,
                  progressStream* progress) {
  return {s, ctx, sc, params, row.streamsProgress ? progress : nullptr};
}

// The row of method whatever its era; nullptr for a method the endpoint does not know.
const methodRow* methodNamed(std::string_view method) {
  for (const methodRow& row : kMethods) {
    if (row.name == method) return &row;
  }
  return nullptr;
}

// The row that answers a request of method in era; nullptr when the era does not serve it as a request.
const methodRow* requestRow(std::string_view method, eraBits era) {
  const methodRow* row = methodNamed(method);
  return row && (row->eras & era) && row->what == kind::kRequest ? row : nullptr;
}

// The capabilities announced in era (kLegacy or kModern), one member per capability the rows announce there.
const json& capabilities(eraBits era) {
  auto build = [](eraBits e) {
    json caps = json::object();
    for (const methodRow& row : kMethods) {
      if (row.capability.empty() || !(row.announcedIn & e)) continue;
      caps[std::string(row.capability)] = {{"listChanged", false}};
    }
    return caps;
  };
  static const json kLegacyCapabilities = build(kLegacy);
  static const json kModernCapabilities = build(kModern);
  return era == kModern ? kModernCapabilities : kLegacyCapabilities;
}

reply handleInitialize(const methodCall& c) {
  std::string version;
  if (c.params.present) {
    const field fields[] = {{"protocolVersion", &version}};
    if (!decodeRecord(c.params.text, fields)) version.clear();
  }
  if (std::find(kLegacyVersions.begin(), kLegacyVersions.end(), version) == kLegacyVersions.end()) {
    version = kLegacyVersions.back();
  }
  json result{
      {"capabilities", capabilities(kLegacy)},
      {"instructions", instructionsOf(c.sc)},
      {"protocolVersion", version},
      {"serverInfo", serverInfoOf(c.sc)},
  };
  return {std::move(result), {}, {}};
}

reply handleDiscover(const methodCall& c) {
  json result{{"capabilities", capabilities(kModern)},
              {"instructions", instructionsOf(c.sc)},
              {"supportedVersions", json::array({kModernVersion})}};
  return {std::move(result), {}, {}};
}

// "tools/call" in either era: decodes the params, runs the tool and writes the "tool" event. The result is the
// tool result; bad params and a paramError of the tool are the error -32602.
reply handleToolCall(const methodCall& c) {
  auto call = readToolCall(c.params);
  if (!call) return {nullptr, {}, "invalid params"};
  const std::string& name = call->name;
  const json& args = call->arguments;
  auto start = steadyClock::now();
  std::string job;
  if (auto it = args.find("job"); it != args.end() && it->is_string()) job = it->get<std::string>();
  auto runTool = [&] { return c.s.callTool(c.ctx, c.sc, name, args); };
  auto got = c.progress ? c.progress->run(c.params, name, runTool) : runTool();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steadyClock::now() - start).count();
  json event{{"event", "tool"}, {"scope", scopeName(c.sc)}, {"tool", name}, {"job", job}, {"ms", int64_t(ms)}};
  reply out;
  if (!got) {
    const std::string* pm = got.error().paramMessage();
    std::string text = pm ? *pm : got.error().text();
    event["ok"] = false;
    event["error"] = text;
    if (pm) {
      out.invalid = text;
    } else {
      out.value = textResult(text, true);
    }
  } else {
    auto ie = got->is_object() ? got->find("isError") : got->end();
    event["ok"] = !(got->is_object() && ie != got->end() && *ie == true);
    out.value = std::move(*got);
  }
  c.s.logEvent(std::move(event));
  return out;
}

// The parts of a message that is a request (an object with a method and an id); else nullopt.
struct requestParts {
  std::string id, method;
  rawText params;
};
std::optional<requestParts> requestOf(const result<mcpMessage>& m) {
  // Too deep, or not a record: dispatch answers it as the parse error it is, in both revisions.
  if (!m || !isRequest(*m)) return std::nullopt;
  return requestParts{compactRaw(m->id.text), m->method, m->params};
}

// The answer of the legacy revisions to one message as readMessage read it; empty when it gets none. progress:
// where a request may stream its answer, else nullptr.
std::string answerMessage(server& s, const context& ctx, scope sc, const result<mcpMessage>& m,
                          progressStream* progress) {
  if (!m) return parseError();
  if (!isRequest(*m)) return "";
  std::string id = compactRaw(m->id.text);
  const methodRow* row = requestRow(m->method, kLegacy);
  if (!row) return errorAnswer(id, -32601, "method not found: " + m->method);
  reply r = row->handle(callOf(*row, s, ctx, sc, m->params, progress));
  if (r.invalid) return errorAnswer(id, -32602, *r.invalid);
  if (!r.text.empty()) return answer(id, "result", r.text);
  return answer(id, "result", writeJSON(r.value));
}

// A request of revision 2026-07-28: checked, then answered with the members that revision requires. Errors of
// the call itself stay JSON-RPC errors at status 200, as in the legacy revisions.
mcpAnswer modernAnswer(server& s, const httpRequest& req, scope sc, const requestParts& r, progressStream* progress) {
  json params = parseJSON(r.params.text).value_or(json());
  if (auto refusal = checkModern(req, r.method, params)) return refused(r.id, *refusal);
  const methodRow* row = requestRow(r.method, kModern);
  if (!row) return refused(r.id, {404, -32601, "method not found: " + r.method, nullptr});
  reply out = row->handle(callOf(*row, s, req.ctx, sc, r.params, progress));
  if (out.invalid) return {200, errorAnswer(r.id, -32602, *out.invalid)};
  // Every modern row answers with a value; a fixed text is parsed so that it can carry the members all the same.
  json result = out.text.empty() ? std::move(out.value) : parseJSON(out.text).value_or(json());
  if (row->cacheable) stampCacheable(result);
  stampModern(result, serverInfoOf(sc));
  return {200, answer(r.id, "result", writeJSON(result))};
}

// The answer to a body; progress as for answerMessage, given to a single message only.
mcpAnswer answerRequest(server& s, const httpRequest& req, scope sc, std::string_view body, progressStream* progress);

}  // namespace

bool authorized(const config& cfg, const httpRequest& req, scope sc) {
  const std::string& want = sc == scope::kReview ? cfg.ReviewToken : cfg.FullToken;
  auto got = req.bearerToken();
  return got && sameSecret(*got, want);
}

namespace {

// A browser's request from a foreign page is refused before anything else (DNS rebinding).
bool originRefused(const server& s, const httpRequest& req) { return s.oauth && !s.oauth->originAllowed(req); }

// The static token of the scope, or a live access token issued for the scope's endpoint.
bool admitted(server& s, const httpRequest& req, scope sc) {
  return authorized(*s.settings(), req, sc) || (s.oauth && s.oauth->admits(req, sc));
}

}  // namespace

size_t mcpBodyLimit(server& s, const httpRequest& req, scope sc) {
  return req.method == "POST" && !originRefused(s, req) && admitted(s, req, sc) ? kMaxBody : 0;
}

placement placeBody(scope sc, std::string_view body) {
  bool cadCall = false;
  // True when the message answers at once; a single CAD call is noted instead.
  auto quick = [&](std::string_view message, bool single) {
    std::string method;
    rawText params;
    const field fields[] = {{"method", &method}, {"params", &params}};
    if (trimSpace(message) == "null" || !decodeRecord(message, fields)) return true;  // parse errors answer at once
    const methodRow* row = methodNamed(method);
    if (!row) return true;  // method not found
    switch (row->wait) {
      case waits::kNever:
        return true;
      case waits::kInScopeFull:
        return sc == scope::kReview;
      case waits::kForTheTool:
        break;
    }
    std::string name;
    rawText meta;
    const field callFields[] = {{"name", &name}, {"_meta", &meta}};
    cadCall = single && sc == scope::kFull && params.present && decodeRecord(params.text, callFields) &&
              name.starts_with("cad_");
    // A call that may stream its progress needs a thread of its own.
    if (cadCall && meta.present && progressTokenIn(meta)) cadCall = false;
    return false;
  };
  std::string_view text = trimSpace(body);
  if (!text.starts_with("[")) {
    if (quick(text, true)) return placement::kLoop;
    return cadCall ? placement::kLoopWhenAlone : placement::kOwnThread;
  }
  auto elems = rawArray(text);
  if (!elems) return placement::kLoop;
  bool all = std::all_of(elems->begin(), elems->end(), [&](std::string_view m) { return quick(m, false); });
  return all ? placement::kLoop : placement::kOwnThread;
}

httpHandler mcpHandler(server& s, scope sc) {
  return [&s, sc](httpRequest& req, httpResponse& resp) {
    if (originRefused(s, req)) {
      plainError(resp, 403, "forbidden origin");
      return;
    }
    if (!admitted(s, req, sc)) {
      s.logEvent({{"event", "unauthorized"}, {"scope", scopeName(sc)}, {"remote", req.remote}});
      plainError(resp, 401, "unauthorized");
      resp.set("WWW-Authenticate", s.oauth ? s.oauth->challenge(sc) : "Bearer");
      return;
    }
    if (req.method == "DELETE") {
      resp.status = 200;
      return;
    }
    if (req.method != "POST") {
      methodNotAllowed(resp, "POST, DELETE");
      return;
    }
    auto body = req.readBody(kMaxBody);
    if (!body) {
      if (body.error().text() == kBodyOverBudget) return busyError(resp);
      plainError(resp, 413, "request too large");
      return;
    }
    if (req.claimMemory && !req.claimMemory(parseCost(trimSpace(*body)))) return busyError(resp);
    std::optional<progressStream> progress;
    if (req.startStream && acceptsMediaType(req, "text/event-stream")) progress.emplace(req);
    mcpAnswer out = answerRequest(s, req, sc, *body, progress ? &*progress : nullptr);
    if (progress && progress->started()) {
      resp.body = sseEvent(out.text);
      return;
    }
    if (out.text.empty()) {
      resp.status = 202;
      return;
    }
    writeJSONBody(resp, std::move(out.text));
    resp.status = out.status;
  };
}

mcpAnswer answerBody(server& s, const httpRequest& req, scope sc, std::string_view body) {
  return answerRequest(s, req, sc, body, nullptr);
}

namespace {

mcpAnswer answerRequest(server& s, const httpRequest& req, scope sc, std::string_view body, progressStream* progress) {
  std::string_view text = trimSpace(body);
  if (text.starts_with("[")) {
    auto elems = rawArray(text);
    if (!elems) return {200, parseError()};
    auto modern = [](std::string_view m) {
      auto r = requestOf(readMessage(m));
      return r && r->params.present && claimsModern(r->params.text);
    };
    if (modernVersionHeader(req) || std::any_of(elems->begin(), elems->end(), modern)) {
      return refused("null", batchRejection());
    }
    std::string out;
    for (std::string_view m : *elems) {
      std::string a = dispatch(s, req.ctx, sc, m);
      if (a.empty()) continue;
      out += out.empty() ? "[" : ",";
      out += a;
    }
    if (!out.empty()) out += "]";
    return {200, std::move(out)};
  }
  // Notifications, responses and parse errors are answered alike in both revisions; only requests differ.
  auto m = readMessage(text);
  if (m && isRequest(*m)) {
    if (m->params.present && claimsModern(m->params.text)) {
      return modernAnswer(s, req, sc, *requestOf(m), progress);
    }
    if (modernVersionHeader(req)) return refused(compactRaw(m->id.text), unclaimedRejection(req, m->method));
  }
  return {200, answerMessage(s, req.ctx, sc, m, progress)};
}

}  // namespace

std::string dispatch(server& s, const context& ctx, scope sc, std::string_view message) {
  return answerMessage(s, ctx, sc, readMessage(message), nullptr);
}

}  // namespace dw
