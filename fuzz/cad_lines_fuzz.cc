// The CAD child's output as the session reads it: bytes in reads of any size, cut into lines and each line read
// as an answer. Input: a first byte that picks the read sizes and a second that picks the line limit, then the
// output. However the reads fall, the lines are those of the whole output, up to where it counts as broken.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "cad/cad_lines.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  uint32_t seed = data[0] | 1u;
  size_t maxLine = data[1] < 128 ? size_t(data[1]) * 4 : size_t(1) << 20;
  std::string_view out(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::vector<std::string> got;
  auto onLine = [&](std::string_view line) {
    got.emplace_back(line);
    // The members are kept as written: valid JSON, though a number in them may be too large for the parser.
    if (auto a = dw::readAnswerLine(line)) {
      if (a->result.present) FUZZ_CHECK(dw::validRawJSON(a->result.text));
      if (a->error.present) FUZZ_CHECK(dw::validRawJSON(a->error.text));
    }
  };
  dw::lineSplitter lines(maxLine);
  bool broken = false;
  size_t fed = 0;
  while (fed < out.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t n = std::min(out.size() - fed, size_t(1) + (seed >> 16) % 97);
    if (!lines.feed(out.substr(fed, n), onLine)) {
      broken = true;
      break;
    }
    fed += n;
  }
  if (!broken) lines.finish(onLine);

  // The lines of the whole output, the last one without LF included when not empty.
  std::vector<std::string> want;
  for (size_t pos = 0; pos <= out.size();) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (pos < out.size()) want.emplace_back(out.substr(pos));
      break;
    }
    want.emplace_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  FUZZ_CHECK(got.size() <= want.size());
  for (size_t i = 0; i < got.size(); i++) FUZZ_CHECK(got[i] == want[i]);
  if (!broken) FUZZ_CHECK(got.size() == want.size());
  // Only a piece longer than the limit breaks the output.
  if (broken) FUZZ_CHECK(got.size() < want.size() && want[got.size()].size() > maxLine);
  return 0;
}
