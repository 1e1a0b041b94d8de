#include "base/tool_result.h"

#include "base/text.h"

namespace dw {

json imageItem(std::string_view pngBytes) {
  return json{{"type", "image"}, {"mimeType", "image/png"}, {"data", base64(pngBytes)}};
}

json textResult(std::string text, bool isError) {
  json r{{"content", json::array({textItem(std::move(text))})}};
  if (isError) r["isError"] = true;
  return r;
}

json toolJSON(const json& value) { return textResult(writeJSON(value, true)); }

json toolJSON(const ojson& value) { return textResult(writeJSON(value, true)); }

}  // namespace dw
