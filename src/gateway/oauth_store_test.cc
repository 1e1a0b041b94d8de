#include "gateway/oauth_store.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace dw {
namespace {

// A verifier and its S256 challenge (RFC 7636 appendix B).
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr const char* kRedirect = "http://127.0.0.1:4000/cb";

class oauthStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  void reopen(size_t maxClients = kMaxOAuthClients) {
    store_.reset();
    auto s = oauthStore::open(
        dir_.path() / "_oauth", [this](scope sc) { return tokens_[sc == scope::kReview ? 1 : 0]; },
        [this] { return now_; }, kDefaultAccessLife, maxClients);
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
  }
  std::string client() {
    auto c = store_->addClient("test", {kRedirect});
    EXPECT_TRUE(c) << c.error().text();
    return c ? c->id : "";
  }
  // A grant of sc for client, through a code.
  issuedTokens signIn(const std::string& client, scope sc = scope::kFull) {
    auto code = store_->issueCode({client, kRedirect, kChallenge, sc});
    EXPECT_TRUE(code);
    auto got = store_->redeemCode(*code, client, kRedirect, kVerifier, sc);
    EXPECT_TRUE(got) << got.error().description;
    return got ? *got : issuedTokens{};
  }
  void advance(std::chrono::seconds d) { now_ += d; }

  test::tempDir dir_;
  std::string tokens_[2] = {std::string(32, 'f'), std::string(32, 'r')};
  wallClock::time_point now_ = wallClock::time_point(std::chrono::seconds(1'800'000'000));
  std::unique_ptr<oauthStore> store_;
};

TEST_F(oauthStoreTest, codesRedeemOnceForTheirOwnBinding) {
  std::string a = client(), b = client();
  struct tc {
    const char* what;
    std::string clientId;
    std::string redirect;
    std::string verifier;
    std::optional<scope> want;
    const char* code;
  } cases[] = {
      {"unknown client", "nobody", kRedirect, kVerifier, scope::kFull, "invalid_client"},
      {"other client", b, kRedirect, kVerifier, scope::kFull, "invalid_grant"},
      {"other redirect", a, "http://127.0.0.1:4000/other", kVerifier, scope::kFull, "invalid_grant"},
      {"other port", a, "http://127.0.0.1:4001/cb", kVerifier, scope::kFull, "invalid_grant"},
      {"wrong verifier", a, kRedirect, std::string(kVerifier) + "x", scope::kFull, "invalid_grant"},
      {"other scope", a, kRedirect, kVerifier, scope::kReview, "invalid_target"},
  };
  auto code = store_->issueCode({a, kRedirect, kChallenge, scope::kFull});
  ASSERT_TRUE(code);
  for (const tc& c : cases) {
    auto got = store_->redeemCode(*code, c.clientId, c.redirect, c.verifier, c.want);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().code, c.code) << c.what;
  }
  // None of those spent it.
  auto got = store_->redeemCode(*code, a, kRedirect, kVerifier, std::nullopt);
  ASSERT_TRUE(got) << got.error().description;
  EXPECT_EQ(got->sc, scope::kFull);
  EXPECT_EQ(got->access.size(), 2 * kTokenBytes);
  EXPECT_EQ(store_->accessScope(got->access), scope::kFull);

  // A second redemption fails and ends what the first one gave.
  auto again = store_->redeemCode(*code, a, kRedirect, kVerifier, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "invalid_grant");
  EXPECT_TRUE(again.error().reuse);
  EXPECT_EQ(store_->accessScope(got->access), std::nullopt);
  EXPECT_FALSE(store_->refresh(got->refresh, a));
}

TEST_F(oauthStoreTest, everythingExpires) {
  std::string a = client();
  auto code = store_->issueCode({a, kRedirect, kChallenge, scope::kFull});
  advance(kCodeLife + std::chrono::seconds(1));
  EXPECT_FALSE(store_->redeemCode(*code, a, kRedirect, kVerifier, std::nullopt));

  issuedTokens t = signIn(a);
  EXPECT_EQ(t.accessLife, kDefaultAccessLife);
  advance(kDefaultAccessLife - std::chrono::seconds(1));
  EXPECT_EQ(store_->accessScope(t.access), scope::kFull);
  advance(std::chrono::seconds(1));
  EXPECT_EQ(store_->accessScope(t.access), std::nullopt);
  // The refresh token outlives it, by its own life counted from its issue.
  auto fresh = store_->refresh(t.refresh, a);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(store_->accessScope(fresh->access), scope::kFull);
  advance(kRefreshLife);
  EXPECT_FALSE(store_->refresh(fresh->refresh, a));
  EXPECT_EQ(store_->grantCount(), 0u);
}

TEST_F(oauthStoreTest, refreshRotatesAndAReusedTokenEndsTheGrant) {
  std::string a = client();
  issuedTokens first = signIn(a);
  auto second = store_->refresh(first.refresh, a);
  ASSERT_TRUE(second);
  EXPECT_NE(second->refresh, first.refresh);
  EXPECT_NE(second->access, first.access);
  EXPECT_EQ(store_->accessScope(first.access), std::nullopt);
  EXPECT_EQ(store_->accessScope(second->access), scope::kFull);

  auto reused = store_->refresh(first.refresh, a);
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().code, "invalid_grant");
  EXPECT_TRUE(reused.error().reuse);
  EXPECT_EQ(reused.error().sc, scope::kFull);
  // The thief's use and the rightful client's next use both meet an ended grant.
  EXPECT_EQ(store_->accessScope(second->access), std::nullopt);
  EXPECT_FALSE(store_->refresh(second->refresh, a));

