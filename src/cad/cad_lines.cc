#include "cad/cad_lines.h"

#include <charconv>
#include <system_error>

#include "base/text.h"

namespace dw {
namespace {

// A buffer that grew this much for one long line is given back rather than kept for short ones.
constexpr size_t kKeepCapacity = size_t(4) << 20;

// A decimal integer that fits 64 bits, with an optional minus sign; nothing else (no string, fraction, exponent).
std::optional<int64_t> parseID(std::string_view raw) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string requestLine(int64_t id, std::string_view method, std::string_view params) {
  std::string line =
      "{\"id\":" + std::to_string(id) + ",\"jsonrpc\":\"2.0\",\"method\":" + quoteJSON(method) + ",\"params\":";
  line += params;
  line += "}\n";
  return line;
}

std::string toolCallParams(std::string_view name, const json& arguments) {
  return "{\"arguments\":" + writeJSON(arguments) + ",\"name\":" + quoteJSON(name) + "}";
}

bool lineSplitter::feed(std::string_view chunk, const lineFn& onLine) {
  size_t pos = 0;
  for (size_t nl; (nl = chunk.find('\n', pos)) != std::string_view::npos; pos = nl + 1) {
    if (partial_.empty()) {
      onLine(chunk.substr(pos, nl - pos));
    } else {
      partial_.append(chunk.substr(pos, nl - pos));
      onLine(partial_);
      if (partial_.capacity() > kKeepCapacity) {
        std::string().swap(partial_);
      } else {
        partial_.clear();
      }
    }
  }
  partial_.append(chunk.substr(pos));
  // A child that floods its output without a line break would take all memory.
  if (partial_.size() > maxLine_) {
    partial_.clear();
    return false;
  }
  return true;
}

void lineSplitter::finish(const lineFn& onLine) {
  if (partial_.empty()) return;
  onLine(partial_);
  std::string().swap(partial_);
}

std::optional<cadAnswer> readAnswerLine(std::string_view line) {
  line = trimSpace(line);
  if (line.empty()) return std::nullopt;
  cadAnswer a;
  rawText id;
  std::string method;
  const field fields[] = {{"id", &id}, {"method", &method}, {"result", &a.result}, {"error", &a.error}};
  if (!decodeRecord(line, fields)) return std::nullopt;
  if (!method.empty() || !id.present) return std::nullopt;
  auto n = parseID(id.text);
  if (!n) return std::nullopt;
  a.id = *n;
  return a;
}

}  // namespace dw
