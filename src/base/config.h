// The configuration record, loaded once at startup (gateway/config_file) and only read afterwards.
// It lives here, at the bottom, because every unit reads some of its fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dw {

struct config {
  std::string Listen;
  std::string PublicBase;
  std::string FullToken;
  std::string ReviewToken;
  std::string DraftmillCLI;
  std::string DraftmillApp;
  std::string WorkRoot;
  std::string LogDir;
  int64_t IdleMinutes = 0;
  // Sign-in (gateway/oauth_endpoints.h): on unless false, when PublicBase qualifies; an access token's life in
  // seconds (below 1: an hour); further origins that browsers may call the endpoints from.
  bool OAuth = true;
  int64_t OAuthTokenSeconds = 0;
  std::vector<std::string> AllowedOrigins;
};

// The idle time after which a CAD session is reaped, put in place of an IdleMinutes below 1 by the loader and by
// a pool given such a record.
inline constexpr int64_t kDefaultIdleMinutes = 240;

}  // namespace dw
