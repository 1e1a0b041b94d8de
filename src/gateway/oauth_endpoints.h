// The gateway as its own OAuth 2.1 authorization server, beside the static tokens, and the Origin check of the
// endpoints. Sign-in is a second way into the same two scopes: whoever allows a client on the consent page types
// that scope's static token there.
//
// Routes (oauthRoutes; all paths exact unless they end in "/"):
//   /.well-known/oauth-protected-resource/mcp, .../mcp-review  Protected Resource Metadata (RFC 9728), GET
//   /.well-known/oauth-authorization-server (and below it)     authorization server metadata (RFC 8414), GET
//   /register   POST JSON, public clients only (RFC 7591)      /authorize  GET the consent page, POST its form
//   /token      POST form: authorization_code, refresh_token   /revoke     POST form (RFC 7009)
// A 401 of /mcp and /mcp-review names the metadata in WWW-Authenticate (challenge).
//
// Configuration: sign-in is on when "public_base" is https, or http on a loopback host (127.0.0.1, localhost,
// [::1]), unless "oauth" is false; the issuer is public_base without trailing slashes. "oauth_token_seconds"
// sets the life of an access token (default 3600; tests use a few seconds to see a refresh). "allowed_origins"
// lists further origins ("https://app.example") that may call the endpoints from a browser.
// A gateway for tests: public_base "http://127.0.0.1:<port>" with the port it listens on.
//
// Events: "oauth" with "action" (register, consent, consent_refused, token, refresh, refresh_reused, code_reused,
// revoke), "client", "scope" (not for register) and "remote"; never a token, code or verifier.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.h"
#include "gateway/oauth_store.h"
#include "gateway/server.h"
#include "http/message.h"
#include "http/routes.h"

namespace dw {

// The static token of a scope as the configuration holds it now; the one place sign-in reads it.
std::string staticToken(const server& s, scope sc);

// Whether sign-in is on for cfg, and when off, why (for the start line).
struct oauthMode {
  bool on = false;
  std::string issuer;  // public_base without trailing slashes, when on
  std::string why;     // when off: "public_base is empty", "\"oauth\" is false", "public_base is not https ..."
};
oauthMode oauthModeOf(const config& cfg);

// "scheme://host[:port]" of a URL or an Origin header, scheme and host in lower case and a default port
// dropped; empty for "null" and anything that is not such a URL.
std::string originOf(std::string_view url);

// The pieces of an absolute URL without user info; nullopt for anything else.
struct urlParts {
  std::string scheme, host, port, path, query, fragment;  // scheme and host lower case; port empty when absent
  bool hasFragment = false;
};
std::optional<urlParts> parseURL(std::string_view url);
bool loopbackHost(std::string_view host);

// text with every byte but ASCII letters, digits and "-._~" written as %XX (upper-case hex): a query or form
// field's value, as formFields reads it back.
std::string urlEncode(std::string_view text);

// Decoded fields of a query or an application/x-www-form-urlencoded body; nullopt for a bad escape or a field
// given twice (RFC 6749 section 3.1).
std::optional<std::map<std::string, std::string>> formFields(std::string_view text);

class oauthGate {
 public:
  // Owns store (null when sign-in is off); s is the server whose log and static tokens it uses, and must outlive
  // the gate. clock is injectable for tests.
  oauthGate(server& s, oauthMode mode, std::unique_ptr<oauthStore> store, oauthStore::clockFn clock);

  // Sets s.oauth to a gate for s's configuration, with its store opened in "<WorkRoot>/_oauth" when sign-in is
  // on (the Origin check holds either way). Errors: those of oauthStore::open.
  static result<void> install(server& s);

  const oauthMode& mode() const { return mode_; }
  oauthStore* store() { return store_.get(); }

  // The port the gateway listens on, for its own origins; set once listening has begun (any thread).
  void setListenPort(int port) { port_ = port; }
  // False when the request has an Origin that is neither public_base's, nor the gateway's own listen origin
  // (http://127.0.0.1:<port>, http://localhost:<port>), nor one of allowed_origins.
  bool originAllowed(const httpRequest& req) const;
  // Whether the request's bearer token is a live access token of scope sc.
  bool admits(const httpRequest& req, scope sc);
  // The WWW-Authenticate value of a 401 of the endpoint of scope sc.
  std::string challenge(scope sc) const;

  // Handlers; each checks the Origin first and answers before reading the body when it fails.
  void protectedResource(scope sc, httpRequest& req, httpResponse& resp);
  void serverMetadata(httpRequest& req, httpResponse& resp);
  void registerClient(httpRequest& req, httpResponse& resp);
  void authorize(httpRequest& req, httpResponse& resp);
  void token(httpRequest& req, httpResponse& resp);
  void revoke(httpRequest& req, httpResponse& resp);

  // The pending consent forms (anti-forgery token -> what was asked) and the failed token entries per remote
  // host are kept in memory, each bounded.
  struct pendingForm {
    std::string clientId, clientName, redirect, redirectSent, challenge, state;
    scope sc = scope::kFull;
    int64_t created = 0;
  };
  struct failures {
    int count = 0;
    int64_t last = 0, until = 0;
  };

 private:
  int64_t now() const;
  void logOAuth(const char* action, const std::string& client, std::optional<scope> sc, const httpRequest& req);
  void consentForm(httpRequest& req, httpResponse& resp);
  // Seconds until the remote host may try a token again; 0 when it may now.
  int64_t waitFor(const std::string& host);
  void noteFailure(const std::string& host);

  server& s_;
  const oauthMode mode_;
  std::unique_ptr<oauthStore> store_;
  const oauthStore::clockFn clock_;
  std::atomic<int> port_{0};
  std::vector<std::string> origins_;  // public_base's and allowed_origins, as originOf gives them

  std::mutex mu_;  // guards forms_ and failures_
  std::map<std::string, pendingForm> forms_;
  std::map<std::string, failures> failures_;
};

// The routes of sign-in, for startup's table; empty when it is off.
routeTable oauthRoutes(oauthGate& g);

}  // namespace dw
