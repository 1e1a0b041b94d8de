/*
 * Turns authorization codes into grants and keeps each grant's tokens findable by hash. A code
 * from issueCode waits in memory until redeemCode checks its binding and stores a grant;
 * issueLocked then mints the token pair, and refresh replaces that pair. Three index maps lead
 * from a token's hash to a grant id and must change together with the grants, which is why removal
 * goes through endGrantLocked. Public methods take the mutex, while those ending in Locked expect
 * it to be held already. Ended grants are noticed when a call meets them or when open loads the
 * file.
 */
#include "gateway/oauth_store.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace dw {
namespace {

// Used refresh tokens remembered per grant, so that a stolen one used after its rotation ends the grant.
constexpr size_t kSpentKept = 20;
// Codes waiting for their exchange; an authorization flood drops the oldest rather than growing.
constexpr size_t kMaxCodes = 1000;

// Every lookup hashes the presented token and searches for the result, so a different hash here
// would strand the grants already on file.
std::string hashOf(std::string_view token) { return sha256Hex(token); }

result<std::string> newToken() {
  auto bytes = randomBytes(kTokenBytes);
  if (!bytes) return std::unexpected(bytes.error());
  return hexLower(*bytes);
}

// The PKCE S256 transform (RFC 7636 section 4.2): unpadded base64url of the verifier's SHA-256.
std::string s256(std::string_view verifier) {
  // The challenge encodes the digest's bytes, not its hex text, so each pair of digits is first
  // turned back into one byte: "e3" becomes 227. The 64 digits give 32 bytes, whose base64 is 44
  // characters, or 43 once the single '=' is cut.
  sha256 h;
  h.update(verifier.data(), verifier.size());
  std::string hex = h.hexDigest();
  std::string raw;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) raw.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  std::string b = base64(raw);
  while (!b.empty() && b.back() == '=') b.pop_back();
  std::replace(b.begin(), b.end(), '+', '-');
  std::replace(b.begin(), b.end(), '/', '_');
  return b;
}

// Builds a refusal that ended no grant through reuse. The two reuse cases, in redeemCode and
// refresh, fill in oauthError themselves to set the flag and the scope.
oauthError refusal(std::string code, std::string text) {
  return {std::move(code), std::move(text), false, std::nullopt};
}
oauthError grantError(std::string text) { return refusal("invalid_grant", std::move(text)); }

}  // namespace

std::string tokenPrint(std::string_view staticToken) { return sha256Hex(staticToken); }

// The limit is raised to at least 1 because addClient evicts until the count is below it; with 0
// that loop would reach an empty map and have no victim to drop.
oauthStore::oauthStore(std::filesystem::path folder, tokenFn token, clockFn clock, std::chrono::seconds accessLife,
                       size_t maxClients)
    : folder_(std::move(folder)),
      token_(std::move(token)),
      clock_(std::move(clock)),
      accessLife_(accessLife),
      maxClients_(std::max<size_t>(1, maxClients)) {}

result<std::unique_ptr<oauthStore>> oauthStore::open(std::filesystem::path folder, tokenFn token, clockFn clock,
                                                     std::chrono::seconds accessLife, size_t maxClients) {
  if (auto made = makeDirs(folder); !made) return std::unexpected(made.error());
  if (auto own = restrictToOwner(folder); !own) return std::unexpected(own.error());
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<oauthStore> s(
      new oauthStore(std::move(folder), std::move(token), std::move(clock), accessLife, maxClients));
  // Declared after s, so that on an error return the lock is released before s destroys the mutex.
  std::lock_guard lock(s->mu_);
  if (auto loaded = s->loadLocked(); !loaded) return std::unexpected(loaded.error());
  return s;
}

// Whole Unix seconds, the unit of every stored time and expiry comparison here.
int64_t oauthStore::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

