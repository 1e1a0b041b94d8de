// Serving a download: the Range, If-Range and conditional date headers of a request against a file of any size
// and modification time. Input: a first line "METHOD SIZE MTIME" (decimal; the time in Unix seconds), then header
// lines "Name: value". The answer's parts must lie inside the file and add up to its Content-Length; every date
// that parses must print and parse back to itself.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.h"
#include "http/file_serving.h"

namespace {

using namespace dw;

// A file of size bytes whose byte at offset o is a function of o, so ranges can be checked without storing it.
class patternFile : public fileReader {
 public:
  patternFile(int64_t size, wallClock::time_point modified) : size_(size), modified_(modified) {}
  static char at(int64_t o) { return char((uint64_t(o) * 131 + 7) & 0xff); }
  result<int64_t> size() override { return size_; }
  result<wallClock::time_point> modified() override { return modified_; }
  result<std::filesystem::path> realPath() override { return std::filesystem::path("plate.bin"); }
  result<size_t> readAt(int64_t offset, char* buf, size_t n) override {
    FUZZ_CHECK(offset >= 0);
    if (offset >= size_) return size_t(0);
    size_t got = size_t(std::min<int64_t>(int64_t(n), size_ - offset));
    for (size_t i = 0; i < got; i++) buf[i] = at(offset + int64_t(i));
    return got;
  }

 private:
  int64_t size_;
  wallClock::time_point modified_;
};

std::string_view takeLine(std::string_view& in) {
  size_t nl = in.find('\n');
  std::string_view line = in.substr(0, nl);
  in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view takeWord(std::string_view& in) {
  size_t sp = in.find(' ');
  std::string_view w = in.substr(0, sp);
  in = sp == std::string_view::npos ? std::string_view() : in.substr(sp + 1);
  return w;
}

// Decimal digits, saturating at the int64 maximum; anything else reads as 0.
int64_t number(std::string_view s) {
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    int d = c - '0';
    v = v > (std::numeric_limits<int64_t>::max() - d) / 10 ? std::numeric_limits<int64_t>::max() : v * 10 + d;
  }
  return v;
}

void checkDate(std::string_view text) {
  auto t = parseHTTPDate(text);
  if (!t) return;
  std::string printed = httpDate(*t);
  auto back = parseHTTPDate(printed);
  FUZZ_CHECK(back && *back == *t);
  FUZZ_CHECK(httpDate(*back) == printed);
}

uint64_t length(const httpResponse& resp) {
  const std::string* h = resp.header("Content-Length");
  FUZZ_CHECK(h != nullptr);
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(h->data(), h->data() + h->size(), v);
  FUZZ_CHECK(ec == std::errc() && end == h->data() + h->size());
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view first = takeLine(in);
  httpRequest req;
  req.method = std::string(takeWord(first));
  int64_t fileSize = number(takeWord(first));
  // Within what the clock's nanoseconds hold (to the year 2262).
  int64_t mtime = std::min<int64_t>(number(takeWord(first)), 9'000'000'000);
  while (!in.empty()) {
    std::string_view line = takeLine(in);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    checkDate(value);
  }

  wallClock::time_point modified{std::chrono::seconds(mtime)};
  FUZZ_CHECK(parseHTTPDate(httpDate(modified)) == modified);
  auto file = std::make_shared<patternFile>(fileSize, modified);
  httpResponse resp;
  serveFile(req, resp, "plate.bin", file);

  switch (resp.status) {
    case 304:
      FUZZ_CHECK(resp.parts.empty() && resp.file == nullptr);
      return 0;
    case 412:
    case 416:
      FUZZ_CHECK(resp.file == nullptr);
      return 0;
    case 200:
    case 206:
      break;
    default:
      FUZZ_CHECK(false);
  }
  FUZZ_CHECK(resp.file != nullptr);
  // Unsigned: a file near the int64 limit in size may have a multipart body past it.
  uint64_t total = 0, ranged = 0;
  for (const bodyPart& p : resp.parts) {
    if (p.offset < 0) {
      total += p.text.size();
      continue;
    }
    FUZZ_CHECK(p.length > 0 && p.offset <= fileSize && p.length <= fileSize - p.offset);
    total += uint64_t(p.length);
    ranged += uint64_t(p.length);
  }
  FUZZ_CHECK(ranged <= uint64_t(fileSize));
  FUZZ_CHECK(total == length(resp));
  if (resp.status == 200) FUZZ_CHECK(ranged == uint64_t(fileSize));
  if (resp.status == 206 && resp.parts.size() == 1) {
    const bodyPart& p = resp.parts[0];
    const std::string* range = resp.header("Content-Range");
    FUZZ_CHECK(range && *range == "bytes " + std::to_string(p.offset) + "-" + std::to_string(p.offset + p.length - 1) +
                                      "/" + std::to_string(fileSize));
  }

  // The body as sent, when small enough to build here: its length is the promised one, and a single range
  // carries the file's own bytes.
  if (total <= (1 << 16)) {
    auto body = bodyBytes(resp);
    FUZZ_CHECK(body && body->size() == total);
    if (resp.parts.size() == 1) {
      for (size_t i = 0; i < body->size(); i++) {
        FUZZ_CHECK((*body)[i] == patternFile::at(resp.parts[0].offset + int64_t(i)));
      }
    }
  }
  return 0;
}
