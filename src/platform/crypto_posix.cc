/*
 * Computes SHA-256 through OpenSSL's EVP interface and draws random bytes from its generator. A
 * context that cannot be made or initialised is left null; feed then does nothing and finish
 * returns an empty digest, so the failure shows only at the end.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

#include "platform/crypto.h"

namespace dw {

struct sha256::impl {
  EVP_MD_CTX* ctx = nullptr;
  ~impl() { EVP_MD_CTX_free(ctx); }
};

sha256::sha256() : p_(std::make_unique<impl>()) {
  p_->ctx = EVP_MD_CTX_new();
  if (p_->ctx && EVP_DigestInit_ex(p_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(p_->ctx);
    p_->ctx = nullptr;
  }
}

// Defaulted here, where impl is complete, because unique_ptr needs the full type to delete it.
sha256::~sha256() = default;

void sha256::feed(const void* data, size_t n) {
  if (p_->ctx) EVP_DigestUpdate(p_->ctx, data, n);
}

std::string sha256::finish() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!p_->ctx || EVP_DigestFinal_ex(p_->ctx, md, &len) != 1) return {};
  return std::string(reinterpret_cast<const char*>(md), len);
}

result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count, so a larger request is filled in pieces of at most INT_MAX.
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
