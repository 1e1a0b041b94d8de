#include "gateway/mcp_answer.h"

namespace dw {

std::string answer(std::string_view id, std::string_view member, std::string_view value) {
  constexpr std::string_view kHead = "{\"jsonrpc\":\"2.0\",\"id\":";
  std::string out;
  out.reserve(kHead.size() + id.size() + member.size() + value.size() + 6);
  out += kHead;
  out += id;
  out += ",\"";
  out += member;
  out += "\":";
  out += value;
  out += '}';
  return out;
}

std::string errorAnswer(std::string_view id, int code, std::string_view message, const json& data) {
  std::string err = "{\"code\":" + std::to_string(code) + ",\"message\":" + quoteJSON(message);
  if (!data.is_null()) err += ",\"data\":" + writeJSON(data);
  err += '}';
  return answer(id, "error", err);
}

}  // namespace dw
