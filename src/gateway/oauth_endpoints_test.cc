/*
 * Tests the gateway's sign-in by sending hand-made requests through its route table, with no
 * socket and no real waiting. The fixture ties a server, an OAuth store and a gate to one clock
 * that moves when a test moves it. Its helpers follow the flow a client takes: register, open the
 * consent page, allow it with the static token, trade the code for tokens, then call /mcp or
 * /mcp-review. The table-driven tests start from a good request built by these helpers and spoil
 * one thing at a time. Several of them change fields by position, so the order of fields in the
 * helpers is part of their contract.
 */
#include "gateway/oauth_endpoints.h"

#include <gtest/gtest.h>

#include <functional>

#include "gateway/config_file.h"
#include "gateway/consent_page.h"
#include "support/server_fixture.h"

namespace dw {
namespace {

// SetUp configures this address with a slash added, so wherever a test expects exactly kBase it
// also checks that the trailing slash was dropped.
constexpr const char* kBase = "https://cad.example.com";
// RFC 7636 appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The S256 challenge of kVerifier: the SHA-256 of its ASCII text in base64url without padding. The
// two constants belong together, and changing one alone makes every code exchange fail.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Both redirects are registered by default because they follow different rules: the loopback one
// may come back with another port, the hosted one must match as written.
constexpr const char* kLoopback = "http://127.0.0.1:4000/cb";
constexpr const char* kHosted = "https://assistant.example/oauth/cb";

using fields = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the fields and any repeated name, which a map would lose; the "field given
// twice" case depends on that. Names go out unescaped, so they must need no escaping: {"a", "x
// y"}, {"b", "1"} gives a=x%20y&b=1.
std::string encodeForm(const fields& f) {
  std::string out;
  for (const auto& [k, v] : f) out += (out.empty() ? "" : "&") + k + "=" + urlEncode(v);
  return out;
}

// The query of a Location as fields, and the URL before it.
std::pair<std::string, std::map<std::string, std::string>> splitLocation(const std::string& location) {
  size_t q = location.find('?');
  // A query that formFields refuses becomes an empty map, so a later q["code"] reads as an empty
  // string and the caller's expectation fails instead of this helper.
  auto f = formFields(q == std::string::npos ? "" : location.substr(q + 1));
  return {location.substr(0, q), f.value_or(std::map<std::string, std::string>{})};
}

// Cuts a fixed 64 characters after the mark and does not look at what they are. A page without the
// form gives an empty string, which the tests use to show that an error page offers nothing to
// submit.
std::string formTokenIn(const std::string& page) {
  const std::string mark = "name=\"form_token\" value=\"";
  size_t at = page.find(mark);
  return at == std::string::npos ? "" : page.substr(at + mark.size(), 64);
}

// Holds one server with its gate and routes per test, so clients, grants, pending forms and
// failure counts do not carry over from one test to the next.
class oauthEndpointsTest : public test::serverFixture {
 protected:
  // The order matters: the server is built from cfg_, so the addresses are set first, and the
  // store and gate refer to the server, so they come after it.
  void SetUp() override {
    serverFixture::SetUp();
    cfg_.PublicBase = std::string(kBase) + "/";
    cfg_.Listen = "127.0.0.1:8765";
    cfg_.AllowedOrigins = {"https://app.example"};
    srv_ = std::make_unique<server>(cfg_);
    // The store and the gate share this clock, so moving now_ ages codes and shortens the wait
    // after wrong tokens in the same step.
    auto clock = [this] { return now_; };
    // The callback reads the token through srv_ when it is called, not a copy taken here, so the
    // store can see the token that a reload has put in place.
    auto store = oauthStore::open(
        root_.path() / "work" / "_oauth", [this](scope sc) { return staticToken(*srv_, sc); }, clock);
    ASSERT_TRUE(store) << store.error().text();
    srv_->oauth = std::make_shared<oauthGate>(*srv_, oauthModeOf(cfg_), std::move(*store), clock);
    // The sign-in routes come from the gate itself, while the two MCP endpoints are added by hand
    // because oauthRoutes does not contain them.
    routes_ = oauthRoutes(*srv_->oauth);
    routes_.push_back({"/mcp", mcpHandler(*srv_, scope::kFull)});
    routes_.push_back({"/mcp-review", mcpHandler(*srv_, scope::kReview)});
  }

