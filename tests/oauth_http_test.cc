// Sign-in against the built gateway over HTTP: the routes and the listen origin as startup wires them, the early
// refusal of a foreign Origin, and sign-ins across a restart.
#include <gtest/gtest.h>

#include "base/json.h"
#include "gateway/oauth_endpoints.h"
#include "support/files.h"
#include "support/gateway_process.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace dw::test {
namespace {

// RFC 7636 appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The base64url SHA-256 of kVerifier, without padding. /authorize gets this value and /token gets
// the verifier, so the two constants must change together.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Nothing has to listen here: signIn reads the code out of the Location header of the 302 and does
// not follow it. The same string goes to /register, /authorize and /token.
constexpr const char* kRedirect = "http://127.0.0.1:4000/cb";

using headers = std::vector<std::pair<std::string, std::string>>;

// Registers a client, allows it on the consent page with the token, and exchanges the code: the token answer.
json signIn(const gatewayProcess& g, const std::string& base) {
  auto reg = httpCall(g.port, "POST", "/register", {{"Content-Type", "application/json"}},
                      json{{"redirect_uris", {kRedirect}}, {"client_name", "wire"}}.dump());
  EXPECT_TRUE(reg && reg->status == 201);
  // ASSERT_* cannot be used in a function that returns a value, so a failed step is recorded by
  // EXPECT_* and then left by hand. The null returned here stops the caller at its is_object()
  // check.
  if (!reg || reg->status != 201) return nullptr;
  std::string client = json::parse(reg->body)["client_id"];
  std::string query = "response_type=code&client_id=" + client + "&redirect_uri=" + urlEncode(kRedirect) +
                      "&code_challenge=" + kChallenge +
                      "&code_challenge_method=S256&state=s&resource=" + urlEncode(base + "/mcp");
  auto page = httpCall(g.port, "GET", "/authorize?" + query);
  EXPECT_TRUE(page && page->status == 200);
  if (!page) return nullptr;
  const std::string mark = "name=\"form_token\" value=\"";
  // The value is cut by length, not at its closing quote, so a form_token that is not 64
  // characters long would need this number changed.
  std::string ft = page->body.substr(page->body.find(mark) + mark.size(), 64);
  // The browser posts from the gateway's listen origin.
  auto allowed =
      httpCall(g.port, "POST", "/authorize", {{"Content-Type", "application/x-www-form-urlencoded"}, {"Origin", base}},
               "form_token=" + ft + "&token=" + urlEncode(g.fullToken) + "&decision=allow");
  EXPECT_TRUE(allowed && allowed->status == 302);
  if (!allowed) return nullptr;
  std::string location = allowed->header("Location");
  auto q = formFields(location.substr(location.find('?') + 1));
  EXPECT_TRUE(q);
  // The issuer named in the redirect has to be the listen origin exactly, with its port and
  // without a trailing slash.
  EXPECT_EQ((*q)["iss"], base);
  // No client secret is sent: the code is redeemed with the client_id and redirect_uri it was
  // asked for with, plus the verifier behind the challenge.
  auto issued = httpCall(g.port, "POST", "/token", {{"Content-Type", "application/x-www-form-urlencoded"}},
                         "grant_type=authorization_code&code=" + (*q)["code"] + "&client_id=" + client +
                             "&redirect_uri=" + urlEncode(kRedirect) + "&code_verifier=" + kVerifier);
  EXPECT_TRUE(issued && issued->status == 200);
  return issued ? json::parse(issued->body) : json();
}

// The HTTP status of one ping, or 0 when no answer came, which matches no expected status. extra
// is taken by value, so adding the Authorization header leaves the caller's list alone.
int ping(const gatewayProcess& g, const std::string& token, headers extra = {}) {
  extra.push_back({"Authorization", "Bearer " + token});
  auto r = httpCall(g.port, "POST", "/mcp", extra, R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  return r ? r->status : 0;
}

// Three gateway runs share one temporary folder, which is all that can carry the sign-in from one
// run to the next; the access token from the first run is tried in each.
TEST(oauthOverHTTPTest, signInThroughTheGatewayAndAcrossRestarts) {
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  std::string base = "http://127.0.0.1:" + std::to_string(g->port);

  // Sent without a token on purpose: the 401 challenge is where a client learns the address of the
  // metadata fetched next.
  auto challenge = httpCall(g->port, "POST", "/mcp", {}, "{}");
  ASSERT_TRUE(challenge);
  EXPECT_EQ(challenge->header("WWW-Authenticate"),
            "Bearer resource_metadata=\"" + base + "/.well-known/oauth-protected-resource/mcp\", scope=\"full\"");
  auto meta = httpCall(g->port, "GET", "/.well-known/oauth-protected-resource/mcp");
  ASSERT_TRUE(meta);
  EXPECT_EQ(json::parse(meta->body)["resource"], base + "/mcp");

  json t = signIn(*g, base);
  ASSERT_TRUE(t.is_object());
  std::string access = t["access_token"];
  EXPECT_EQ(ping(*g, access), 200);
  // localhost with the gateway's port counts as its own origin too, although base is spelled with
  // 127.0.0.1.
  EXPECT_EQ(ping(*g, access, {{"Origin", "http://localhost:" + std::to_string(g->port)}}), 200);

  // A foreign Origin is refused from the headers alone: the 16 MiB the request announces are never awaited.
  httpConn conn(g->port);
  // The access token is valid and has just worked, so the 403 can only come from the Origin. The
  // raw connection is needed to announce 16777216 bytes and send none of them.
  conn.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example.com\r\nAuthorization: Bearer " +
            access + "\r\nContent-Type: application/json\r\nContent-Length: 16777216\r\n\r\n");
  auto refused = conn.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "forbidden origin\n");

  // A restart keeps the sign-in; a new full_token ends it at the next start.
  g.reset();
  // The reset comes first because an assignment alone would start the new gateway before the old
  // object is destroyed, with both on the same folder.
  g = gatewayProcess::start(tmp.path());
  ASSERT_TRUE(g->proc);
  EXPECT_EQ(ping(*g, access), 200);
  g.reset();
  g = gatewayProcess::start(tmp.path(), {{"full_token", std::string(40, 'N') + "full"}});
  ASSERT_TRUE(g->proc);
  // The access token itself has not changed since the 200 above; only the full_token it was
  // granted under has.
  EXPECT_EQ(ping(*g, access), 401);
}

TEST(oauthOverHTTPTest, offWithoutAQualifyingPublicBase) {
  tempDir tmp;
  auto g = gatewayProcess::start(tmp.path(), {{"public_base", "http://192.0.2.10:8765/"}});
  ASSERT_TRUE(g->proc);
  auto r = httpCall(g->port, "POST", "/mcp", {}, "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);
  // No resource_metadata here: the challenge must not send a client to sign-in routes that answer
  // 404.
  EXPECT_EQ(r->header("WWW-Authenticate"), "Bearer");
  for (const char* path : {"/.well-known/oauth-authorization-server", "/register", "/authorize", "/token"}) {
    auto nf = httpCall(g->port, "GET", path);
    ASSERT_TRUE(nf);
    EXPECT_EQ(nf->status, 404) << path;
  }
  std::string err = readFile(tmp.path() / "gateway.stderr");
  EXPECT_NE(err.find(" OAuth sign-in off: public_base is neither https nor http on a loopback address\n"),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace dw::test
