// SHA-256 and the secure random source (OpenSSL libcrypto on Linux, CNG on Windows).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace dw {

class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;
  void update(const void* data, size_t n);
  // The 64 lower-case hex digits of the digest; the object is spent afterwards.
  std::string hexDigest();

  struct impl;

 private:
  // The platform's half: hand bytes to the hash; take the raw digest, empty when the platform gives none.
  void feed(const void* data, size_t n);
  std::string finish();

  std::unique_ptr<impl> p_;
  std::string digest_;  // the hex digest, once taken
};

std::string sha256Hex(std::string_view data);

// n bytes from the platform's cryptographically secure random source.
result<std::string> randomBytes(size_t n);

}  // namespace dw