  // Runs one request through serveRoute as the server would see it and returns the finished
  // answer. The default remote is the same for each call, so tests about waiting after wrong
  // tokens pass their own.
  httpResponse call(const std::string& method, const std::string& target, std::vector<httpHeader> headers = {},
                    std::string body = "", std::string remote = "203.0.113.7:5000") {
    httpRequest req;
    req.method = method;
    req.target = target;
    std::string query;
    // The query split off here is not used again; req.target still carries it in full.
    decodeTargetPath(target, req.path, query);
    req.remote = std::move(remote);
    req.headers = std::move(headers);
    // Cleared for each request, so afterwards the flag speaks of the latest call alone.
    bodyRead_ = false;
    // Stands in for reading from the connection: a body longer than the handler's limit fails
    // instead of being cut short, which is how the oversized registration gets its 413.
    req.readBody = [this, body](size_t limit) -> result<std::string> {
      bodyRead_ = true;
      if (body.size() > limit) return fail("too large");
      return body;
    };
    httpResponse resp;
    serveRoute(routes_, req, resp);
    return resp;
  }
  // Sends no Origin header, as a client that is not a browser would. Tests of the browser's side
  // build the request with call instead.
  httpResponse postForm(const std::string& path, const fields& f, std::string remote = "203.0.113.7:5000") {
    return call("POST", path, {{"Content-Type", "application/x-www-form-urlencoded"}}, encodeForm(f),
                std::move(remote));
  }
  // The angle brackets in the name let the consent page test see whether it is escaped. The
  // helpers that return a value use EXPECT, because gtest's ASSERT macros work only in functions
  // returning void.
  std::string registerClient(std::vector<std::string> redirects = {kLoopback, kHosted}) {
    json body{{"redirect_uris", redirects}, {"client_name", "Test <assistant>"}};
    httpResponse r = call("POST", "/register", {{"Content-Type", "application/json"}}, body.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return json::parse(r.body).value("client_id", "");
  }
  // A request that should succeed for the given scope: resource and scope always agree, since a
  // mismatch is an error of its own. Tests reach redirect_uri as f[2], so a new field belongs at
  // the end.
  fields authorizeFields(const std::string& client, scope sc = scope::kFull) {
    return {{"response_type", "code"},
            {"client_id", client},
            {"redirect_uri", kLoopback},
            {"code_challenge", kChallenge},
            {"code_challenge_method", "S256"},
            {"state", "xyz"},
            {"resource", std::string(kBase) + (sc == scope::kFull ? "/mcp" : "/mcp-review")},
            {"scope", scopeName(sc)}};
  }
  httpResponse authorizeGet(const fields& f) { return call("GET", "/authorize?" + encodeForm(f)); }
  // The form token of a consent page for f.
  std::string consentFor(const fields& f) {
    // Each call opens a new pending form with its own token, so two pages for the same client can
    // be answered separately.
    httpResponse page = authorizeGet(f);
    EXPECT_EQ(page.status, 200) << page.body;
    return formTokenIn(page.body);
  }
  // A code through the consent page with the scope's token.
  std::string codeFor(const std::string& client, scope sc = scope::kFull) {
    // Goes through the page first because the POST is accepted only with the form token the page
    // carries. The static token is read from srv_, so this keeps working after a reload.
    std::string ft = consentFor(authorizeFields(client, sc));
    httpResponse r =
        postForm("/authorize", {{"form_token", ft}, {"token", staticToken(*srv_, sc)}, {"decision", "allow"}});
    EXPECT_EQ(r.status, 302) << r.body;
    auto [url, q] = splitLocation(*r.header("Location"));
    return q["code"];
  }
  // The positions are used by the tests: 0 grant_type, 1 code, 2 client_id, 3 redirect_uri, 4
  // code_verifier, 5 resource. tokens() relies on resource being last.
  fields exchangeFields(const std::string& client, const std::string& code) {
    return {{"grant_type", "authorization_code"},
            {"code", code},
            {"client_id", client},
            {"redirect_uri", kLoopback},
            {"code_verifier", kVerifier},
            {"resource", std::string(kBase) + "/mcp"}};
  }
  json tokens(const std::string& client, scope sc = scope::kFull) {
    fields f = exchangeFields(client, codeFor(client, sc));
    // exchangeFields names /mcp, and an exchange whose resource belongs to the other scope is
    // answered with invalid_target, so a review code needs its own resource here.
    f.back().second = std::string(kBase) + (sc == scope::kFull ? "/mcp" : "/mcp-review");
    httpResponse r = postForm("/token", f);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }
  // Gives just the status, which is enough to tell admission (200) from refusal (401). The token
  // may be an access token or a static one, as both arrive in the same header.
  int ping(const std::string& path, const std::string& token) {
    return call("POST", path, {{"Authorization", "Bearer " + token}}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})")
        .status;
  }
  // The error member of a JSON answer, or of a redirect's query.
  static std::string errorOf(const httpResponse& r) {
    // OAuth errors arrive in two shapes: /authorize puts them in the redirect's query, the other
    // endpoints in a JSON body. An HTML page has neither and gives an empty string.
    if (r.status == 302) return splitLocation(*r.header("Location")).second["error"];
    auto j = parseJSON(r.body);
    return j && j->is_object() ? j->value("error", "") : "";
  }

