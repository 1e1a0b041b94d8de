/*
 * Computes SHA-256 and draws random bytes through CNG. All hash objects share one provider handle,
 * and each owns its own hash handle. If either handle cannot be made, the object's handle stays
 * null, feed does nothing and finish returns an empty digest.
 */
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>

#include "platform/crypto.h"

namespace dw {

namespace {

std::string statusText(const char* call, NTSTATUS st) {
  char buf[80];
  snprintf(buf, sizeof buf, "%s failed: NTSTATUS 0x%08lx", call, static_cast<unsigned long>(st));
  return buf;
}

// Opened once for the life of the process: opening a provider costs far more than hashing a small file.
BCRYPT_ALG_HANDLE sha256Provider() {
  // The static is initialised once even when several threads arrive together. A failed open is
  // kept as null too, so it is not tried again.
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) h = nullptr;
    return h;
  }();
  return alg;
}

}  // namespace

struct sha256::impl {
  BCRYPT_HASH_HANDLE h = nullptr;
  ~impl() {
    if (h) BCryptDestroyHash(h);
  }
};

sha256::sha256() : p_(std::make_unique<impl>()) {
  if (BCRYPT_ALG_HANDLE alg = sha256Provider()) {
    if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &p_->h, nullptr, 0, nullptr, 0, 0))) p_->h = nullptr;
  }
}

sha256::~sha256() = default;

void sha256::feed(const void* data, size_t n) {
  if (!p_->h) return;
  auto bytes = static_cast<const unsigned char*>(data);
  while (n > 0) {
    // CNG takes a 32-bit length, so longer input goes in pieces of at most 1 GiB.
    ULONG chunk = n > (1u << 30) ? (1u << 30) : static_cast<ULONG>(n);
    BCryptHashData(p_->h, const_cast<PUCHAR>(bytes), chunk, 0);
    bytes += chunk;
    n -= chunk;
  }
}

std::string sha256::finish() {
  unsigned char md[32];
  // The length passed must be exactly the digest's size, 32 bytes for SHA-256.
  if (!p_->h || !BCRYPT_SUCCESS(BCryptFinishHash(p_->h, md, sizeof md, 0))) return {};
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t done = 0;
  while (done < n) {
    ULONG chunk = n - done > (1u << 30) ? (1u << 30) : static_cast<ULONG>(n - done);
    // The null algorithm handle is valid only together with the system-preferred flag.
    NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<unsigned char*>(out.data() + done), chunk,
                                  BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(st)) return fail(statusText("BCryptGenRandom", st));
    done += chunk;
  }
  return out;
}

}  // namespace dw
