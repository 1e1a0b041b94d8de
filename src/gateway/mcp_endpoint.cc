#include "gateway/mcp_endpoint.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "base/tool_result.h"
#include "base/version.h"

namespace dw {
namespace {

constexpr size_t kMaxBody = 16 << 20;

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

std::string answer(const std::string& id, const std::string& member, const std::string& value) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"" + member + "\":" + value + "}";
}

std::string errorAnswer(const std::string& id, int code, std::string_view message) {
  return answer(id, "error", "{\"code\":" + std::to_string(code) + ",\"message\":" + quoteJSON(message) + "}");
}

std::string parseError() { return errorAnswer("null", -32700, "parse error"); }

// The answer to one request (a message with a method and an id).
std::string dispatchRequest(server& s, const context& ctx, scope sc, const std::string& id, const std::string& method,
                            const rawText& params);

}  // namespace

bool authorized(const config& cfg, const httpRequest& req, scope sc) {
  const std::string& want = sc == scope::kReview ? cfg.ReviewToken : cfg.FullToken;
  const std::string* h = req.header("Authorization");
  if (!h || h->size() < 7) return false;
  if (!equalFoldASCII(std::string_view(*h).substr(0, 6), "bearer") || (*h)[6] != ' ') return false;
  std::string_view got = trimSpace(std::string_view(*h).substr(7));
  if (got.size() != want.size()) return false;
  unsigned char acc = 0;
  for (size_t i = 0; i < got.size(); i++) acc |= static_cast<unsigned char>(got[i] ^ want[i]);
  return acc == 0;
}

size_t mcpBodyLimit(const config& cfg, const httpRequest& req, scope sc) {
  return req.method == "POST" && authorized(cfg, req, sc) ? kMaxBody : 0;
}

bool answersAtOnce(scope sc, std::string_view body) {
  auto quickMethod = [&](std::string_view message) {
    std::string method;
    const field fields[] = {{"method", &method}};
    if (trimSpace(message) == "null" || !decodeRecord(message, fields)) return true;  // parse errors answer at once
    return method != "tools/call" && (method != "tools/list" || sc == scope::kReview);
  };
  std::string_view text = trimSpace(body);
  if (!text.starts_with("[")) return quickMethod(text);
  auto elems = rawArray(text);
  if (!elems) return true;
  return std::all_of(elems->begin(), elems->end(), quickMethod);
}

httpHandler mcpHandler(server& s, scope sc) {
  return [&s, sc](httpRequest& req, httpResponse& resp) {
    if (!authorized(s.cfg, req, sc)) {
      s.logEvent({{"event", "unauthorized"}, {"scope", scopeName(sc)}, {"remote", req.remote}});
      plainError(resp, 401, "unauthorized");
      return;
    }
    if (req.method == "DELETE") {
      resp.status = 200;
      return;
    }
    if (req.method != "POST") {
      plainError(resp, 405, "method not allowed");
      resp.set("Allow", "POST, DELETE");
      return;
    }
    auto body = req.readBody(kMaxBody);
    if (!body) {
      plainError(resp, 413, "request too large");
      return;
    }
    std::string out = answerBody(s, req.ctx, sc, *body);
    if (out.empty()) {
      resp.status = 202;
      return;
    }
    writeJSONBody(resp, std::move(out));
  };
}

std::string answerBody(server& s, const context& ctx, scope sc, std::string_view body) {
  std::string_view text = trimSpace(body);
  if (text.starts_with("[")) {
    auto elems = rawArray(text);
    if (!elems) return parseError();
    std::string out;
    for (std::string_view m : *elems) {
      std::string a = dispatch(s, ctx, sc, m);
      if (a.empty()) continue;
      out += out.empty() ? "[" : ",";
      out += a;
    }
    return out.empty() ? out : out + "]";
  }
  return dispatch(s, ctx, sc, text);
}

std::string dispatch(server& s, const context& ctx, scope sc, std::string_view message) {
  std::string jsonrpc, method;
  rawText id, params;
  if (trimSpace(message) != "null") {
    const field fields[] = {{"jsonrpc", &jsonrpc}, {"id", &id}, {"method", &method}, {"params", &params}};
    // Too deep to build values from: refused here, before any part of it is decoded.
    if (!checkNesting(message) || !decodeRecord(message, fields)) return parseError();
  }
  if (method.empty()) return "";
  if (!id.present || id.text == "null") return "";
  return dispatchRequest(s, ctx, sc, compactRaw(id.text), method, params);
}

namespace {

std::string dispatchRequest(server& s, const context& ctx, scope sc, const std::string& id, const std::string& method,
                            const rawText& params) {
  if (method == "ping") return answer(id, "result", "{}");
  if (method == "prompts/list") return answer(id, "result", "{\"prompts\":[]}");
  if (method == "resources/list") return answer(id, "result", "{\"resources\":[]}");
  if (method == "tools/list") return answer(id, "result", writeJSON(json{{"tools", s.toolList(sc)}}));
  if (method == "initialize") {
    std::string version;
    if (params.present) {
      const field fields[] = {{"protocolVersion", &version}};
      if (!decodeRecord(params.text, fields)) version.clear();
    }
    if (version != "2024-11-05" && version != "2025-03-26" && version != "2025-06-18") version = "2025-06-18";
    json result{
        {"capabilities", {{"tools", {{"listChanged", false}}}}},
        {"instructions", sc == scope::kReview ? kReviewInstructions : kFullInstructions},
        {"protocolVersion", version},
        {"serverInfo", {{"name", std::string("zem-deskward-") + scopeName(sc)}, {"version", kVersion}}},
    };
    return answer(id, "result", writeJSON(result));
  }
  if (method == "tools/call") {
    std::string name;
    json args;
    bool ok = params.present;
    if (ok) {
      const field fields[] = {{"name", &name}, {"arguments", &args}};
      ok = bool(decodeRecord(params.text, fields)) && !name.empty() && (args.is_null() || args.is_object());
    }
    if (!ok) return errorAnswer(id, -32602, "invalid params");
    if (args.is_null()) args = json::object();
    auto start = steadyClock::now();
    std::string job;
    if (auto it = args.find("job"); it != args.end() && it->is_string()) job = it->get<std::string>();
    auto got = s.callTool(ctx, sc, name, args);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steadyClock::now() - start).count();
    json event{{"event", "tool"}, {"scope", scopeName(sc)}, {"tool", name}, {"job", job}, {"ms", int64_t(ms)}};
    std::string out;
    if (!got) {
      const std::string* pm = got.error().paramMessage();
      std::string text = pm ? *pm : got.error().text();
      event["ok"] = false;
      event["error"] = text;
      out = pm ? errorAnswer(id, -32602, text) : answer(id, "result", writeJSON(textResult(text, true)));
    } else {
      auto ie = got->is_object() ? got->find("isError") : got->end();
      event["ok"] = !(got->is_object() && ie != got->end() && *ie == true);
      out = answer(id, "result", writeJSON(*got));
    }
    s.logEvent(std::move(event));
    return out;
  }
  return errorAnswer(id, -32601, "method not found: " + method);
}

}  // namespace

}  // namespace dw