// Fills the empty maps from the file. A missing "Clients" or "Grants" list counts as empty, but a
// missing member inside an entry throws and fails the whole load, so open returns no half-read
// store.
result<void> oauthStore::loadLocked() {
  std::error_code ec;
  if (!std::filesystem::exists(file(), ec)) return {};
  auto text = readFileText(file());
  if (!text) return std::unexpected(text.error());
  auto doc = parseJSON(*text);
  if (!doc) return fail(utf8Of(file()) + ": " + doc.error().text());
  size_t dropped = 0;
  try {
    for (const json& c : doc->value("Clients", json::array())) {
      oauthClient cl{c.at("ID").get<std::string>(), c.at("Name").get<std::string>(),
                     c.at("RedirectURIs").get<std::vector<std::string>>(), c.at("Created").get<int64_t>(),
                     c.at("LastUsed").get<int64_t>()};
      clients_[cl.id] = std::move(cl);
    }
    for (const json& j : doc->value("Grants", json::array())) {
      grant g;
      g.id = j.at("ID").get<std::string>();
      g.clientId = j.at("Client").get<std::string>();
      g.sc = j.at("Scope").get<std::string>() == "review" ? scope::kReview : scope::kFull;
      g.tokenPrint = j.at("TokenPrint").get<std::string>();
      g.access = j.at("Access").get<std::string>();
      g.accessExpires = j.at("AccessExpires").get<int64_t>();
      g.refresh = j.at("Refresh").get<std::string>();
      g.refreshExpires = j.at("RefreshExpires").get<int64_t>();
      g.spent = j.at("Spent").get<std::vector<std::string>>();
      // Clients are read before grants so that this test can drop a grant whose client is not in
      // the file.
      if (!clients_.contains(g.clientId) || !liveLocked(g)) {
        dropped++;
        continue;
      }
      // The indexes are not in the file and are rebuilt here, before the move below empties g.
      byAccess_[g.access] = g.id;
      byRefresh_[g.refresh] = g.id;
      for (const std::string& h : g.spent) bySpent_[h] = g.id;
      grants_[g.id] = std::move(g);
    }
  } catch (const json::exception& e) {
    return fail(utf8Of(file()) + ": " + e.what());
  }
  if (dropped > 0) return saveLocked();
  return {};
}

result<void> oauthStore::saveLocked() {
  // Written by hand, members in the order the gateway's JSON writer would sort them: a registration rewrites
  // every client, and building a value per client made a thousand registrations cost seconds.
  auto text = [](const std::string& s) { return writeJSON(json(s)); };
  std::string out = "{\"Clients\":[";
  for (const auto& [id, c] : clients_) {
    // The last character tells whether a comma is due: '[' before the first client, '}' after any
    // other.
    if (out.back() != '[') out += ',';
    out += "{\"Created\":";
    out += std::to_string(c.created);
    out += ",\"ID\":";
    out += text(c.id);
    out += ",\"LastUsed\":";
    out += std::to_string(c.lastUsed);
    out += ",\"Name\":";
    out += text(c.name);
    out += ",\"RedirectURIs\":[";
    for (size_t i = 0; i < c.redirects.size(); i++) {
      if (i > 0) out += ',';
      out += text(c.redirects[i]);
    }
    out += "]}";
  }
  out += "],\"Grants\":";
  json grants = json::array();
  for (const auto& [id, g] : grants_) {
    // The JSON library reads a list of pairs that each begin with a string as an object.
    // loadLocked requires each of these names, so a renamed or removed one makes the next open
    // fail.
    grants.push_back({{"ID", g.id},
                      {"Client", g.clientId},
                      {"Scope", scopeName(g.sc)},
                      {"TokenPrint", g.tokenPrint},
                      {"Access", g.access},
                      {"AccessExpires", g.accessExpires},
                      {"Refresh", g.refresh},
                      {"RefreshExpires", g.refreshExpires},
                      {"Spent", g.spent}});
  }
  out += writeJSON(grants) + "}";
  // The temporary is made in the owner-only folder itself, so the file is never readable by others, not even
  // between its rename and the narrowing of its own bits.
  if (auto put = replaceFile(file(), out, folder_); !put) return put;
  return restrictToOwner(file());
}

// Asks for the static token on each call, which is how a change made while running is noticed. The
// access token's expiry plays no part, since a grant outlives its access tokens.
bool oauthStore::liveLocked(const grant& g) {
  return g.refreshExpires > now() && sameSecret(g.tokenPrint, tokenPrint(token_(g.sc)));
}

// Index entries go first because their keys are read from the grant. An unknown id changes
// nothing, and saving is left to the caller.
void oauthStore::endGrantLocked(const std::string& id) {
  auto it = grants_.find(id);
  if (it == grants_.end()) return;
  byAccess_.erase(it->second.access);
  byRefresh_.erase(it->second.refresh);
  for (const std::string& h : it->second.spent) bySpent_.erase(h);
  grants_.erase(it);
}

void oauthStore::dropClientLocked(const std::string& id) {
  // Ids are collected first, since ending a grant inside the loop would erase the element the loop
  // stands on.
  std::vector<std::string> ended;
  for (const auto& [gid, g] : grants_) {
    if (g.clientId == id) ended.push_back(gid);
  }
  for (const std::string& gid : ended) endGrantLocked(gid);
  clients_.erase(id);
}

