// What the gateway's own sign-in remembers: registered clients, pending authorization codes, and grants (one per
// consent, each with its live access token and refresh token). Tokens and codes are kept only as SHA-256
// hashes. Clients and grants live in one file, "<folder>/oauth.json", replaced whole on every change and readable
// by its owner only; codes live in memory, since they last a minute.
//
// A grant belongs to one scope and remembers a SHA-256 of the scope's static token at consent: once the static
// token differs (a new configuration, at start or while running) the grant is ended where it is next met.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "tools/registry.h"

namespace dw {

inline constexpr size_t kMaxOAuthClients = 1000;
inline constexpr std::chrono::seconds kCodeLife{60};
inline constexpr std::chrono::seconds kDefaultAccessLife{3600};
inline constexpr std::chrono::seconds kRefreshLife{30 * 24 * 3600};
// Random bytes in every token and code (written as 64 hex digits).
inline constexpr size_t kTokenBytes = 32;

// A refusal of the OAuth protocol: its error code (RFC 6749 section 5.2, "invalid_grant") and a description for
// the client's developer.
struct oauthError {
  std::string code;
  std::string description;
  bool reuse = false;       // a code or refresh token presented again, which ended its grant
  std::optional<scope> sc;  // the scope of that grant
};
template <class T>
using oauthResult = std::expected<T, oauthError>;

struct oauthClient {
  std::string id;
  std::string name;
  std::vector<std::string> redirects;
  int64_t created = 0;   // Unix seconds
  int64_t lastUsed = 0;  // Unix seconds: registration, an authorization request, a token issued
};

// An authorization request that got consent: what its code is bound to.
struct codeBinding {
  std::string clientId;
  std::string redirect;   // the redirect_uri of the request, as sent
  std::string challenge;  // the PKCE S256 challenge
  scope sc = scope::kFull;
};

struct issuedTokens {
  std::string access, refresh;
  std::chrono::seconds accessLife{0};
  scope sc = scope::kFull;
  std::string clientId;
};

class oauthStore {
 public:
  using clockFn = std::function<wallClock::time_point()>;
  // The current static token of a scope; called under the store's lock, so it must not call back into the store.
  using tokenFn = std::function<std::string(scope)>;

  // Reads <folder>/oauth.json when it exists (a missing file is an empty store), drops the grants whose static
  // token has changed and those whose refresh token has expired, and writes the file back when it dropped any.
  // The folder is created owner-only. Errors: the folder or the file cannot be made or read, or the file does
  // not decode ("<path>: <reason>").
  // maxClients is kMaxOAuthClients but in tests.
  static result<std::unique_ptr<oauthStore>> open(std::filesystem::path folder, tokenFn token, clockFn clock,
                                                  std::chrono::seconds accessLife = kDefaultAccessLife,
                                                  size_t maxClients = kMaxOAuthClients);

  // Registers a public client. At maxClients, the longest unused client without a grant goes first (or,
  // when every client has one, the longest unused), with its grants. Errors: the random source or the file.
  result<oauthClient> addClient(std::string name, std::vector<std::string> redirects);
  // The client, its use noted; nullopt for an unknown id.
  std::optional<oauthClient> useClient(const std::string& id);

  // A new single-use code bound to b, valid kCodeLife. Errors: the random source.
  result<std::string> issueCode(const codeBinding& b);
  // Redeems a code: invalid_grant for an unknown, spent or expired code, another client, another redirect, a
  // verifier whose S256 differs from the challenge or a scope other than want (when given); invalid_client
  // for an unknown client. A code presented a second time also ends the grant it made.
  oauthResult<issuedTokens> redeemCode(std::string_view code, const std::string& clientId, std::string_view redirect,
                                       std::string_view verifier, std::optional<scope> want);
  // A new access and refresh token for a grant's live refresh token. A refresh token that was already used ends
  // its whole grant (invalid_grant); so does one of another client.
  oauthResult<issuedTokens> refresh(std::string_view refreshToken, const std::string& clientId);
  // Ends the grant of an access or refresh token (RFC 7009); a token of another client (when clientId is given)
  // or an unknown one changes nothing. Returns the ended grant's client and scope.
  std::optional<std::pair<std::string, scope>> revoke(std::string_view token, const std::string& clientId);

  // The scope of a live access token; nullopt for anything else.
  std::optional<scope> accessScope(std::string_view token);

  // For tests and the health of the file: how many clients and live grants are kept.
  size_t clientCount();
  size_t grantCount();

  std::filesystem::path file() const { return folder_ / "oauth.json"; }

 private:
  struct grant {
    std::string id;
    std::string clientId;
    scope sc = scope::kFull;
    std::string tokenPrint;  // SHA-256 of the scope's static token at consent
    std::string access;      // hash
    int64_t accessExpires = 0;
    std::string refresh;  // hash
    int64_t refreshExpires = 0;
    std::vector<std::string> spent;  // hashes of refresh tokens already used, newest last
  };
  struct pendingCode {
    codeBinding b;
    int64_t issued = 0;
    bool spent = false;
    std::string grantId;  // the grant it made, once redeemed
  };

  oauthStore(std::filesystem::path folder, tokenFn token, clockFn clock, std::chrono::seconds accessLife,
             size_t maxClients);

  int64_t now() const;
  bool liveLocked(const grant& g);
  oauthResult<issuedTokens> issueLocked(grant& g);
  void endGrantLocked(const std::string& id);
  void dropClientLocked(const std::string& id);
  result<void> saveLocked();
  result<void> loadLocked();

  const std::filesystem::path folder_;
  const tokenFn token_;
  const clockFn clock_;
  const std::chrono::seconds accessLife_;
  const size_t maxClients_;

  std::mutex mu_;  // guards everything below, and the file
  std::map<std::string, oauthClient> clients_;
  std::map<std::string, grant> grants_;
  std::unordered_map<std::string, std::string> byAccess_, byRefresh_, bySpent_;  // hash -> grant id
  std::unordered_map<std::string, pendingCode> codes_;                           // hash -> code
};

// The SHA-256 of a static token that grants remember.
std::string tokenPrint(std::string_view staticToken);

}  // namespace dw
