/*
 * Reads a whole file by joining its blocks.
 */
#include "platform/files.h"

namespace dw {

result<std::string> readFileText(const std::filesystem::path& p) {
  std::string out;
  auto read = readBlocks(p, 64 * 1024, [&](const char* data, size_t n) { out.append(data, n); });
  // A read that fails midway drops the text gathered so far.
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace dw
