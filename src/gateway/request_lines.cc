/*
 * Turns a finished request into console lines. The wrapper around a handler records the body as
 * the handler reads it, then passes the record to a line maker and each line to emit. For MCP
 * bodies the maker parses request and answer, pairs them by id and falls back to the HTTP status
 * where no pair is found; for downloads it uses the answer's header and status. The record points
 * at the response without owning it, so the lines must be made while the response lives.
 */
#include "gateway/request_lines.h"

#include <memory>
#include <unordered_map>

#include "base/json.h"
#include "base/text.h"

namespace dw {
namespace {

constexpr size_t kOutcomeBytes = 200;

std::string firstLine(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  if (text.size() > kOutcomeBytes) {
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. With a two-byte character at 199 and 200, cut steps back to 199 and the whole
    // character goes.
    size_t cut = kOutcomeBytes;
    // A cut inside a UTF-8 sequence would leave half a character on the console.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut--;
    return std::string(text.substr(0, cut)) + "…";
  }
  return std::string(trimSpace(text));
}

std::string stringAt(const json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The JSON text of an answer: the body itself, or the last "data:" line of an event stream.
std::string answerText(const std::string& body) {
  if (!body.starts_with("event:") && !body.starts_with("data:")) return body;
  std::string last;
  for (size_t at = 0; at < body.size();) {
    size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string_view line(body.data() + at, end - at);
    // Each data line replaces the one before, so messages sent ahead of the answer are dropped.
    if (line.starts_with("data:")) last = std::string(trimSpace(line.substr(5)));
    at = end + 1;
  }
  return last;
}

std::string outcomeOf(const json& answer) {
  if (answer.contains("error")) {
    const json& e = answer["error"];
    // dump() prints a number as it stands, such as -32602; an error without a code, or one that is
    // not an object, shows a question mark.
    std::string code = e.is_object() && e.contains("code") ? e["code"].dump() : "?";
    return "error " + code + ": " + firstLine(stringAt(e, "message"));
  }
  const json& r = answer.contains("result") ? answer["result"] : json();
  if (r.is_object() && r.value("isError", false) == true) {
    std::string text;
    if (r.contains("content") && r["content"].is_array() && !r["content"].empty()) {
      text = stringAt(r["content"][0], "text");
    }
    return "tool error: " + firstLine(text);
  }
  return "ok";
}

std::string head(const requestSeen& s) {
  return localDateTime(s.at) + " " + (s.remote.empty() ? "-" : s.remote) + " " + s.scope;
}

std::string tail(const requestSeen& s, const std::string& outcome) {
  std::string out = " ";
  out += std::to_string(s.ms);
  out += "ms ";
  out += outcome;
  return out;
}

}  // namespace

std::vector<std::string> mcpRequestLines(const requestSeen& s) {
  std::vector<json> messages;
  if (auto body = parseJSON(s.body)) {
    if (body->is_array()) {
      for (json& m : *body) messages.push_back(std::move(m));
    } else {
      messages.push_back(std::move(*body));
    }
  }
  std::vector<json> answers;
  int status = s.resp ? s.resp->status : 0;
  std::string respBody = s.resp ? answerText(s.resp->body) : std::string();
  if (auto a = parseJSON(respBody)) {
    if (a->is_array()) {
      for (json& m : *a) answers.push_back(std::move(m));
    } else if (a->is_object()) {
      answers.push_back(std::move(*a));
    }
  }
  // Without an answer of its own id: the HTTP answer's plain-text error, never a result's text.
  std::string httpOutcome =
      std::to_string(status) + " " +
      (answers.size() == 1 ? outcomeOf(answers[0]) : firstLine(s.resp ? s.resp->body : std::string()));
  // For 202 and 200 the text built above is thrown away, since a successful body may hold a
  // result. A 400 with one JSON-RPC error keeps it, as in "400 error -32600: bad".
  if (status == 202) httpOutcome = "accepted";
  if (status == 200) httpOutcome = "no answer";

  // Answers by the text of their id, so that a large batch is matched in one pass.
  std::unordered_map<std::string, const json*> byId;
  // The key is the id's JSON text, so the number 1 and the string "1" stay apart. The map points
  // into answers, which must not change from here on; of two answers with the same id the first is
  // kept.
  for (const json& a : answers) {
    if (a.is_object() && a.contains("id")) byId.emplace(a["id"].dump(), &a);
  }

  std::vector<std::string> lines;
  for (const json& m : messages) {
    if (!m.is_object()) continue;
    std::string method = stringAt(m, "method");
    if (method.empty()) continue;  // a response to the gateway, which sends no requests
    std::string what = method, job, file;
    if (method == "tools/call" && m.contains("params")) {
      const json& p = m["params"];
      std::string tool = stringAt(p, "name");
      if (!tool.empty()) what = tool;
      const json& args = p.is_object() && p.contains("arguments") ? p["arguments"] : json();
      job = stringAt(args, "job");
      file = stringAt(args, "file");
      if (file.empty()) file = stringAt(args, "path");
    }
    std::string outcome = m.contains("id") ? httpOutcome : "accepted";
    if (m.contains("id")) {
      if (auto it = byId.find(m["id"].dump()); it != byId.end()) outcome = outcomeOf(*it->second);
    }
    std::string line = head(s) + " " + what;
    if (!job.empty()) line += " job=" + quote(job);
    if (!file.empty()) line += " file=" + quote(file);
    lines.push_back(line + tail(s, outcome));
  }
  if (lines.empty()) {
    // Nothing in the body named a method: a refusal before the body was read, or a body that did not parse.
    std::string outcome = httpOutcome;
    // With no method to name, a 200 takes the outcome of its single answer, or ok when there is
    // none or several.
    if (status == 200) outcome = answers.size() == 1 ? outcomeOf(answers[0]) : "ok";
    lines.push_back(head(s) + " -" + tail(s, outcome));
  }
  return lines;
}

std::vector<std::string> downloadLines(const requestSeen& s) {
  std::string name;
  if (const std::string* d = s.resp ? s.resp->header("Content-Disposition") : nullptr) {
    size_t at = d->find("filename=");
    // 9 is the length of "filename="; the rest of the header is taken as it stands, with its
    // quotes.
    if (at != std::string::npos) name = d->substr(at + 9);
  }
  int status = s.resp ? s.resp->status : 0;
  std::string body = s.resp ? s.resp->body : std::string();
  std::string outcome = status == 200 || status == 206 ? "ok" : std::to_string(status) + " " + firstLine(body);
  return {head(s) + " download" + (name.empty() ? "" : " file=" + name) + tail(s, outcome)};
}

httpHandler withRequestLines(httpHandler handler, std::string scope, lineMaker make,
                             std::function<void(const std::string&)> emit) {
  return [handler = std::move(handler), scope = std::move(scope), make, emit = std::move(emit)](httpRequest& q,
                                                                                                httpResponse& r) {
    requestSeen seen{wallClock::now(), q.remote, scope, {}, 0, &r};
    steadyClock::time_point t0 = steadyClock::now();
    // The replacement refers to seen on this call's stack, so the original reader is put back once
    // the handler returns. The handler gets the read's result unchanged, and a failed read records
    // nothing.
    auto read = q.readBody;
    if (read) {
      q.readBody = [&seen, read](size_t limit) {
        auto body = read(limit);
        if (body) seen.body = *body;
        return body;
      };
    }
    handler(q, r);
    q.readBody = read;
    // The time is taken before the lines are made, so parsing and printing are not counted.
    seen.ms = std::chrono::duration_cast<std::chrono::milliseconds>(steadyClock::now() - t0).count();
    for (const std::string& line : make(seen)) emit(line);
  };
}

}  // namespace dw
