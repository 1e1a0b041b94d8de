#include "platform/crypto.h"

#include "base/text.h"

namespace dw {

void sha256::update(const void* data, size_t n) {
  if (digest_.empty()) feed(data, n);
}

std::string sha256::hexDigest() {
  if (!digest_.empty()) return digest_;
  // Without a hash object (out of memory) there is no digest to give; an empty text cannot pass for one.
  std::string raw = finish();
  if (raw.empty()) return {};
  digest_ = hexLower(raw);
  return digest_;
}

std::string sha256Hex(std::string_view data) {
  sha256 h;
  h.update(data.data(), data.size());
  return h.hexDigest();
}

}  // namespace dw
