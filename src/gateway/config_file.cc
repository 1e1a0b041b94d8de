#include "gateway/config_file.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"

namespace dw {

result<config> loadConfig(const std::string& path) {
  // The platform's reader words its errors as every other error of the system is worded (on Windows the
  // system's message, not the C library's).
  auto text = readFileText(pathOf(path));
  if (!text) return std::unexpected(text.error());
  return parseConfig(*text, path);
}

result<config> parseConfig(std::string_view body, const std::string& path) {
  if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);

  config c;
  json origins;
  const field fields[] = {
      {"listen", &c.Listen},
      {"public_base", &c.PublicBase},
      {"full_token", &c.FullToken},
      {"review_token", &c.ReviewToken},
      {"draftmill_cli", &c.DraftmillCLI},
      {"draftmill_app", &c.DraftmillApp},
      {"work_root", &c.WorkRoot},
      {"log_dir", &c.LogDir},
      {"idle_minutes", &c.IdleMinutes},
      {"oauth", &c.OAuth},
      {"oauth_token_seconds", &c.OAuthTokenSeconds},
      {"allowed_origins", &origins},
  };
  if (auto ok = decodeRecord(body, fields); !ok) return fail(path + ": " + ok.error().text());

  if (!origins.is_null()) {
    bool strings =
        origins.is_array() && std::all_of(origins.begin(), origins.end(), [](const json& o) { return o.is_string(); });
    if (!strings) return fail(path + ": allowed_origins must be a list of strings");
    for (const json& o : origins) c.AllowedOrigins.push_back(o.get<std::string>());
  }
  if (c.Listen.empty()) c.Listen = ":8765";
  if (c.WorkRoot.empty()) c.WorkRoot = "C:\\ZEM\\work";
  if (c.LogDir.empty()) c.LogDir = "C:\\ZEM\\logs";
  if (c.IdleMinutes < 1) c.IdleMinutes = kDefaultIdleMinutes;
  if (c.FullToken.size() < 32 || c.ReviewToken.size() < 32 || c.FullToken == c.ReviewToken) {
    return fail("full_token and review_token must be different and at least 32 characters");
  }
  if (c.DraftmillCLI.empty()) return fail("draftmill_cli is required");
  return c;
}

std::vector<std::string> changedKeys(const config& a, const config& b) {
  struct textKey {
    const char* key;
    std::string config::*member;
  };
  const textKey texts[] = {
      {"listen", &config::Listen},
      {"public_base", &config::PublicBase},
      {"full_token", &config::FullToken},
      {"review_token", &config::ReviewToken},
      {"draftmill_cli", &config::DraftmillCLI},
      {"draftmill_app", &config::DraftmillApp},
      {"work_root", &config::WorkRoot},
      {"log_dir", &config::LogDir},
  };
  std::vector<std::string> changed;
  for (const textKey& t : texts) {
    if (a.*t.member != b.*t.member) changed.push_back(t.key);
  }
  const std::pair<const char*, bool> others[] = {
      {"idle_minutes", a.IdleMinutes != b.IdleMinutes},
      {"oauth", a.OAuth != b.OAuth},
      {"oauth_token_seconds", a.OAuthTokenSeconds != b.OAuthTokenSeconds},
      {"allowed_origins", a.AllowedOrigins != b.AllowedOrigins},
  };
  for (const auto& [key, differs] : others) {
    if (differs) changed.emplace_back(key);
  }
  return changed;
}

bool restartKey(std::string_view key) {
  return key == "listen" || key == "public_base" || key == "draftmill_cli" || key == "work_root" || key == "log_dir" ||
         key == "oauth" || key == "oauth_token_seconds" || key == "allowed_origins";
}

}  // namespace dw