  // An arbitrary fixed start. Time stands still unless a test adds to it, so a lifetime can be
  // tested to the second without sleeping.
  wallClock::time_point now_ = wallClock::time_point(std::chrono::seconds(1'800'000'000));
  routeTable routes_;
  bool bodyRead_ = false;
};

// Follows one grant through its whole life, then checks that the log tells the same story without
// giving away a secret.
TEST_F(oauthEndpointsTest, aClientSignsInUsesRefreshesAndRevokes) {
  std::string client = registerClient();
  ASSERT_EQ(client.size(), 32u);

  httpResponse page = authorizeGet(authorizeFields(client));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(*page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(*page.header("X-Frame-Options"), "DENY");
  EXPECT_NE(page.header("Content-Security-Policy")->find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(*page.header("Cache-Control"), "no-store");
  // A browser posts the form with "Origin: null" under no-referrer, and holds the answer's redirect to the client
  // to a form-action.
  EXPECT_EQ(*page.header("Referrer-Policy"), "same-origin");
  EXPECT_EQ(page.header("Content-Security-Policy")->find("form-action"), std::string::npos);
  EXPECT_NE(page.body.find("Test &lt;assistant&gt;"), std::string::npos);  // escaped, never markup
  EXPECT_NE(page.body.find("a program on this computer, <span class=\"who\">127.0.0.1"), std::string::npos);
  EXPECT_NE(page.body.find("the gateway at <span class=\"who\">https://cad.example.com<"), std::string::npos);
  // Relative, so that it goes back through a proxy's path prefix.
  EXPECT_NE(page.body.find("action=\"authorize\""), std::string::npos);
  EXPECT_NE(page.body.find("PowerShell"), std::string::npos);
  EXPECT_EQ(page.body.find("http://"), std::string::npos);  // no outside resource
  std::string ft = formTokenIn(page.body);
  ASSERT_EQ(ft.size(), 64u);

  // The browser posts the form from the gateway's own origin.
  httpResponse allowed =
      call("POST", "/authorize", {{"Origin", kBase}, {"Content-Type", "application/x-www-form-urlencoded"}},
           encodeForm({{"form_token", ft}, {"token", " " + cfg_.FullToken + "\n"}, {"decision", "allow"}}));
  // The token was sent with a space before it and a newline after it, as pasting can leave them,
  // and must still be taken as correct.
  ASSERT_EQ(allowed.status, 302) << allowed.body;
  auto [url, q] = splitLocation(*allowed.header("Location"));
  EXPECT_EQ(url, kLoopback);
  EXPECT_EQ(q["state"], "xyz");
  EXPECT_EQ(q["iss"], kBase);
  ASSERT_EQ(q["code"].size(), 64u);

  httpResponse issued = postForm("/token", exchangeFields(client, q["code"]));
  ASSERT_EQ(issued.status, 200) << issued.body;
  EXPECT_EQ(*issued.header("Cache-Control"), "no-store");
  json t = json::parse(issued.body);
  EXPECT_EQ(t["token_type"], "Bearer");
  // This test sets no lifetime, so the default of one hour applies.
  EXPECT_EQ(t["expires_in"], 3600);
  EXPECT_EQ(t["scope"], "full");
  std::string access = t["access_token"], refresh = t["refresh_token"];
  EXPECT_EQ(access.size(), 64u);

  EXPECT_EQ(ping("/mcp", access), 200);
  EXPECT_EQ(ping("/mcp-review", access), 401);  // bound to /mcp

  httpResponse renewed =
      postForm("/token", {{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", client}});
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  json t2 = json::parse(renewed.body);
  // A refresh token is replaced on each use, so a client must keep the new one; presenting the old
  // one again ends the grant, as badTokenRequests shows.
  EXPECT_NE(t2["refresh_token"], refresh);
  EXPECT_EQ(ping("/mcp", t2["access_token"]), 200);

  httpResponse revoked = postForm("/revoke", {{"token", t2["refresh_token"]}, {"client_id", client}});
  EXPECT_EQ(revoked.status, 200);
  // Only the refresh token was handed to /revoke, yet the access token issued with it stops
  // working too: revoking ends the grant, not a single token.
  EXPECT_EQ(ping("/mcp", t2["access_token"]), 401);

  std::vector<std::string> actions;
  for (const json& e : events()) {
    // Searches the whole line of each event, before those of other kinds are skipped, so a secret
    // is found whichever field or event it slipped into.
    std::string line = e.dump();
    for (const std::string& secret : {access, refresh, q["code"], std::string(kVerifier), cfg_.FullToken}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    if (e["event"] != "oauth") continue;
    actions.push_back(e["action"]);
    EXPECT_EQ(e["client"], client);
    EXPECT_EQ(e["remote"], "203.0.113.7:5000");
    // A registration is not tied to a scope, since the same client may later sign in for either;
    // each later event of this flow has one.
    EXPECT_EQ(e.contains("scope"), e["action"] != "register");
    if (e.contains("scope")) {
      EXPECT_EQ(e["scope"], "full");
    }
  }
  // The list is exact and in order, so an additional oauth event, for instance one for showing the
  // consent page, would fail here.
  EXPECT_EQ(actions, (std::vector<std::string>{"register", "consent", "token", "refresh", "revoke"}));
}

// A reload that changes a scope's token ends that scope's sign-ins at once, and only that scope's.
TEST_F(oauthEndpointsTest, aReloadedTokenEndsItsScopesGrants) {
  // One client holds a grant in each scope, so the difference seen after the reload can come only
  // from the scope whose token changed.
  std::string client = registerClient();
  json full = tokens(client, scope::kFull);
  json review = tokens(client, scope::kReview);
  config fresh = cfg_;
  fresh.FullToken = std::string(40, 'N');
  srv_->reload(fresh);
  EXPECT_EQ(ping("/mcp", full["access_token"]), 401);
  // Shows that the reload took effect, so the 401 above is not simply a server that refuses
  // everybody.
  EXPECT_EQ(ping("/mcp", fresh.FullToken), 200);
  EXPECT_EQ(ping("/mcp-review", review["access_token"]), 200);
  httpResponse r = postForm(
      "/token", {{"grant_type", "refresh_token"}, {"refresh_token", full["refresh_token"]}, {"client_id", client}});
  // The refresh token is dead as well; otherwise the client could fetch a new access token and
  // outlive the change of the static token.
  EXPECT_EQ(errorOf(r), "invalid_grant") << r.body;
}

TEST_F(oauthEndpointsTest, reviewScopeSignsInForMcpReviewOnly) {
  std::string client = registerClient();
  json t = tokens(client, scope::kReview);
  EXPECT_EQ(t["scope"], "review");
  EXPECT_EQ(ping("/mcp-review", t["access_token"]), 200);
  EXPECT_EQ(ping("/mcp", t["access_token"]), 401);
}

TEST_F(oauthEndpointsTest, badAuthorizationRequests) {
  std::string client = registerClient({kLoopback, kHosted});
  // Field overrides of a good request; an empty value removes the field. page: the error is shown, not sent back.
  struct tc {
    const char* what;
    fields set;
    int status;
    // Compared for redirects only. In the rows with status 400 the word "page" is there for the
    // reader, and the checks look for the error page's text instead.
    const char* error;
  } cases[] = {
      {"no PKCE", {{"code_challenge", ""}}, 302, "invalid_request"},
      {"plain PKCE", {{"code_challenge_method", "plain"}}, 302, "invalid_request"},
      {"no PKCE method", {{"code_challenge_method", ""}}, 302, "invalid_request"},
      {"another response type", {{"response_type", "token"}}, 302, "unsupported_response_type"},
      {"resource of another host", {{"resource", "https://other.example/mcp"}}, 302, "invalid_target"},
      {"resource of another path", {{"resource", std::string(kBase) + "/dl/"}}, 302, "invalid_target"},
      {"scope other than the resource's", {{"scope", "review"}}, 302, "invalid_scope"},
      {"unknown client", {{"client_id", "0123"}}, 400, "page"},
      {"redirect with another path", {{"redirect_uri", "http://127.0.0.1:4000/cb2"}}, 400, "page"},
      {"redirect with another scheme", {{"redirect_uri", "https://127.0.0.1:4000/cb"}}, 400, "page"},
      {"redirect with another host", {{"redirect_uri", "http://localhost:4000/cb"}}, 400, "page"},
      {"redirect with a port for a non-loopback host",
       {{"redirect_uri", "https://assistant.example:8443/oauth/cb"}},
       400,
       "page"},
      {"redirect with a query added", {{"redirect_uri", std::string(kHosted) + "?x=1"}}, 400, "page"},
      {"redirect with a fragment", {{"redirect_uri", "http://127.0.0.1:4000/cb#x"}}, 400, "page"},
      {"field given twice", {{"state", "again"}}, 400, "page"},
  };
  for (const tc& c : cases) {
    fields f = authorizeFields(client);
    for (const auto& [k, v] : c.set) {
      // The result is used without a check, so an override must name a field that authorizeFields
      // provides.
      auto it = std::find_if(f.begin(), f.end(), [&](const auto& p) { return p.first == k; });
      // This case is picked by its label, so the text here and in the table must change together.
      // It appends a second state instead of replacing the first, which makes the query ambiguous.
      if (std::string(c.what) == "field given twice") {
        f.push_back({k, v});
      } else if (v.empty()) {
        f.erase(it);
      } else {
        it->second = v;
      }
    }
    httpResponse r = authorizeGet(f);
    EXPECT_EQ(r.status, c.status) << c.what;
    // An error goes back to the client only once the client and its redirect have been matched.
    // Before that the address is just what the request claims, and redirecting there would send
    // the browser wherever the link's maker chose.
    if (c.status == 302) {
      auto [url, q] = splitLocation(*r.header("Location"));
      EXPECT_EQ(url, kLoopback) << c.what;
      EXPECT_EQ(q["error"], c.error) << c.what;
      EXPECT_EQ(q["state"], "xyz") << c.what;
      EXPECT_EQ(q["iss"], kBase) << c.what;
    } else {
      EXPECT_EQ(r.header("Location"), nullptr) << c.what;
      EXPECT_NE(r.body.find("Sign-in cannot go on"), std::string::npos) << c.what;
      EXPECT_EQ(formTokenIn(r.body), "") << c.what;
    }
  }
  // Loopback redirects may change their port; a registered https redirect matches as written.
  for (const char* ok : {"http://127.0.0.1:4000/cb", "http://127.0.0.1:61234/cb", kHosted}) {
    fields f = authorizeFields(client);
    // Index 2 is redirect_uri. Port 61234 was never registered: a native program often gets a free
    // port at each start, so the port of a loopback address is left out of the comparison.
    f[2].second = ok;
    EXPECT_EQ(authorizeGet(f).status, 200) << ok;
  }
}

TEST_F(oauthEndpointsTest, badConsentForms) {
  std::string client = registerClient();
  // The same form serves the cases below and the waiting sequence after them, which works because
  // a wrong token does not use it up.
  std::string ft = consentFor(authorizeFields(client));
  struct tc {
    const char* what;
    fields form;
    int status;
    const char* says;
  } cases[] = {
      {"missing anti-forgery token", {{"token", cfg_.FullToken}, {"decision", "allow"}}, 400, "anti-forgery"},
      {"unknown anti-forgery token", {{"form_token", std::string(64, 'a')}, {"token", cfg_.FullToken}}, 400, "expired"},
      {"the other scope's token",
       {{"form_token", ft}, {"token", cfg_.ReviewToken}, {"decision", "allow"}},
       403,
       "That is not the token of scope full"},
  };
  for (const tc& c : cases) {
    // Each from its own address, so that the slowing of wrong tokens does not meet the next case.
    httpResponse r = postForm("/authorize", c.form, std::string("198.51.100.") + std::to_string(&c - cases) + ":1");
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << c.what << r.body;
    EXPECT_EQ(r.header("Location"), nullptr) << c.what;
  }
  // A wrong token shows the form again, still usable; from the same address the next try must wait, and the
  // wait doubles with each failure.
  const std::string from = "192.0.2.1:7";
  httpResponse wrong = postForm("/authorize", {{"form_token", ft}, {"token", "nope"}}, from);
  EXPECT_EQ(wrong.status, 403);
  // The page comes back with the same form token, so the user can correct the entry without
  // starting again at the client. No decision was sent, and the token was checked all the same.
  EXPECT_EQ(formTokenIn(wrong.body), ft);
  // The right token is refused too while the wait runs, so guesses made during it learn nothing.
  // The first failure costs one second.
  httpResponse early = postForm("/authorize", {{"form_token", ft}, {"token", cfg_.FullToken}}, from);
  EXPECT_EQ(early.status, 429);
  EXPECT_EQ(*early.header("Retry-After"), "1");
  now_ += std::chrono::seconds(1);
  // One second on, the host may try again, which also shows that the early attempt did not
  // lengthen the wait. The port differs, but failures are counted per host, so this is the second
  // failure and the wait becomes two seconds.
  EXPECT_EQ(postForm("/authorize", {{"form_token", ft}, {"token", "nope"}}, "192.0.2.1:8").status, 403);
  EXPECT_EQ(postForm("/authorize", {{"form_token", ft}, {"token", cfg_.FullToken}}, from).status, 429);
  // Three seconds after the first failure the second wait is over as well, and the right token
  // goes through.
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(postForm("/authorize", {{"form_token", ft}, {"token", cfg_.FullToken}}, from).status, 302);
  // The form is spent.
  EXPECT_EQ(postForm("/authorize", {{"form_token", ft}, {"token", cfg_.FullToken}}, from).status, 400);

  // Deny sends the refusal back and names no code.
  std::string ft2 = consentFor(authorizeFields(client));
  // Refusing needs no static token; the form token alone shows that the answer comes from the
  // page.
  httpResponse denied = postForm("/authorize", {{"form_token", ft2}, {"decision", "deny"}});
  ASSERT_EQ(denied.status, 302);
  auto [url, q] = splitLocation(*denied.header("Location"));
  EXPECT_EQ(q["error"], "access_denied");
  EXPECT_EQ(q["state"], "xyz");
  EXPECT_EQ(q["iss"], kBase);
  // Uses contains because q["code"] would insert an empty entry into the map and hide the
  // difference between absent and empty.
  EXPECT_FALSE(q.contains("code"));
  EXPECT_EQ(events().back()["action"], "consent_refused");
}

// Each case first obtains a good code and then spoils the exchange, so the error it gets belongs
// to that one change.
TEST_F(oauthEndpointsTest, badTokenRequests) {
  std::string client = registerClient();
  std::string other = registerClient();
  struct tc {
    const char* what;
    // Changes a good exchange of a fresh code; may act before it (spend the code, let time pass).
    std::function<void(fields&)> change;
    int status;
    const char* error;
  } cases[] = {
      {"wrong verifier", [](fields& f) { f[4].second = std::string(kVerifier).replace(0, 1, "e"); }, 400,
       "invalid_grant"},
      {"no verifier", [](fields& f) { f.erase(f.begin() + 4); }, 400, "invalid_request"},
      {"code used twice", [&](fields& f) { EXPECT_EQ(postForm("/token", f).status, 200); }, 400, "invalid_grant"},
      {"code after 60 s", [&](fields&) { now_ += std::chrono::seconds(61); }, 400, "invalid_grant"},
      {"another redirect", [](fields& f) { f[3].second = kHosted; }, 400, "invalid_grant"},
      {"another client", [&](fields& f) { f[2].second = other; }, 400, "invalid_grant"},
      {"unknown client", [](fields& f) { f[2].second = "nobody"; }, 401, "invalid_client"},
      {"no client", [](fields& f) { f.erase(f.begin() + 2); }, 401, "invalid_client"},
      {"resource of another host", [](fields& f) { f[5].second = "https://other.example/mcp"; }, 400, "invalid_target"},
      {"resource of the other scope", [](fields& f) { f[5].second = std::string(kBase) + "/mcp-review"; }, 400,
       "invalid_target"},
      {"no grant type", [](fields& f) { f.erase(f.begin()); }, 400, "invalid_request"},
      {"another grant type", [](fields& f) { f[0].second = "password"; }, 400, "unsupported_grant_type"},
  };
  for (const tc& c : cases) {
    // The code is issued before the change runs, so the case that adds 61 seconds ages this very
    // code. The clock stays advanced for later rows, which does no harm as each gets a fresh code.
    fields f = exchangeFields(client, codeFor(client));
    // The swapped values are valid in themselves: the other redirect is registered for this client
    // and the other client exists. The exchange fails because they differ from what the code was
    // issued for.
    c.change(f);
    httpResponse r = postForm("/token", f);
    EXPECT_EQ(r.status, c.status) << c.what << " " << r.body;
    EXPECT_EQ(errorOf(r), c.error) << c.what;
    // Refusals must not be cached either, so the header is checked on each error answer and not
    // just on success.
    EXPECT_EQ(*r.header("Cache-Control"), "no-store") << c.what;
  }

  // A code presented twice ends what it gave; a refresh token used twice ends its grant.
  fields f = exchangeFields(client, codeFor(client));
  json first = json::parse(postForm("/token", f).body);
  EXPECT_EQ(postForm("/token", f).status, 400);
  // A code seen twice has been in two hands, and the server cannot tell which was the rightful
  // one, so the tokens from the first exchange end too.
  EXPECT_EQ(ping("/mcp", first["access_token"]), 401);

  json t = tokens(client);
  fields refresh{{"grant_type", "refresh_token"}, {"refresh_token", t["refresh_token"]}, {"client_id", client}};
  httpResponse once = postForm("/token", refresh);
  ASSERT_EQ(once.status, 200);
  httpResponse twice = postForm("/token", refresh);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(errorOf(twice), "invalid_grant");
  // Read before the ping below, whose 401 can log an event of its own and would then be the last
  // one.
  json e = events().back();
  EXPECT_EQ(e["action"], "refresh_reused");
  EXPECT_EQ(e["scope"], "full");
  // This token came from the legitimate first refresh and has not expired; it fails because reuse
  // of the old refresh token ended the whole grant.
  EXPECT_EQ(ping("/mcp", json::parse(once.body)["access_token"]), 401);
}

// Each row breaks one rule of a registration. Faults in the redirects are reported as
// invalid_redirect_uri, everything else as invalid_client_metadata.
TEST_F(oauthEndpointsTest, badRegistrations) {
  struct tc {
    const char* what;
    std::string body;
    int status;
    const char* error;
  } cases[] = {
      {"oversized", json{{"redirect_uris", {kLoopback}}, {"client_name", std::string(17000, 'x')}}.dump(), 413,
       "invalid_client_metadata"},
      {"not JSON", "redirect_uris=x", 400, "invalid_client_metadata"},
      {"no redirect", json{{"client_name", "x"}}.dump(), 400, "invalid_redirect_uri"},
      {"no redirect listed", json{{"redirect_uris", json::array()}}.dump(), 400, "invalid_redirect_uri"},
      {"http on another host", json{{"redirect_uris", {"http://assistant.example/cb"}}}.dump(), 400,
       "invalid_redirect_uri"},
      {"a scheme of its own", json{{"redirect_uris", {"myapp://cb"}}}.dump(), 400, "invalid_redirect_uri"},
      {"a fragment", json{{"redirect_uris", {"https://assistant.example/cb#x"}}}.dump(), 400, "invalid_redirect_uri"},
      {"user info", json{{"redirect_uris", {"https://u@assistant.example/cb"}}}.dump(), 400, "invalid_redirect_uri"},
      {"eleven redirects", json{{"redirect_uris", std::vector<std::string>(11, kLoopback)}}.dump(), 400,
       "invalid_redirect_uri"},
      {"long name", json{{"redirect_uris", {kLoopback}}, {"client_name", std::string(201, 'x')}}.dump(), 400,
       "invalid_client_metadata"},
      {"implicit grant", json{{"redirect_uris", {kLoopback}}, {"grant_types", {"implicit"}}}.dump(), 400,
       "invalid_client_metadata"},
  };
  for (const tc& c : cases) {
    httpResponse r = call("POST", "/register", {{"Content-Type", "application/json"}}, c.body);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(errorOf(r), c.error) << c.what;
  }
  // Counted after the loop, so a request that is answered with an error but still stored would
  // show up here.
  EXPECT_EQ(srv_->oauth->store()->clientCount(), 0u);
}

TEST_F(oauthEndpointsTest, theThousandAndFirstClientEvictsTheLongestUnused) {
  std::string first = registerClient();
  // Starts at 1 because the first client is already registered, so the loop fills the store
  // exactly to its limit and the registration after it is the one too many.
  for (size_t i = 1; i < kMaxOAuthClients; i++) {
    // Gives the clients different times of last use; with equal times it would be left open which
    // of them counts as the longest unused.
    now_ += std::chrono::seconds(1);
    registerClient({kLoopback});
  }
  std::string last = registerClient();
  EXPECT_EQ(srv_->oauth->store()->clientCount(), kMaxOAuthClients);
  httpResponse r = authorizeGet(authorizeFields(first));
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body.find("not registered"), std::string::npos);
  EXPECT_EQ(authorizeGet(authorizeFields(last)).status, 200);
}

TEST_F(oauthEndpointsTest, originsAreCheckedBeforeTheBody) {
  // Nothing listens in this test, so the port is set by hand. Without it the gate would not know
  // its own loopback origins, and the two rows with port 8765 would fail.
  srv_->oauth->setListenPort(8765);
  struct tc {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://evil.example.com", false},
      {"null", false},
      {"https://cad.example.com.evil.example", false},
      {"http://cad.example.com", false},  // the scheme counts
      {"http://127.0.0.1:8766", false},
      {"https://cad.example.com", true},
      {"HTTPS://CAD.example.com:443", true},
      {"http://127.0.0.1:8765", true},
      {"http://localhost:8765", true},
      {"https://app.example", true},  // allowed_origins
  };
  std::string review = std::string("Bearer ") + cfg_.ReviewToken;
  for (const tc& c : cases) {
    for (const char* path : {"/mcp", "/mcp-review", "/register", "/token", "/revoke", "/authorize"}) {
      // The token fits the endpoint, so a 403 can come only from the Origin and not from a missing
      // right.
      std::string token = std::string("Bearer ") + (std::string(path) == "/mcp" ? cfg_.FullToken : cfg_.ReviewToken);
      httpResponse r = call("POST", path, {{"Origin", c.origin}, {"Authorization", token}}, "{}");
      if (c.allowed) {
        // The body "{}" is no proper request for several of these paths, so other errors are
        // expected here; what counts is that the Origin was not the reason.
        EXPECT_NE(r.status, 403) << c.origin << " " << path;
        continue;
      }
      EXPECT_EQ(r.status, 403) << c.origin << " " << path;
      EXPECT_EQ(r.body, "forbidden origin\n") << c.origin << " " << path;
      EXPECT_FALSE(bodyRead_) << c.origin << " " << path;
    }
    httpRequest req;
    req.method = "POST";
    req.headers = {{"Origin", c.origin}, {"Authorization", "Bearer " + cfg_.FullToken}};
    // Asks the MCP endpoint directly how much body it would accept: with a valid token, a foreign
    // Origin must bring the limit down to zero, so that nothing is read.
    EXPECT_EQ(mcpBodyLimit(*srv_, req, scope::kFull) > 0, c.allowed) << c.origin;
  }
  // Without Origin, as every client that is not a browser calls, nothing changes.
  EXPECT_EQ(ping("/mcp", cfg_.FullToken), 200);
}

TEST_F(oauthEndpointsTest, metadataAndTheChallengeNameEachOther) {
  httpResponse r = call("POST", "/mcp", {}, "{}");
  ASSERT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "unauthorized\n");
  EXPECT_EQ(*r.header("WWW-Authenticate"),
            "Bearer resource_metadata=\"https://cad.example.com/.well-known/oauth-protected-resource/mcp\", "
            "scope=\"full\"");
  // A refused call is logged under its own event name and not as "oauth", which is kept for the
  // steps of signing in.
  EXPECT_EQ(events().back()["event"], "unauthorized");
  EXPECT_EQ(*call("POST", "/mcp-review", {}, "{}").header("WWW-Authenticate"),
            "Bearer resource_metadata=\"https://cad.example.com/.well-known/oauth-protected-resource/mcp-review\", "
            "scope=\"review\"");

  httpResponse pr = call("GET", "/.well-known/oauth-protected-resource/mcp-review");
  EXPECT_EQ(pr.status, 200);
  // Compares the exact text, so adding, removing or reordering a member changes the result; the
  // names are in alphabetical order.
  EXPECT_EQ(pr.body, R"({"authorization_servers":["https://cad.example.com"],"bearer_methods_supported":["header"],)"
                     R"("resource":"https://cad.example.com/mcp-review","resource_name":"deskward review",)"
                     R"("scopes_supported":["review"]})"
                     "\n");
  // The second path lies below the first, as a client builds it for an issuer with a path; both
  // must give the same document.
  for (const char* path : {"/.well-known/oauth-authorization-server", "/.well-known/oauth-authorization-server/x"}) {
    httpResponse as = call("GET", path);
    EXPECT_EQ(as.status, 200) << path;
    EXPECT_EQ(as.body,
              R"({"authorization_endpoint":"https://cad.example.com/authorize",)"
              R"("authorization_response_iss_parameter_supported":true,"code_challenge_methods_supported":["S256"],)"
              R"("grant_types_supported":["authorization_code","refresh_token"],"issuer":"https://cad.example.com",)"
              R"("registration_endpoint":"https://cad.example.com/register","response_modes_supported":["query"],)"
              R"("response_types_supported":["code"],"revocation_endpoint":"https://cad.example.com/revoke",)"
              R"("revocation_endpoint_auth_methods_supported":["none"],"scopes_supported":["full","review"],)"
              R"("token_endpoint":"https://cad.example.com/token","token_endpoint_auth_methods_supported":["none"]})"
              "\n")
        << path;
  }
}

TEST(oauthModeTest, publicBaseDecides) {
  struct tc {
    const char* base;
    bool oauth;
    bool on;
    // The expected issuer when sign-in is on, the expected reason when it is off; the check below
    // picks the matching member.
    const char* issuerOrWhy;
  } cases[] = {
      {"https://cad.example.com/", true, true, "https://cad.example.com"},
      {"https://cad.example.com/prefix", true, true, "https://cad.example.com/prefix"},
      {"http://127.0.0.1:8765", true, true, "http://127.0.0.1:8765"},
      {"http://localhost:8765/", true, true, "http://localhost:8765"},
      {"http://[::1]:8765", true, true, "http://[::1]:8765"},
      {"", true, false, "public_base is empty"},
      {"https://cad.example.com", false, false, "\"oauth\" is false"},
      {"http://cad.example.com", true, false, "public_base is neither https nor http on a loopback address"},
      {"http://192.168.1.5:8765", true, false, "public_base is neither https nor http on a loopback address"},
      {"cad.example.com", true, false, "public_base is neither https nor http on a loopback address"},
  };
  for (const tc& c : cases) {
    config cfg;
    cfg.PublicBase = c.base;
    cfg.OAuth = c.oauth;
    oauthMode m = oauthModeOf(cfg);
    EXPECT_EQ(m.on, c.on) << c.base;
    EXPECT_EQ(m.on ? m.issuer : m.why, c.issuerOrWhy) << c.base;
  }
}

TEST_F(oauthEndpointsTest, offLeavesTheEndpointsAsTheyWere) {
  cfg_.PublicBase = "";
  // The server was built from the old configuration, so it must be made again after the change.
  // The handlers left in routes_ belong to the former server and are replaced below before the
  // next call.
  srv_ = std::make_unique<server>(cfg_);
  srv_->oauth = std::make_shared<oauthGate>(*srv_, oauthModeOf(cfg_), nullptr, [] { return wallClock::now(); });
  EXPECT_TRUE(oauthRoutes(*srv_->oauth).empty());
  routes_ = {{"/mcp", mcpHandler(*srv_, scope::kFull)}};
  // The bearer has the length of an access token, so it must be turned away cleanly although there
  // is no store to look it up in.
  httpResponse r = call("POST", "/mcp", {{"Authorization", "Bearer " + std::string(64, '0')}}, "{}");
  EXPECT_EQ(r.status, 401);
  // With sign-in off there is no metadata to point to, so the challenge is the bare scheme.
  EXPECT_EQ(*r.header("WWW-Authenticate"), "Bearer");
  // The Origin check holds all the same.
  EXPECT_EQ(call("POST", "/mcp", {{"Origin", "http://evil.example.com"}}, "{}").status, 403);
}

TEST(oauthConfigTest, keysLoad) {
  // Left without its closing brace, so that each case can append its own keys before closing the
  // object.
  std::string base = R"({"full_token":")" + std::string(32, 'f') + R"(","review_token":")" + std::string(32, 'r') +
                     R"(","draftmill_cli":"x")";
  auto plain = parseConfig(base + "}", "c.json");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->OAuth);
  // Zero means that the key was not given; the parser does not fill in the default of 3600 itself.
  EXPECT_EQ(plain->OAuthTokenSeconds, 0);
  EXPECT_TRUE(plain->AllowedOrigins.empty());
  auto set = parseConfig(base + R"(,"oauth":false,"oauth_token_seconds":5,"allowed_origins":["https://a.example"]})",
                         "c.json");
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_FALSE(set->OAuth);
  EXPECT_EQ(set->OAuthTokenSeconds, 5);
  EXPECT_EQ(set->AllowedOrigins, std::vector<std::string>{"https://a.example"});
  // A single origin given as a string is refused instead of being read as a list of one, and the
  // message starts with the file name handed to parseConfig.
  auto bad = parseConfig(base + R"(,"allowed_origins":"https://a.example"})", "c.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "c.json: allowed_origins must be a list of strings");
}

}  // namespace
}  // namespace dw
