#include "gateway/mcp_message.h"

#include "base/text.h"

namespace dw {

result<mcpMessage> readMessage(std::string_view message) {
  mcpMessage m;
  if (trimSpace(message) == "null") return m;
  // Too deep to build values from: refused here, before any part of it is decoded.
  if (auto ok = checkNesting(message); !ok) return std::unexpected(ok.error());
  const field fields[] = {{"jsonrpc", &m.jsonrpc}, {"id", &m.id}, {"method", &m.method}, {"params", &m.params}};
  if (auto ok = decodeRecord(message, fields); !ok) return std::unexpected(ok.error());
  // The id is echoed as written, whatever the size of a number in it; the params are built into values (a tool's
  // arguments, the envelope of 2026-07-28), so a number there that the parser refuses fails the message as a whole,
  // as nesting too deep does.
  if (m.params.present && !validJSON(m.params.text)) {
    if (auto ok = parseJSON(m.params.text); !ok) return std::unexpected(ok.error());
  }
  return m;
}

bool isRequest(const mcpMessage& m) { return !m.method.empty() && m.id.present && m.id.text != "null"; }

std::optional<toolCall> readToolCall(const rawText& params) {
  if (!params.present) return std::nullopt;
  toolCall call;
  const field fields[] = {{"name", &call.name}, {"arguments", &call.arguments}};
  if (!decodeRecord(params.text, fields) || call.name.empty()) return std::nullopt;
  if (call.arguments.is_null()) call.arguments = json::object();
  if (!call.arguments.is_object()) return std::nullopt;
  return call;
}

}  // namespace dw
