/*
 * Runs the OAuth side of the gateway: clients register themselves, a person approves a sign-in by
 * entering the static token of a scope, and the client trades the resulting code for access and
 * refresh tokens. oauthGate::install reads the config, opens the store and hangs the gate on the
 * server; oauthRoutes then maps paths to the handlers. A sign-in runs from authorize, which parks
 * a pendingForm under a random form token, through consentForm, which turns it into a code, to
 * token, which redeems that code. Clients, codes and tokens live in the oauthStore, while waiting
 * forms and failed entries sit in the gate under mu_.
 */
#include "gateway/oauth_endpoints.h"

#include <algorithm>
#include <cctype>

#include "base/json.h"
#include "base/text.h"
#include "gateway/consent_page.h"
#include "platform/crypto.h"

namespace dw {
namespace {

constexpr size_t kFormLimit = 16 << 10;  // /token, /revoke and the consent form
constexpr size_t kRegistrationLimit = 16 << 10;
constexpr size_t kMaxRedirects = 10;
// Applied by registrable, so it bounds the redirect URIs a client registers; client_name has its
// own limit below, counted in bytes rather than characters.
constexpr size_t kMaxURL = 2000;
constexpr size_t kMaxClientName = 200;
// A consent form stays usable this long; at most kMaxForms wait, the oldest going first.
constexpr int64_t kFormLife = 600;
// Must stay above 0: authorize evicts the smallest element once the map has reached this size, and
// an empty map has no element to erase. The same holds for kMaxHosts in noteFailure.
constexpr size_t kMaxForms = 200;
// Failed token entries: the wait after the n-th is 2^(n-1) s up to kMaxWait; a host is forgotten kForget after
// its last failure, and at most kMaxHosts are remembered, the longest quiet going first.
constexpr int64_t kMaxWait = 60;
// Longer than kMaxWait, so the sweep in noteFailure cannot drop a host whose wait is still
// running. Keep that order when changing either value.
constexpr int64_t kForget = 900;
constexpr size_t kMaxHosts = 1024;

// Indexed by endpointPath: 1 for review, 0 otherwise. The result is joined to the issuer to form
// the resource identifier and to the well-known prefix in challenge. oauthRoutes spells the same
// suffixes out in its own paths, so the two have to change together.
const char* kEndpointPaths[] = {"/mcp", "/mcp-review"};
const char* endpointPath(scope sc) { return kEndpointPaths[sc == scope::kReview ? 1 : 0]; }

// The URL with the fields added to its query.
std::string withQuery(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
  // Values are percent-encoded but keys go in as they are, so callers must pass keys that need no
  // escaping. "/cb?x=1" with code "a b" becomes "/cb?x=1&code=a%20b"; without the "?x=1" the first
  // separator would be "?". The URL must carry no fragment, since the fields would land inside it;
  // registrable and redirectMatches see to that for redirects.
  std::string out = url;
  char sep = url.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [k, v] : fields) {
    out += sep;
    out += k + "=" + urlEncode(v);
    sep = '&';
  }
  return out;
}

// Every answer of the token and registration endpoints carries secrets or is about them: never cached.
void noStore(httpResponse& resp) {
  resp.set("Cache-Control", "no-store");
  resp.set("Pragma", "no-cache");
}

void jsonAnswer(httpResponse& resp, int status, const json& body) {
  writeJSONBody(resp, writeJSON(body));
  // Set after the body is written, so the status given by the caller stands whatever writeJSONBody
  // does with it.
  resp.status = status;
  noStore(resp);
}

void errorAnswer(httpResponse& resp, int status, const std::string& code, const std::string& description) {
  jsonAnswer(resp, status, json{{"error", code}, {"error_description", description}});
}

// Serves the consent page and its error pages alike. The policy lets through inline styles and
// nothing else, so a page that starts to use a script, image or font needs the policy widened
// first. The framing bans keep another site from laying the consent form under its own content.
void htmlAnswer(httpResponse& resp, int status, std::string page) {
  resp.status = status;
  resp.set("Content-Type", "text/html; charset=utf-8");
  resp.set("X-Frame-Options", "DENY");
  // No form-action: browsers hold a form's redirect to it as well, and the consent form's answer redirects to
  // the client.
  resp.set("Content-Security-Policy",
           "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'");
  resp.set("X-Content-Type-Options", "nosniff");
  // Not no-referrer: under it a browser posts the form with "Origin: null", which the Origin check refuses.
  resp.set("Referrer-Policy", "same-origin");
  resp.set("Cache-Control", "no-store");
  resp.body = std::move(page);
}

// The location goes into the header as given, so values must be encoded beforehand, as withQuery
// does. After the posted consent form, browsers follow a 302 with a GET, so the form's fields, the
// static token among them, are not posted on to the client.
void redirectTo(httpResponse& resp, std::string location) {
  resp.status = 302;
  resp.set("Location", std::move(location));
  resp.set("Cache-Control", "no-store");
}

// The host of "host:port" or "[v6]:port".
std::string hostOf(const std::string& remote) {
  // Failures are counted by host, and the port has to go because a new connection usually comes
  // from another one. "[::1]:5000" gives "[::1]" and "localhost:5000" gives "localhost"; text with
  // two or more colons and no brackets is taken as a bare v6 address and returned whole.
  if (!remote.empty() && remote.front() == '[') return remote.substr(0, remote.find(']') + 1);
  size_t colon = remote.find(':');
  if (colon == std::string::npos || remote.find(':', colon + 1) != std::string::npos) return remote;
  return remote.substr(0, colon);
}

// A redirect a client may register: https, or http on a loopback host; absolute, no user info, no fragment.
bool registrable(const std::string& uri) {
  if (uri.size() > kMaxURL) return false;
  auto u = parseURL(uri);
  // parseURL already refuses user info and an empty host, and it lowercases scheme and host, so
  // the comparisons below need no case handling.
  if (!u || u->hasFragment || u->host.empty()) return false;
  return u->scheme == "https" || (u->scheme == "http" && loopbackHost(u->host));
}

// Whether a redirect sent with an authorization request is the registered one: the same text, or for http on a
// loopback host the same but for the port, which a desktop client picks anew each time (OAuth 2.1, loopback redirects).
bool redirectMatches(const std::string& registered, const std::string& sent) {
  if (registered == sent) return true;
  auto a = parseURL(registered), b = parseURL(sent);
  if (!a || !b || a->scheme != "http" || b->scheme != "http" || !loopbackHost(a->host)) return false;
  return a->host == b->host && a->path == b->path && a->query == b->query && !b->hasFragment;
}

// The fields of a form posted to the token or revocation endpoint; nullopt, with resp answered, for another
// method, a body too large, one that does not fit the memory budget now, or a malformed form.
std::optional<std::map<std::string, std::string>> postedForm(httpRequest& req, httpResponse& resp) {
  if (req.method != "POST") {
    methodNotAllowed(resp, "POST");
    return std::nullopt;
  }
  auto body = req.readBody(kFormLimit);
  // Being over the memory budget is a passing state, so the client is told the gateway is busy
  // instead of getting the 413 below, which would suggest that the request itself can never
  // succeed.
  if (!body && body.error().text() == kBodyOverBudget) {
    busyError(resp);
    return std::nullopt;
  }
  if (!body) {
    errorAnswer(resp, 413, "invalid_request", "the request is too large");
    return std::nullopt;
  }
  auto f = formFields(*body);
  // A failed parse leaves f empty with the answer already written, so callers just return on
  // nullopt and must not write to resp again.
  if (!f) errorAnswer(resp, 400, "invalid_request", "the form is malformed or repeats a field");
  return f;
}

}  // namespace

