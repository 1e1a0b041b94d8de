#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.h"

#include "base/text.h"

namespace dw {

struct sha256::impl {
  EVP_MD_CTX* ctx = nullptr;
  std::string digest;  // set once the digest was taken
  ~impl() { EVP_MD_CTX_free(ctx); }
};

sha256::sha256() : p_(std::make_unique<impl>()) {
  p_->ctx = EVP_MD_CTX_new();
  if (p_->ctx && EVP_DigestInit_ex(p_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(p_->ctx);
    p_->ctx = nullptr;
  }
}

sha256::~sha256() = default;

void sha256::update(const void* data, size_t n) {
  if (!p_->ctx || !p_->digest.empty()) return;
  EVP_DigestUpdate(p_->ctx, data, n);
}

std::string sha256::hexDigest() {
  if (!p_->digest.empty()) return p_->digest;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Without a context (out of memory) there is no digest to give; an empty text cannot pass for one.
  if (!p_->ctx || EVP_DigestFinal_ex(p_->ctx, md, &len) != 1) return {};
  p_->digest = hexLower(std::string_view(reinterpret_cast<const char*>(md), len));
  return p_->digest;
}

std::string sha256Hex(std::string_view data) {
  sha256 h;
  h.update(data.data(), data.size());
  return h.hexDigest();
}

result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    int chunk = n - done > INT_MAX ? INT_MAX : static_cast<int>(n - done);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), chunk) != 1) {
      char buf[256];
      ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
      return fail(std::string("random source: ") + buf);
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

}  // namespace dw
