// An MCP request body as the endpoint reads it: a batch split into its elements, each message read, a request's
// id compacted for its answer, and the parameters of "initialize" and "tools/call" decoded; the tool call's
// arguments are written out as the line for a CAD child. Every answer built around the compacted id must be one
// JSON text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "fuzz_check.h"
#include "gateway/mcp_message.h"

namespace {

using namespace dw;

void answerOne(std::string_view message) {
  auto m = readMessage(message);
  if (!m || !isRequest(*m)) return;
  // The id goes into the answer as compacted; it must stay one JSON value, and compacting it again changes nothing.
  std::string id = compactRaw(m->id.text);
  FUZZ_CHECK(json::accept(id));
  FUZZ_CHECK(compactRaw(id) == id);
  std::string value = "{}";
  if (m->method == "initialize" && m->params.present) {
    std::string version;
    const field fields[] = {{"protocolVersion", &version}};
    (void)decodeRecord(m->params.text, fields);
    value = writeJSON(json{{"protocolVersion", version}});
  } else if (m->method == "tools/call") {
    if (auto call = readToolCall(m->params)) {
      FUZZ_CHECK(!call->name.empty() && call->arguments.is_object());
      json msg{{"jsonrpc", "2.0"},
               {"id", 2},
               {"method", "tools/call"},
               {"params", {{"name", call->name}, {"arguments", call->arguments}}}};
      std::string line = writeJSON(msg);
      FUZZ_CHECK(line.find('\n') == std::string::npos);  // one line per message to the child
      value = writeJSON(json{{"sent", line.size()}});
    }
  }
  std::string answer = "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"result\":" + value + "}";
  FUZZ_CHECK(parseJSON(answer).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = trimSpace(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body.starts_with("[")) {
    answerOne(body);
    return 0;
  }
  if (auto elems = rawArray(body)) {
    for (std::string_view m : *elems) answerOne(m);
  }
  return 0;
}
