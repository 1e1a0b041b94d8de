#include "http/message.h"

#include "base/text.h"

namespace dw {

const std::string* httpRequest::header(std::string_view name) const {
  for (const httpHeader& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

void httpResponse::set(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const httpHeader& h) { return equalFoldASCII(h.name, name); });
  headers.push_back({std::string(name), std::move(value)});
}

const std::string* httpResponse::header(std::string_view name) const {
  for (const httpHeader& h : headers) {
    if (equalFoldASCII(h.name, name)) return &h.value;
  }
  return nullptr;
}

void plainError(httpResponse& resp, int status, std::string_view msg) {
  resp.status = status;
  resp.set("Content-Type", "text/plain; charset=utf-8");
  resp.set("X-Content-Type-Options", "nosniff");
  resp.body = std::string(msg) + "\n";
  resp.file.reset();
  resp.parts.clear();
}

void writeJSONBody(httpResponse& resp, std::string text) {
  resp.status = 200;
  resp.set("Content-Type", "application/json");
  text.push_back('\n');
  resp.body = std::move(text);
}

}  // namespace dw