  // Another client's refresh token is refused and ends that grant too.
  std::string b = client();
  issuedTokens other = signIn(b);
  EXPECT_FALSE(store_->refresh(other.refresh, a));
  EXPECT_FALSE(store_->refresh(other.refresh, b));
}

TEST_F(oauthStoreTest, revokeEndsTheGrantOfEitherToken) {
  std::string a = client(), b = client();
  issuedTokens byAccess = signIn(a), byRefresh = signIn(a);
  EXPECT_EQ(store_->revoke(byAccess.access, b), std::nullopt);  // not b's to end
  EXPECT_EQ(store_->accessScope(byAccess.access), scope::kFull);
  auto ended = store_->revoke(byAccess.access, a);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->first, a);
  EXPECT_EQ(store_->accessScope(byAccess.access), std::nullopt);
  EXPECT_TRUE(store_->revoke(byRefresh.refresh, ""));
  EXPECT_EQ(store_->accessScope(byRefresh.access), std::nullopt);
  EXPECT_EQ(store_->revoke("no such token", ""), std::nullopt);
}

// The 1,001st client over HTTP is in oauth_endpoints_test.cc; here a small limit shows the order.
TEST_F(oauthStoreTest, theClientPastTheLimitEvictsTheLongestUnused) {
  constexpr size_t kLimit = 5;
  reopen(kLimit);
  std::vector<std::string> ids;
  for (size_t i = 0; i < kLimit; i++) {
    ids.push_back(client());
    advance(std::chrono::seconds(1));
  }
  // ids[0] holds a sign-in, ids[1] was used last: ids[2] is the longest unused without a sign-in.
  issuedTokens kept = signIn(ids[0]);
  store_->useClient(ids[1]);
  std::string last = client();
  EXPECT_EQ(store_->clientCount(), kLimit);
  EXPECT_FALSE(store_->useClient(ids[2]));
  for (const std::string& id : {ids[0], ids[1], ids[3], ids[4], last}) EXPECT_TRUE(store_->useClient(id)) << id;
  EXPECT_EQ(store_->accessScope(kept.access), scope::kFull);
  // A smaller limit (a test's) drops nobody at start; the next client brings the count down to it. When every
  // client holds a sign-in, the longest unused goes all the same, with its sign-in.
  reopen(2);
  EXPECT_EQ(store_->clientCount(), kLimit);
  client();
  EXPECT_EQ(store_->clientCount(), 2u);
  EXPECT_TRUE(store_->useClient(ids[0]));
  advance(std::chrono::seconds(1));
  std::string a = client();
  signIn(a);
  client();
  EXPECT_FALSE(store_->useClient(ids[0]));
  EXPECT_EQ(store_->accessScope(kept.access), std::nullopt);
  EXPECT_TRUE(store_->useClient(a));
}

TEST_F(oauthStoreTest, aRestartKeepsEverySignInInAnOwnerOnlyFile) {
  std::string a = client();
  issuedTokens t = signIn(a, scope::kReview);
  reopen();
  EXPECT_TRUE(store_->useClient(a));
  EXPECT_EQ(store_->accessScope(t.access), scope::kReview);
  EXPECT_TRUE(store_->refresh(t.refresh, a));

  auto text = readFileText(store_->file());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find(t.access), std::string::npos);
  EXPECT_EQ(text->find(t.refresh), std::string::npos);
  EXPECT_NE(text->find(sha256Hex(t.refresh)), std::string::npos);  // the hash of the spent refresh token
#ifndef _WIN32
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(store_->file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(store_->file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST_F(oauthStoreTest, aChangedStaticTokenEndsThatScopesGrants) {
  std::string a = client();
  issuedTokens full = signIn(a, scope::kFull), review = signIn(a, scope::kReview);
  issuedTokens fullLater = signIn(a, scope::kFull);
  // While running: met at use.
  tokens_[0] = std::string(32, 'g');
  EXPECT_EQ(store_->accessScope(full.access), std::nullopt);
  EXPECT_FALSE(store_->refresh(full.refresh, a));
  EXPECT_EQ(store_->accessScope(review.access), scope::kReview);
  EXPECT_EQ(store_->grantCount(), 2u);  // fullLater not met yet
  // At start: dropped from the file.
  reopen();
  EXPECT_EQ(store_->grantCount(), 1u);
  EXPECT_FALSE(store_->refresh(fullLater.refresh, a));
  auto text = readFileText(store_->file());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("\"full\""), std::string::npos);
}

}  // namespace
}  // namespace dw
