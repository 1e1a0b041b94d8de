// Tool result shapes. Results are maps, so their keys are written in ascending order.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace dw {

inline json textItem(std::string text) { return json{{"type", "text"}, {"text", std::move(text)}}; }
json imageItem(std::string_view pngBytes);
// {"content": [text]}, with "isError": true when isError.
json textResult(std::string text, bool isError = false);
// A JSON report: one text item holding value written as indented JSON.
json toolJSON(const json& value);
json toolJSON(const ojson& value);

}  // namespace dw