std::string staticToken(const server& s, scope sc) { return s.staticToken(sc); }

// Splits an absolute URL with an authority into its parts, or gives nullopt. Scheme and host come
// back in lower case, and an IPv6 host keeps its brackets, which is the form loopbackHost compares
// with. Path, query and fragment are kept as written, without decoding; a URL with nothing after
// the authority has an empty path, not "/".
std::optional<urlParts> parseURL(std::string_view url) {
  size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  urlParts u;
  u.scheme = lowerASCII(url.substr(0, colon));
  if (!std::all_of(u.scheme.begin(), u.scheme.end(),
                   [](char c) { return std::isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.'; })) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos || authority.empty()) return std::nullopt;
  std::string_view host = authority, port;
  // A bracketed host is split at its closing bracket, since the colons inside it would otherwise
  // be taken for the port separator. After the bracket may come nothing or ":" and a port.
  if (authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  // An empty port passes this check, so "localhost" and "localhost:" both yield an empty port.
  if (host.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (port.size() > 5) return std::nullopt;
  u.host = lowerASCII(host);
  u.port = std::string(port);
  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment: "/a#b?c" has path "/a", fragment "b?c" and no query. hasFragment also tells a bare
  // trailing "#" from no fragment at all.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  u.path = std::string(rest);
  return u;
}

// Expects the host as parseURL returns it, in lower case and with brackets around a v6 address. It
// compares names and resolves nothing.
bool loopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

std::string originOf(std::string_view url) {
  auto u = parseURL(url);
  if (!u || (u->scheme != "http" && u->scheme != "https")) return "";
  std::string port = u->port;
  if ((u->scheme == "http" && port == "80") || (u->scheme == "https" && port == "443")) port.clear();
  return u->scheme + "://" + u->host + (port.empty() ? "" : ":" + port);
}

// Leaves the unreserved characters of RFC 3986 alone and escapes every other byte, so UTF-8 text
// is escaped byte by byte. A space becomes %20, not "+", which reads the same in a query and in a
// form. The unsigned char keeps c >> 4 within 0 to 15 for bytes above 127.
std::string urlEncode(std::string_view text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Parses both posted forms and the query of /authorize. Empty pairs are skipped and a field
// without "=" has an empty value, so "a=1&&b" gives a="1" and b="". An empty text gives an empty
// map, not a failure.
std::optional<std::map<std::string, std::string>> formFields(std::string_view text) {
  std::map<std::string, std::string> out;
  auto decode = [](std::string_view s) -> std::optional<std::string> {
    std::string d;
    for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == '+') {
        d += ' ';
      } else if (s[i] == '%') {
        // Both hex digits must lie inside this piece. "%41" has size 3, so at i = 0 the test 2 >=
        // 3 lets it through, whereas "%4" has size 2 and is refused.
        if (i + 2 >= s.size()) return std::nullopt;
        auto hex = [](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return -1;
        };
        int h = hex(s[i + 1]), l = hex(s[i + 2]);
        if (h < 0 || l < 0) return std::nullopt;
        d += char(h * 16 + l);
        i += 2;
      } else {
        d += s[i];
      }
    }
    return d;
  };
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = decode(pair.substr(0, eq));
    auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    // A repeated field fails the whole form instead of one value winning, as OAuth forbids
    // repeated parameters. Keys are compared after decoding, so "a=1&%61=2" counts as a repeat.
    if (!out.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
  }
  return out;
}

// Decides whether OAuth runs and, if not, leaves the reason in why with on left unset. Trailing
// slashes are taken off the base because endpoint paths starting with "/" are appended to the
// issuer, and clients compare issuer and resource as exact text.
oauthMode oauthModeOf(const config& cfg) {
  oauthMode m;
  std::string base = cfg.PublicBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!cfg.OAuth) {
    m.why = "\"oauth\" is false";
    return m;
  }
  if (base.empty()) {
    m.why = "public_base is empty";
    return m;
  }
  auto u = parseURL(base);
  // A query or fragment in the base would end up in the middle of the URLs built from it. A path
  // is accepted, for a gateway behind a proxy prefix.
  bool ok = u && !u->hasFragment && u->query.empty() &&
            (u->scheme == "https" || (u->scheme == "http" && loopbackHost(u->host)));
  if (!ok) {
    m.why = "public_base is neither https nor http on a loopback address";
    return m;
  }
  m.on = true;
  m.issuer = base;
  return m;
}

// Collects the allowed origins once, so later changes to the config do not reach origins_ or
// port_. Entries that originOf cannot read are left out; an empty string in the list would be of
// no use, since originAllowed refuses an empty origin first.
oauthGate::oauthGate(server& s, oauthMode mode, std::unique_ptr<oauthStore> store, oauthStore::clockFn clock)
    : s_(s), mode_(std::move(mode)), store_(std::move(store)), clock_(std::move(clock)) {
  if (std::string o = originOf(s.cfg.PublicBase); !o.empty()) origins_.push_back(o);
  for (const std::string& a : s.cfg.AllowedOrigins) {
    if (std::string o = originOf(a); !o.empty()) origins_.push_back(o);
  }
  // The last colon is used so that a v6 listen address such as "[::1]:8080" still gives 8080.
  if (size_t colon = s.cfg.Listen.rfind(':'); colon != std::string::npos) {
    port_ = std::atoi(s.cfg.Listen.c_str() + colon + 1);
  }
}

// Puts a gate on the server even when OAuth is off; it then has no store, admits refuses every
// token and oauthRoutes returns no routes. With OAuth on, a store that cannot be opened is
// returned as an error before s.oauth is touched.
result<void> oauthGate::install(server& s) {
  oauthMode mode = oauthModeOf(s.cfg);
  std::unique_ptr<oauthStore> store;
  auto clock = [] { return wallClock::now(); };
  if (mode.on) {
    auto life =
        std::chrono::seconds(s.cfg.OAuthTokenSeconds > 0 ? s.cfg.OAuthTokenSeconds : kDefaultAccessLife.count());
    // The lambda keeps a reference to the server and asks it for the static token when called, so
    // the server must outlive the store. The gate gets the same clock as the store, so both
    // measure lifetimes alike.
    auto opened = oauthStore::open(
        pathOf(s.cfg.WorkRoot) / "_oauth", [&s](scope sc) { return staticToken(s, sc); }, clock, life);
    if (!opened) return std::unexpected(opened.error());
    store = std::move(*opened);
  }
  s.oauth = std::make_shared<oauthGate>(s, std::move(mode), std::move(store), clock);
  return {};
}

// Whole seconds, the unit of kFormLife, kForget and the waits. It takes no lock, so it may be
// called with mu_ held, as authorize, waitFor and noteFailure do.
int64_t oauthGate::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
}

bool oauthGate::originAllowed(const httpRequest& req) const {
  const std::string* h = req.header("Origin");
  // Clients that are not browsers usually send no Origin, so a missing header passes. A header
  // that is present but unreadable, such as "null", comes out of originOf empty and is refused
  // below.
  if (!h) return true;
  std::string o = originOf(trimSpace(*h));
  if (o.empty()) return false;
  if (std::find(origins_.begin(), origins_.end(), o) != origins_.end()) return true;
  // Pages opened through the gateway's own port on this machine are accepted without being
  // configured. With no usable port in the listen address, port_ is not above 0 and this exception
  // falls away.
  int port = port_;
  return port > 0 &&
         (o == "http://127.0.0.1:" + std::to_string(port) || o == "http://localhost:" + std::to_string(port));
}

// The scope must be equal, not merely sufficient: an access token of scope full is not admitted
// where review is asked for. The null check covers a gate installed with OAuth off.
bool oauthGate::admits(const httpRequest& req, scope sc) {
  if (!store_) return false;
  auto token = req.bearerToken();
  if (!token || token->empty()) return false;
  auto got = store_->accessScope(*token);
  return got && *got == sc;
}

// Gives the WWW-Authenticate value from which a client without a token finds its way: the metadata
// URL leads to protectedResource, that document names the issuer, and the issuer's metadata names
// the endpoints.
std::string oauthGate::challenge(scope sc) const {
  if (!mode_.on) return "Bearer";
  return "Bearer resource_metadata=\"" + mode_.issuer + "/.well-known/oauth-protected-resource" + endpointPath(sc) +
         "\", scope=\"" + scopeName(sc) + "\"";
}

// Callers pass client ids and scopes here, not codes, tokens or form tokens; keep it so, as the
// event goes to the log. The scope is left out where none is settled yet, as at registration.
void oauthGate::logOAuth(const char* action, const std::string& client, std::optional<scope> sc,
                         const httpRequest& req) {
  json e{{"event", "oauth"}, {"action", action}, {"client", client}, {"remote", req.remote}};
  if (sc) e["scope"] = scopeName(*sc);
  s_.logEvent(std::move(e));
}

void oauthGate::protectedResource(scope sc, httpRequest& req, httpResponse& resp) {
  if (req.method != "GET" && req.method != "HEAD") {
    methodNotAllowed(resp, "GET");
    return;
  }
  // The resource value must be the exact text that authorize and token compare the resource field
  // with, so all three build it from the issuer and endpointPath.
  json doc{{"resource", mode_.issuer + endpointPath(sc)},
           {"authorization_servers", json::array({mode_.issuer})},
           {"scopes_supported", json::array({scopeName(sc)})},
           {"bearer_methods_supported", json::array({"header"})},
           {"resource_name", std::string("deskward ") + scopeName(sc)}};
  writeJSONBody(resp, writeJSON(doc));
  resp.headOnly = req.method == "HEAD";
}

void oauthGate::serverMetadata(httpRequest& req, httpResponse& resp) {
  if (req.method != "GET" && req.method != "HEAD") {
    methodNotAllowed(resp, "GET");
    return;
  }
  const std::string& i = mode_.issuer;
  // A promise to clients of what the handlers accept: S256 as the sole challenge method, no client
  // secret, code as the sole response type, and an iss field in the redirects made by authorize
  // and consentForm. A change in those handlers has to be mirrored here.
  json doc{{"issuer", i},
           {"authorization_endpoint", i + "/authorize"},
           {"token_endpoint", i + "/token"},
           {"registration_endpoint", i + "/register"},
           {"revocation_endpoint", i + "/revoke"},
           {"response_types_supported", json::array({"code"})},
           {"response_modes_supported", json::array({"query"})},
           {"grant_types_supported", json::array({"authorization_code", "refresh_token"})},
           {"code_challenge_methods_supported", json::array({"S256"})},
           {"token_endpoint_auth_methods_supported", json::array({"none"})},
           {"revocation_endpoint_auth_methods_supported", json::array({"none"})},
           {"scopes_supported", json::array({"full", "review"})},
           {"authorization_response_iss_parameter_supported", true}};
  writeJSONBody(resp, writeJSON(doc));
  resp.headOnly = req.method == "HEAD";
}

// Open registration without a credential, which is why sizes and counts are bounded. The whole
// document is checked before the store is touched, so a refused registration leaves nothing
// behind. The name is optional, and absent or null gives an empty one.
void oauthGate::registerClient(httpRequest& req, httpResponse& resp) {
  if (req.method != "POST") {
    methodNotAllowed(resp, "POST");
    return;
  }
  auto body = req.readBody(kRegistrationLimit);
  if (!body) {
    errorAnswer(resp, 413, "invalid_client_metadata",
                "a registration is at most " + std::to_string(kRegistrationLimit) + " bytes");
    return;
  }
  auto doc = parseJSON(*body);
  if (!doc || !doc->is_object()) {
    errorAnswer(resp, 400, "invalid_client_metadata", "the registration must be a JSON object");
    return;
  }
  auto uris = doc->find("redirect_uris");
  if (uris == doc->end() || !uris->is_array() || uris->empty() || uris->size() > kMaxRedirects) {
    errorAnswer(resp, 400, "invalid_redirect_uri",
                "redirect_uris must list 1 to " + std::to_string(kMaxRedirects) + " URIs");
    return;
  }
  std::vector<std::string> redirects;
  for (const json& u : *uris) {
    if (!u.is_string() || !registrable(u.get<std::string>())) {
      errorAnswer(resp, 400, "invalid_redirect_uri",
                  "each redirect URI must be https, or http on 127.0.0.1, localhost or [::1], without a fragment");
      return;
    }
    redirects.push_back(u.get<std::string>());
  }
  std::string name;
  if (auto n = doc->find("client_name"); n != doc->end() && !n->is_null()) {
    if (!n->is_string() || n->get<std::string>().size() > kMaxClientName || !validUTF8(n->get<std::string>())) {
      errorAnswer(resp, 400, "invalid_client_metadata",
                  "client_name must be text of at most " + std::to_string(kMaxClientName) + " bytes");
      return;
    }
    name = n->get<std::string>();
  }
  // An absent or null list is accepted, and an empty one too, since all_of holds for no elements.
  // One unknown entry refuses the registration. The answer below names the full set of supported
  // grants, whatever subset the client asked for.
  auto allowedList = [&](const char* key, std::vector<std::string> allowed) {
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    return std::all_of(it->begin(), it->end(), [&](const json& v) {
      return v.is_string() && std::find(allowed.begin(), allowed.end(), v.get<std::string>()) != allowed.end();
    });
  };
  if (!allowedList("grant_types", {"authorization_code", "refresh_token"}) ||
      !allowedList("response_types", {"code"})) {
    errorAnswer(resp, 400, "invalid_client_metadata",
                "grant_types may list authorization_code and refresh_token, response_types only code");
    return;
  }
  auto made = store_->addClient(name, redirects);
  if (!made) {
    errorAnswer(resp, 500, "server_error", "the client could not be kept");
    return;
  }
  logOAuth("register", made->id, std::nullopt, req);
  jsonAnswer(resp, 201,
             json{{"client_id", made->id},
                  {"client_id_issued_at", made->created},
                  {"client_name", made->name},
                  {"redirect_uris", made->redirects},
                  {"grant_types", json::array({"authorization_code", "refresh_token"})},
                  {"response_types", json::array({"code"})},
                  {"token_endpoint_auth_method", "none"}});
}

// Checks a sign-in request and shows the consent page; the form on it comes back here as a POST.
// The order of checks matters: until client and redirect are known to belong together, errors are
// shown as a page, because redirecting to an unchecked address would let anyone use the gateway to
// send browsers elsewhere.
void oauthGate::authorize(httpRequest& req, httpResponse& resp) {
  if (req.method == "POST") {
    consentForm(req, resp);
    return;
  }
  if (req.method != "GET") {
    methodNotAllowed(resp, "GET, POST");
    return;
  }
  std::string path, query;
  decodeTargetPath(req.target, path, query);
  auto q = formFields(query);
  if (!q) {
    htmlAnswer(resp, 400, consentErrorPage("The sign-in request is malformed (a bad escape or a field given twice)."));
    return;
  }
  auto field = [&](const char* k) {
    auto it = q->find(k);
    return it == q->end() ? std::string() : it->second;
  };
  auto client = store_->useClient(field("client_id"));
  if (!client) {
    htmlAnswer(resp, 400, consentErrorPage("The application that sent you here is not registered with this gateway."));
    return;
  }
  std::string sent = field("redirect_uri");
  std::string redirect;
  if (sent.empty()) {
    // Leaving out redirect_uri is allowed when there is exactly one it could mean. With several
    // registered, redirect stays empty and the request is refused below.
    if (client->redirects.size() == 1) redirect = client->redirects.front();
  } else if (std::any_of(client->redirects.begin(), client->redirects.end(),
                         [&](const std::string& r) { return redirectMatches(r, sent); })) {
    // The sent text is used, not the registered one, because on loopback the port the client
    // listens on now may differ from the registered port.
    redirect = sent;
  }
  if (redirect.empty()) {
    htmlAnswer(resp, 400, consentErrorPage("The address to return to is not one the application registered."));
    return;
  }
  // From here on the client is known and its redirect safe: errors go back to it (RFC 6749 section 4.1.2.1).
  std::string state = field("state");
  auto refuse = [&](const std::string& code, const std::string& description) {
    std::vector<std::pair<std::string, std::string>> f{{"error", code}, {"error_description", description}};
    if (q->contains("state")) f.push_back({"state", state});
    f.push_back({"iss", mode_.issuer});
    redirectTo(resp, withQuery(redirect, f));
  };
  if (field("response_type") != "code") return refuse("unsupported_response_type", "response_type must be code");
  std::string challenge = field("code_challenge");
  if (challenge.empty()) return refuse("invalid_request", "PKCE is required: code_challenge is missing");
  if (field("code_challenge_method") != "S256") {
    return refuse("invalid_request", "code_challenge_method must be S256");
  }
  // An S256 challenge is 43 characters long, the 32 hash bytes in base64url without padding; 128
  // is the upper length in RFC 7636.
  if (challenge.size() < 43 || challenge.size() > 128) return refuse("invalid_request", "code_challenge is malformed");
  std::optional<scope> sc;
  std::string resource = field("resource");
  std::string wanted = field("scope");
  // The comparison is exact, so a resource with a trailing slash matches neither endpoint and ends
  // in invalid_target.
  for (scope each : {scope::kFull, scope::kReview}) {
    if (resource == mode_.issuer + endpointPath(each)) sc = each;
  }
  if (!resource.empty() && !sc) return refuse("invalid_target", "resource must be this gateway's /mcp or /mcp-review");
  if (!sc) {
    // A client that found no metadata names no resource; the scope it asks for then chooses.
    if (wanted == "full") sc = scope::kFull;
    if (wanted == "review") sc = scope::kReview;
    if (!sc) return refuse("invalid_request", "resource is required");
  }
  if (!wanted.empty() && wanted != scopeName(*sc)) {
    return refuse("invalid_scope", std::string("the resource's scope is ") + scopeName(*sc));
  }
  auto token = randomBytes(kTokenBytes);
  if (!token) return refuse("server_error", "no random bytes");
  std::string formToken = hexLower(*token);
  // Holds both the address the browser goes back to and redirect_uri as sent, empty if it was left
  // out. The latter is what goes to the store with the code, to be set against the redirect_uri of
  // the token request.
  pendingForm form{client->id, client->name, redirect, sent, challenge, state, *sc, now()};
  if (!q->contains("state")) form.state.clear();
  {
    std::lock_guard lock(mu_);
    // Expired forms go first, so a live one is evicted only if the map is still full. At 200
    // waiting forms the oldest makes room, which keeps the map at kMaxForms or below after the
    // insertion.
    std::erase_if(forms_, [&](const auto& e) { return e.second.created + kFormLife < now(); });
    if (forms_.size() >= kMaxForms) {
      auto oldest = std::min_element(forms_.begin(), forms_.end(),
                                     [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
      forms_.erase(oldest);
    }
    forms_[formToken] = form;
  }
  // The dereference relies on redirect having been parsed before: registrable admits only URLs
  // that parse, and redirectMatches demands it of a sent text that differs from the registered
  // one.
  std::string redirectHost = parseURL(redirect)->host;
  htmlAnswer(resp, 200,
             consentPage({mode_.issuer, client->name, redirectHost, loopbackHost(redirectHost), *sc, formToken, ""}));
}

// Seconds the host still has to wait, 0 if it has no failures or its wait is over. It takes mu_
// itself, as noteFailure does, so consentForm calls both without holding the lock.
int64_t oauthGate::waitFor(const std::string& host) {
  std::lock_guard lock(mu_);
  auto it = failures_.find(host);
  if (it == failures_.end()) return 0;
  return std::max<int64_t>(0, it->second.until - now());
}

void oauthGate::noteFailure(const std::string& host) {
  std::lock_guard lock(mu_);
  int64_t t = now();
  std::erase_if(failures_, [&](const auto& e) { return e.second.last + kForget < t; });
  // A host already in the map needs no new slot, so eviction happens only for a newcomer at the
  // limit.
  if (!failures_.contains(host) && failures_.size() >= kMaxHosts) {
    auto quiet = std::min_element(failures_.begin(), failures_.end(),
                                  [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    failures_.erase(quiet);
  }
  failures& f = failures_[host];
  f.count++;
  f.last = t;
  // The shift is capped at 6 so it cannot overflow however high the count goes. The first failure
  // waits 1 s, the third 4 s, the sixth 32 s; the seventh would wait 64 s and is cut to 60.
  f.until = t + std::min<int64_t>(kMaxWait, int64_t(1) << std::min(f.count - 1, 6));
}

// Handles the posted consent page. The form token must name a waiting form, which ties the post to
// a page this gateway made; client, redirect and scope are then taken from that stored form and
// not from the posted fields, so they cannot be altered in the browser.
void oauthGate::consentForm(httpRequest& req, httpResponse& resp) {
  auto body = req.readBody(kFormLimit);
  auto f = body ? formFields(*body) : std::nullopt;
  if (!f) {
    htmlAnswer(resp, 400, consentErrorPage("The form could not be read."));
    return;
  }
  auto fieldOf = [&](const char* k) {
    auto it = f->find(k);
    return it == f->end() ? std::string() : it->second;
  };
  std::string formToken = fieldOf("form_token");
  if (formToken.empty()) {
    htmlAnswer(resp, 400, consentErrorPage("The form is missing its anti-forgery token."));
    return;
  }
  std::optional<pendingForm> form;
  {
    std::lock_guard lock(mu_);
    auto it = forms_.find(formToken);
    // The form is copied so that the lock is not held during the checks and the store call. Age is
    // tested here as well because authorize sweeps only when another request arrives. A form made
    // at second 1000 is still good at 1600 and refused at 1601.
    if (it != forms_.end() && it->second.created + kFormLife >= now()) form = it->second;
  }
  if (!form) {
    htmlAnswer(resp, 400, consentErrorPage("This sign-in form has expired or was not made by this gateway."));
    return;
  }
  // Ends the sign-in: the form is removed, so its token cannot be used again, and the browser goes
  // back to the client. The 429 and 403 answers below do not come through here, so after a wrong
  // token the same form can be sent again.
  auto back = [&](std::vector<std::pair<std::string, std::string>> fields) {
    if (!form->state.empty()) fields.push_back({"state", form->state});
    fields.push_back({"iss", mode_.issuer});
    std::lock_guard lock(mu_);
    forms_.erase(formToken);
    redirectTo(resp, withQuery(form->redirect, fields));
  };
  std::string redirectHost = parseURL(form->redirect)->host;
  consentView view{mode_.issuer, form->clientName, redirectHost, loopbackHost(redirectHost), form->sc, formToken, ""};
  // Refusing needs no token, so it is handled before the wait and works even for a host that is
  // being held off.
  if (fieldOf("decision") == "deny") {
    logOAuth("consent_refused", form->clientId, form->sc, req);
    back({{"error", "access_denied"}, {"error_description", "the sign-in was refused"}});
    return;
  }
  std::string host = hostOf(req.remote);
  // Checked before the token is compared, so during the wait even the right token is turned away
  // and a guess learns nothing.
  if (int64_t wait = waitFor(host); wait > 0) {
    view.message = "Too many wrong tokens from here. Wait " + std::to_string(wait) + " s, then try again.";
    htmlAnswer(resp, 429, consentPage(view));
    resp.set("Retry-After", std::to_string(wait));
    return;
  }
  // Surrounding white space is trimmed, since a pasted token often brings some along. The token
  // expected is the one of the form's scope, so the token of the other scope is counted as a
  // failure.
  if (!sameSecret(trimSpace(fieldOf("token")), staticToken(s_, form->sc))) {
    noteFailure(host);
    view.message = std::string("That is not the token of scope ") + scopeName(form->sc) + ". Check it and try again.";
    htmlAnswer(resp, 403, consentPage(view));
    return;
  }
  {
    std::lock_guard lock(mu_);
    // A right token clears the host's record, so its next mistake starts again at a wait of 1 s.
    failures_.erase(host);
  }
  // The code is stored with the client, redirect, challenge and scope it was approved for, so that
  // redeemCode can hold the token request to them.
  auto code = store_->issueCode({form->clientId, form->redirectSent, form->challenge, form->sc});
  if (!code) {
    back({{"error", "server_error"}, {"error_description", "no code could be made"}});
    return;
  }
  logOAuth("consent", form->clientId, form->sc, req);
  back({{"code", *code}});
}

// Exchanges a code or a refresh token for a new pair of tokens. This handler checks that the
// fields are there; whether they are valid and belong to the client is decided in the store.
// Clients have no secret, so a code comes with the code_verifier that answers its challenge.
void oauthGate::token(httpRequest& req, httpResponse& resp) {
  auto f = postedForm(req, resp);
  if (!f) return;
  auto fieldOf = [&](const char* k) {
    auto it = f->find(k);
    return it == f->end() ? std::string() : it->second;
  };
  std::string grantType = fieldOf("grant_type");
  std::string clientId = fieldOf("client_id");
  if (grantType.empty()) return errorAnswer(resp, 400, "invalid_request", "grant_type is required");
  if (grantType != "authorization_code" && grantType != "refresh_token") {
    return errorAnswer(resp, 400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token");
  }
  if (clientId.empty()) return errorAnswer(resp, 401, "invalid_client", "client_id is required");
  oauthResult<issuedTokens> got;
  const char* action = "token";
  if (grantType == "authorization_code") {
    if (fieldOf("code").empty()) return errorAnswer(resp, 400, "invalid_request", "code is required");
    if (fieldOf("code_verifier").empty()) return errorAnswer(resp, 400, "invalid_request", "code_verifier is required");
    // Stays empty when no resource is sent, which leaves the scope to the code itself. A resource
    // that is sent must name one of the two endpoints, and its scope is handed to the store for
    // comparison.
    std::optional<scope> want;
    if (std::string r = fieldOf("resource"); !r.empty()) {
      for (scope each : {scope::kFull, scope::kReview}) {
        if (r == mode_.issuer + endpointPath(each)) want = each;
      }
      if (!want) return errorAnswer(resp, 400, "invalid_target", "resource must be this gateway's /mcp or /mcp-review");
    }
    got = store_->redeemCode(fieldOf("code"), clientId, fieldOf("redirect_uri"), fieldOf("code_verifier"), want);
  } else {
    action = "refresh";
    if (fieldOf("refresh_token").empty()) {
      return errorAnswer(resp, 400, "invalid_request", "refresh_token is required");
    }
    got = store_->refresh(fieldOf("refresh_token"), clientId);
  }
  if (!got) {
    // A code or refresh token presented a second time may mean that it was copied, so it gets its
    // own log event besides the error sent to the client.
    if (got.error().reuse) {
      logOAuth(grantType == "refresh_token" ? "refresh_reused" : "code_reused", clientId, got.error().sc, req);
    }
    // 401 for a client that is not recognised, 500 for a failure on this side, and 400 for the
    // remaining codes, invalid_grant style errors included.
    int status = got.error().code == "invalid_client" ? 401 : got.error().code == "server_error" ? 500 : 400;
    return errorAnswer(resp, status, got.error().code, got.error().description);
  }
  logOAuth(action, got->clientId, got->sc, req);
  jsonAnswer(resp, 200,
             json{{"access_token", got->access},
                  {"token_type", "Bearer"},
                  {"expires_in", int64_t(got->accessLife.count())},
                  {"refresh_token", got->refresh},
                  {"scope", scopeName(got->sc)}});
}

void oauthGate::revoke(httpRequest& req, httpResponse& resp) {
  auto f = postedForm(req, resp);
  if (!f) return;
  auto it = f->find("token");
  // A missing token is an error in the request itself, unlike an unknown one, which gets the plain
  // 200 below.
  if (it == f->end() || it->second.empty()) return errorAnswer(resp, 400, "invalid_request", "token is required");
  auto cid = f->find("client_id");
  // An unknown token is answered as a revoked one (RFC 7009 section 2.2): the answer tells nothing.
  if (auto ended = store_->revoke(it->second, cid == f->end() ? "" : cid->second)) {
    logOAuth("revoke", ended->first, ended->second, req);
  }
  resp.status = 200;
  noStore(resp);
}

// Returns an empty table when OAuth is off, so the handlers, which use store_ without a null
// check, are not reached that way. The routes hold a reference to the gate, which must outlive
// them.
routeTable oauthRoutes(oauthGate& g) {
  if (!g.mode().on) return {};
  // The endpoints a browser can reach with a form or a script check the Origin before anything else.
  auto guarded = [&g](void (oauthGate::*h)(httpRequest&, httpResponse&)) {
    return [&g, h](httpRequest& q, httpResponse& r) {
      if (!g.originAllowed(q)) return plainError(r, 403, "forbidden origin");
      (g.*h)(q, r);
    };
  };
  // Left without the Origin check: the metadata documents hold public facts and change nothing.
  auto metadata = [&g](httpRequest& q, httpResponse& r) { g.serverMetadata(q, r); };
  return {
      {"/.well-known/oauth-protected-resource/mcp",
       [&g](httpRequest& q, httpResponse& r) { g.protectedResource(scope::kFull, q, r); }},
      {"/.well-known/oauth-protected-resource/mcp-review",
       [&g](httpRequest& q, httpResponse& r) { g.protectedResource(scope::kReview, q, r); }},
      {"/.well-known/oauth-authorization-server", metadata},
      // An issuer with a path (a reverse proxy's prefix) puts it after the well-known name (RFC 8414 section 3.1).
      {"/.well-known/oauth-authorization-server/", metadata},
      {"/register", guarded(&oauthGate::registerClient)},
      {"/authorize", guarded(&oauthGate::authorize)},
      {"/token", guarded(&oauthGate::token)},
      {"/revoke", guarded(&oauthGate::revoke)},
  };
}

}  // namespace dw
