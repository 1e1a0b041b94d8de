// An MCP request body as the endpoint reads it: a batch split into its elements, each message read, a request's
// id compacted for its answer, and the parameters of "initialize" and "tools/call" decoded; the tool call's
// arguments are written out by the CAD session's writer as the line for a CAD child, and the answers by the
// endpoint's writers. The line must be one line of one JSON text, and every answer built around the compacted id
// one JSON text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/text.h"
#include "cad/cad_lines.h"
#include "fuzz_check.h"
#include "gateway/mcp_answer.h"
#include "gateway/mcp_message.h"

namespace {

using namespace dw;

// One JSON text that parses, on one line.
void checkOneLine(std::string_view text) {
  FUZZ_CHECK(text.find('\n') == std::string_view::npos);
  FUZZ_CHECK(parseJSON(text).has_value());
}

// An answer around id: one JSON text on one line, which parses unless the id holds a number too large for the
// parser, echoed as written.
void checkAnswer(std::string_view text, std::string_view id) {
  FUZZ_CHECK(text.find('\n') == std::string_view::npos);
  FUZZ_CHECK(validRawJSON(text));
  if (validJSON(id)) FUZZ_CHECK(parseJSON(text).has_value());
}

void answerOne(std::string_view message) {
  auto m = readMessage(message);
  if (!m || !isRequest(*m)) return;
  // The id goes into the answer as compacted; it must stay one JSON value, and compacting it again changes nothing.
  std::string id = compactRaw(m->id.text);
  FUZZ_CHECK(validRawJSON(id));
  FUZZ_CHECK(compactRaw(id) == id);
  std::string value = "{}";
  if (m->method == "initialize" && m->params.present) {
    std::string version;
    const field fields[] = {{"protocolVersion", &version}};
    (void)decodeRecord(m->params.text, fields);
    value = writeJSON(json{{"protocolVersion", version}});
  } else if (m->method == "tools/call") {
    auto call = readToolCall(m->params);
    if (!call) {
      checkAnswer(errorAnswer(id, -32602, "invalid params"), id);
      return;
    }
    FUZZ_CHECK(!call->name.empty() && call->arguments.is_object());
    std::string line = requestLine(2, "tools/call", toolCallParams(call->name, call->arguments));
    FUZZ_CHECK(line.ends_with('\n'));  // one line per message to the child
    line.pop_back();
    checkOneLine(line);
    value = writeJSON(json{{"sent", line.size()}});
  } else {
    // The method comes back in the message, whatever bytes it holds.
    checkAnswer(errorAnswer(id, -32601, "method not found: " + m->method), id);
  }
  checkAnswer(answer(id, "result", value), id);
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