result<oauthClient> oauthStore::addClient(std::string name, std::vector<std::string> redirects) {
  // Drawn before any eviction, so a failing random source costs no client its place.
  auto id = randomBytes(16);
  if (!id) return std::unexpected(id.error());
  std::lock_guard lock(mu_);
  // A loop rather than a single eviction, because the file may hold more clients than the limit:
  // with 5 loaded and a limit of 2, four go and the new one makes 2.
  while (clients_.size() >= maxClients_) {
    // A stranger can register clients but cannot sign one in, so clients that hold a sign-in go last.
    auto holds = [&](const std::string& cid) {
      return std::any_of(grants_.begin(), grants_.end(), [&](const auto& g) { return g.second.clientId == cid; });
    };
    const oauthClient* victim = nullptr;
    // The first pass skips clients that hold a grant; the second considers everyone and runs only
    // when the first found nobody. On equal lastUsed the smaller id goes, as the map is walked in
    // id order and the comparison is strict.
    for (bool ignoreGrants : {false, true}) {
      for (const auto& [cid, c] : clients_) {
        if (!ignoreGrants && holds(cid)) continue;
        if (!victim || c.lastUsed < victim->lastUsed) victim = &c;
      }
      if (victim) break;
    }
    // The id is copied because the record that owns it is destroyed during the call. The save
    // below writes the eviction and the new client together.
    dropClientLocked(std::string(victim->id));
  }
  oauthClient c{hexLower(*id), std::move(name), std::move(redirects), now(), now()};
  clients_[c.id] = c;
  if (auto saved = saveLocked(); !saved) {
    clients_.erase(c.id);
    return std::unexpected(saved.error());
  }
  return c;
}

// The new lastUsed stays in memory until some later change saves the file. The caller gets a copy,
// which a later eviction cannot invalidate.
std::optional<oauthClient> oauthStore::useClient(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = clients_.find(id);
  if (it == clients_.end()) return std::nullopt;
  it->second.lastUsed = now();
  return it->second;
}

result<std::string> oauthStore::issueCode(const codeBinding& b) {
  auto code = newToken();
  if (!code) return code;
  std::lock_guard lock(mu_);
  int64_t t = now();
  // Uses the same bound as redeemCode: a code issued at second 100 stays through 160 and goes at
  // 161. Clearing these first means a live code is dropped only when live ones alone fill the
  // limit.
  std::erase_if(codes_, [&](const auto& e) { return e.second.issued + kCodeLife.count() < t; });
  if (codes_.size() >= kMaxCodes) {
    auto oldest = std::min_element(codes_.begin(), codes_.end(),
                                   [](const auto& a, const auto& b) { return a.second.issued < b.second.issued; });
    codes_.erase(oldest);
  }
  codes_[hashOf(*code)] = pendingCode{b, t, false, ""};
  return code;
}

// The grant must already be in grants_, because the indexes point to it by id and saveLocked
// writes only what that map holds.
oauthResult<issuedTokens> oauthStore::issueLocked(grant& g) {
  auto access = newToken();
  auto refresh = newToken();
  if (!access || !refresh) return std::unexpected(refusal("server_error", "no random bytes"));
  // The old hashes must leave the indexes before they are overwritten; otherwise the previous
  // access token would still lead to this grant and share its new expiry.
  byAccess_.erase(g.access);
  byRefresh_.erase(g.refresh);
  g.access = hashOf(*access);
  g.refresh = hashOf(*refresh);
  g.accessExpires = now() + accessLife_.count();
  // The refresh life starts again at each rotation, so a sign-in refreshed within every 30 days
  // keeps going.
  g.refreshExpires = now() + kRefreshLife.count();
  byAccess_[g.access] = g.id;
  byRefresh_[g.refresh] = g.id;
  if (auto c = clients_.find(g.clientId); c != clients_.end()) c->second.lastUsed = now();
  if (auto saved = saveLocked(); !saved) return std::unexpected(refusal("server_error", saved.error().text()));
  return issuedTokens{*access, *refresh, accessLife_, g.sc, g.clientId};
}

oauthResult<issuedTokens> oauthStore::redeemCode(std::string_view code, const std::string& clientId,
                                                 std::string_view redirect, std::string_view verifier,
                                                 std::optional<scope> want) {
  std::lock_guard lock(mu_);
  if (!clients_.contains(clientId)) return std::unexpected(refusal("invalid_client", "unknown client_id"));
  auto it = codes_.find(hashOf(code));
  if (it == codes_.end() || it->second.issued + kCodeLife.count() < now()) {
    return std::unexpected(grantError("unknown or expired code"));
  }
  pendingCode& p = it->second;
  // Tested before the binding, so a replay ends the grant whichever client, redirect or verifier
  // comes with it.
  if (p.spent) {
    // A code seen twice may have been stolen: what it gave out ends (RFC 6749 section 4.1.2).
    endGrantLocked(p.grantId);
    (void)saveLocked();
    return std::unexpected(oauthError{"invalid_grant", "code already used", true, p.b.sc});
  }
  // A mismatch in any of these checks leaves the code unspent, so the rightful client can still
  // redeem it.
  if (p.b.clientId != clientId) return std::unexpected(grantError("code issued to another client"));
  if (p.b.redirect != redirect) return std::unexpected(grantError("redirect_uri differs from the authorization"));
  if (!sameSecret(s256(verifier), p.b.challenge)) return std::unexpected(grantError("code_verifier does not match"));
  if (want && *want != p.b.sc) return std::unexpected(refusal("invalid_target", "resource differs"));
  // The entry stays in codes_ after use, since a replay needs its grantId to find what to end.
  p.spent = true;
  auto gid = randomBytes(16);
  if (!gid) return std::unexpected(refusal("server_error", "no random bytes"));
  grant g;
  g.id = hexLower(*gid);
  g.clientId = clientId;
  g.sc = p.b.sc;
  g.tokenPrint = tokenPrint(token_(g.sc));
  p.grantId = g.id;
  // std::move is only a cast, so g.id is still intact when it serves as the key; the assignment
  // then moves the contents.
  grant& stored = grants_[g.id] = std::move(g);
  return issueLocked(stored);
}

oauthResult<issuedTokens> oauthStore::refresh(std::string_view refreshToken, const std::string& clientId) {
  std::lock_guard lock(mu_);
  std::string h = hashOf(refreshToken);
  // Spent hashes are searched first, as a match must end the grant rather than count as unknown.
  // The scope is read before the grant is gone.
  if (auto spent = bySpent_.find(h); spent != bySpent_.end()) {
    scope sc = grants_.at(spent->second).sc;
    endGrantLocked(std::string(spent->second));
    (void)saveLocked();
    return std::unexpected(oauthError{"invalid_grant", "refresh token already used; the sign-in has ended", true, sc});
  }
  auto it = byRefresh_.find(h);
  if (it == byRefresh_.end()) return std::unexpected(grantError("unknown refresh token"));
  grant& g = grants_.at(it->second);
  if (!liveLocked(g)) {
    endGrantLocked(std::string(g.id));
    (void)saveLocked();
    return std::unexpected(grantError("the sign-in has ended"));
  }
  if (g.clientId != clientId) {
    endGrantLocked(std::string(g.id));
    (void)saveLocked();
    return std::unexpected(grantError("refresh token of another client; the sign-in has ended"));
  }
  // Has to run before issueLocked, which overwrites g.refresh with the new hash.
  g.spent.push_back(g.refresh);
  bySpent_[g.refresh] = g.id;
  // The 21st rotation pushes out the first hash; that token is then merely unknown, and presenting
  // it no longer ends the grant.
  if (g.spent.size() > kSpentKept) {
    bySpent_.erase(g.spent.front());
    g.spent.erase(g.spent.begin());
  }
  return issueLocked(g);
}

std::optional<std::pair<std::string, scope>> oauthStore::revoke(std::string_view token, const std::string& clientId) {
  std::lock_guard lock(mu_);
  std::string h = hashOf(token);
  const std::string* gid = nullptr;
  // A spent refresh token also identifies its grant, so revoking with an outdated one still works.
  for (auto* table : {&byAccess_, &byRefresh_, &bySpent_}) {
    if (auto it = table->find(h); it != table->end()) gid = &it->second;
    if (gid) break;
  }
  if (!gid) return std::nullopt;
  grant& g = grants_.at(*gid);
  // An empty clientId skips the ownership check.
  if (!clientId.empty() && clientId != g.clientId) return std::nullopt;
  std::pair<std::string, scope> ended{g.clientId, g.sc};
  endGrantLocked(std::string(g.id));
  (void)saveLocked();
  return ended;
}

std::optional<scope> oauthStore::accessScope(std::string_view token) {
  std::lock_guard lock(mu_);
  auto it = byAccess_.find(hashOf(token));
  if (it == byAccess_.end()) return std::nullopt;
  const grant& g = grants_.at(it->second);
  // An expired access token leaves the grant in place, since its refresh token may still be good.
  // With a life of 3600, a token issued at second 1000 passes at 4599 and is refused at 4600.
  if (g.accessExpires <= now()) return std::nullopt;
  if (!liveLocked(g)) {
    endGrantLocked(std::string(g.id));
    (void)saveLocked();
    return std::nullopt;
  }
  return g.sc;
}

size_t oauthStore::clientCount() {
  std::lock_guard lock(mu_);
  return clients_.size();
}

// Includes grants that have expired or whose static token has changed, until a call or the next
// open meets them.
size_t oauthStore::grantCount() {
  std::lock_guard lock(mu_);
  return grants_.size();
}

}  // namespace dw
